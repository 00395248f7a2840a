// The downloader's command line, one row per option word: the word
// (compared case-sensitively), what it takes, and its lines of the help
// text in the help's order. The help is printed from these rows (man), the
// command line is read by them (cmdline.cpp), and the bash completion and
// the fuzz dictionary are written from them at build time. "-Lock", "-?"
// and "--version" have no line: the help text does not mention them.
#pragma once
#include "common/option_kinds.h"

enum class DwlOption : unsigned char {
    Speed, Binary, Path, Parameter, Count, Ram, NoChecksum, Memory, Locate, Gpio, Reset,
    EraseAll, EraseObj, Custom, InitLock, Lock, Help, Version,
};

struct DwlOptionRow {
    const char* word;
    DwlOption id;
    Takes takes;
    ValueKind value;
    // After "-e", the word is taken for an option, not for the parameter
    // file's name (the other words are names there).
    bool ends_parameter_name;
    const char* help[kMaxHelpLines];
};

// The help text's lines before the options.
inline constexpr const char* kHelpHead[] = {
    "VELDRANE DOWNLOADER V1A19 (Kernel 3.x, 4, 5., Zenka 1.1 and 1.2)",
    "",
    "Options :",
};

// clang-format off
inline constexpr DwlOptionRow kDwlOptions[] = {
    {"-r", DwlOption::Speed, Takes::Value, ValueKind::Speed, true,
     {"-r SPEED          Serial link maximum speed. can be 1200, 2400, 4800, 9600,",
      "                  19200, 38400, 57600 or 115200 bauds. Default is 115200."}},
    {"-BIN", DwlOption::Binary, Takes::Value, ValueKind::File, true,
     {"-BIN file_name    binary file to be programmed into the FLASH. Must be used",
      "                  with the -PATH option."}},
    {"-PATH", DwlOption::Path, Takes::Value, ValueKind::Folder, true,
     {"-PATH path        path of the downloader INITLOCK.BIN file. Default is",
      "                  current directory"}},
    {"-e", DwlOption::Parameter, Takes::OptionalValue, ValueKind::File, true,
     {"-e[file_name]     parameter file to be programmed into the EEPROM. Default",
      "                  is no EEPROM pogramming. if file_name is not specified,",
      "                  default are W.EEP and W.E2P in preference order."}},
    {"-C", DwlOption::Count, Takes::Value, ValueKind::ModuleCount, true,
     {"-C Com_Number     number of modules to download. Default is 1."}},
    {"-RAM", DwlOption::Ram, Takes::Value, ValueKind::File, true,
     {"-RAM file_name    binary file to be programmed into the RAM. Must not be",
      "                  used with the -BIN and the -e option."}},
    {"-CHK", DwlOption::NoChecksum, Takes::Nothing, ValueKind::None, true,
     {"-CHK              computes and check the checksum of the binary file"}},
    {"-M", DwlOption::Memory, Takes::Value, ValueKind::Free, false,
     {"-M RAM size       Memory Format cf VLSI p.6.25."}},
    {"-L", DwlOption::Locate, Takes::Value, ValueKind::Free, false,
     {"-L address        Locate the binary at address. Default address=0 Hex."}},
    {"-GPIO", DwlOption::Gpio, Takes::Value, ValueKind::Free, false,
     {"-GPIO value       Active the corresponding GPIO (HEXA value)"}},
    {"-Reset", DwlOption::Reset, Takes::Nothing, ValueKind::None, false,
     {"-Reset            Reset after download"}},
    {"-EraseAll", DwlOption::EraseAll, Takes::Nothing, ValueKind::None, false,
     {"-EraseAll         Erase all the flash before download"}},
    {"-EraseObj", DwlOption::EraseObj, Takes::Nothing, ValueKind::None, false,
     {"-EraseObj         Erase objects in flash"}},
    {"-Custom", DwlOption::Custom, Takes::Value, ValueKind::Free, false,
     {"-Custom NoCustom  Init the target with the correct custom"}},
    {"-InitLock", DwlOption::InitLock, Takes::Nothing, ValueKind::None, false,
     {"-InitLock         Init Lock in E2P"}},
    {"-Lock", DwlOption::Lock, Takes::Value, ValueKind::File, false, {}},
    {"-?", DwlOption::Help, Takes::Nothing, ValueKind::None, true, {}},
    {kVersionWord, DwlOption::Version, Takes::Nothing, ValueKind::None, false, {}},
};
// clang-format on

static_assert(option_table::words_unique(kDwlOptions), "an option word in two rows");
static_assert(option_table::arities_agree(kDwlOptions), "a value kind for a word without value");
