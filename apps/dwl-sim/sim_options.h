// dwl-sim's own options, one row per word: what it takes and its lines of
// the option list (--help), in the list's order. The list is printed from
// these rows, and the bash completion is written from them at build time.
#pragma once
#include "common/option_kinds.h"

enum class SimOption : unsigned char {
    Scenario, Dump, Realtime, Help, Version,
};

// Where the word leaves dwl-sim's own options.
enum class SimScope : unsigned char {
    Own,          // one of them; more may follow
    Alone,        // one of them, and the program ends with it
    Downloaders,  // the downloader's own word, listed here as this program answers it
};

struct SimOptionRow {
    const char* word;
    SimOption id;
    Takes takes;
    ValueKind value;
    SimScope scope;
    const char* help[kMaxHelpLines];
};

inline constexpr char kSimUsageHead[] =
    "usage: dwl-sim [--scenario FILE] [--dump DIR] [--realtime] DOWNLOADER-OPTIONS...";
inline constexpr char kSimUsageFoot[] =
    "The downloader's own options follow (dwl-sim -? lists them).";

// clang-format off
inline constexpr SimOptionRow kSimOptions[] = {
    {"--scenario", SimOption::Scenario, Takes::Value, ValueKind::File, SimScope::Own,
     {"  --scenario FILE  set up the simulated modules and Esc presses from FILE"}},
    {"--dump", SimOption::Dump, Takes::Value, ValueKind::Folder, SimScope::Own,
     {"  --dump DIR       after the run, write the screen and each module's log,",
      "                   FLASH and EEPROM into DIR"}},
    {"--realtime", SimOption::Realtime, Takes::Nothing, ValueKind::None, SimScope::Own,
     {"  --realtime       let virtual time follow the wall clock"}},
    {"--help", SimOption::Help, Takes::Nothing, ValueKind::None, SimScope::Alone,
     {"  --help           list these options"}},
    {kVersionWord, SimOption::Version, Takes::Nothing, ValueKind::None, SimScope::Downloaders,
     {"  --version        print the program's name and version"}},
};
// clang-format on

static_assert(option_table::words_unique(kSimOptions), "an option word in two rows");
static_assert(option_table::arities_agree(kSimOptions), "a value kind for a word without value");
