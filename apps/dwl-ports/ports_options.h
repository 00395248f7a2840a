// dwl-ports' command line, one row per option word: what it takes, whether
// it chooses the program's mode, and its lines of the usage in the usage's
// order (a mode's line is its row's; the list, which has no word of its
// own, has -C's, the option only it takes). The usage is printed from
// these rows, the command line is read by them (ports_main.cpp), and the
// bash completion is written from them at build time.
#pragma once
#include "common/option_kinds.h"

enum class PortsOption : unsigned char {
    Count, Check, Loopback, UdevRules, Identify, Json, Version, Help,
};

struct PortsOptionRow {
    const char* word;
    PortsOption id;
    Takes takes;
    ValueKind value;
    bool mode;  // one mode word to a command line; none is the list
    const char* help[kMaxHelpLines];
};

// clang-format off
inline constexpr PortsOptionRow kPortsOptions[] = {
    {"-C", PortsOption::Count, Takes::Value, ValueKind::PortCount, false,
     {"usage: dwl-ports [-C N] [--json]            list the serial devices (none is opened)"}},
    {"--check", PortsOption::Check, Takes::Nothing, ValueKind::None, true,
     {"       dwl-ports --check DEVICE... [--json]     check each device as dwl opens it"}},
    {"--loopback", PortsOption::Loopback, Takes::Nothing, ValueKind::None, true,
     {"       dwl-ports --loopback DEVICE... [--json]  the check, and a measurement with a",
      "                                                plug wiring TX to RX and RTS to CTS"}},
    {"--udev-rules", PortsOption::UdevRules, Takes::Nothing, ValueKind::None, true,
     {"       dwl-ports [-C N] --udev-rules            udev rules naming the ports' fixture",
      "                                                positions /dev/dwl/1 ..."}},
    {"--identify", PortsOption::Identify, Takes::Nothing, ValueKind::None, true,
     {"       dwl-ports --identify DEVICE              toggle DTR and RTS for a few seconds",
      "                                                (an LED blinks), then put them back"}},
    {"--json", PortsOption::Json, Takes::Nothing, ValueKind::None, false, {}},
    {kVersionWord, PortsOption::Version, Takes::Nothing, ValueKind::None, true,
     {"       dwl-ports --version | --help"}},
    {"--help", PortsOption::Help, Takes::Nothing, ValueKind::None, true, {}},
};
// clang-format on

static_assert(option_table::words_unique(kPortsOptions), "an option word in two rows");
static_assert(option_table::arities_agree(kPortsOptions), "a value kind for a word without value");
