// dwl-module's command line, one row per option word: what it takes and
// its lines of the usage's option list, in the list's order. The usage is
// printed from these rows (with the lines before and after the list), the
// command line is read by them (module_options.cpp), and the bash
// completion is written from them at build time.
#pragma once
#include "common/option_kinds.h"

enum class ModuleOption : unsigned char { Pty, Scenario, FlashType, Reaction, Dump, Help, Version };

struct ModuleOptionRow {
    const char* word;
    ModuleOption id;
    Takes takes;
    ValueKind value;
    const char* help[kMaxHelpLines];
};

inline constexpr const char* kModuleUsageHead[] = {
    "usage: dwl-module [OPTIONS] DEVICE...",
    "       dwl-module [OPTIONS] --pty N [DEVICE...]",
    "Plays one simulated module on each serial line: DEVICE (a serial port whose",
    "null-modem cable leads to the port dwl runs on), then N new pseudo-terminals.",
};

// clang-format off
inline constexpr ModuleOptionRow kModuleOptions[] = {
    {"--pty", ModuleOption::Pty, Takes::Value, ValueKind::PortCount,
     {"  --pty N            create N pseudo-terminals (1 to 16) and serve their far ends;",
      "                     each one's path is printed on standard output, one a line,",
      "                     once every line is ready: give it to dwl in DWL_PORTS"}},
    {"--scenario", ModuleOption::Scenario, Takes::Value, ValueKind::File,
     {"  --scenario FILE    set up the modules as dwl-sim's scenario FILE does",
      "                     (module N plays on the Nth line; times are real seconds)"}},
    {"--flash-type", ModuleOption::FlashType, Takes::Value, ValueKind::Free,
     {"  --flash-type CODE  every module reports this FLASH type (0 to 255, or 0x hex)"}},
    {"--reaction-us", ModuleOption::Reaction, Takes::Value, ValueKind::Free,
     {"  --reaction-us N    every RTS change comes N microseconds (0 to 1000000) after",
      "                     the moment the module makes it; default 0"}},
    {"--dump", ModuleOption::Dump, Takes::Value, ValueKind::Folder,
     {"  --dump DIR         at the end, write each module's log, FLASH and EEPROM into DIR"}},
    {"--help", ModuleOption::Help, Takes::Nothing, ValueKind::None,
     {"  --help             list these options"}},
    {kVersionWord, ModuleOption::Version, Takes::Nothing, ValueKind::None,
     {"  --version          print the program's name and version"}},
};
// clang-format on

inline constexpr const char* kModuleUsageFoot[] = {
    "Each module follows the host's line rate, answers as a module does, and paces",
    "the host by changing its RTS (the host's CTS, through the cable) after every",
    "byte pair. A line without modem lines (a pseudo-terminal: the modem-line ioctls",
    "are not answered) serves a RAM job only: dwl leaves it out of a flash or",
    "parameter job. Each module plays one run of the host: SIGUSR1 ends it (the",
    "dump is written) and every module starts afresh for the next. dwl-module runs",
    "until Ctrl-C, SIGTERM or SIGHUP, then writes the dump and puts every line back",
    "as it found it.",
};

static_assert(option_table::words_unique(kModuleOptions), "an option word in two rows");
static_assert(option_table::arities_agree(kModuleOptions), "a value kind for a word without value");
