// dwl-module's command line: one table of option words, the usage text
// that --help prints, and the options read from argv.
//
//   dwl-module [OPTIONS] DEVICE...
//   dwl-module [OPTIONS] --pty N [DEVICE...]
//   dwl-module --help | --version
#pragma once
#include <string>
#include <vector>

#include "protocol/port_limit.h"

struct ModuleOptions {
    std::string scenario_path;  // "" for none
    std::string dump_dir;       // "" for none
    int flash_type = -1;        // every module's FLASH type byte; -1: the scenario's
    long long reaction_us = 0;  // from the moment the module changes CTS to the RTS change
    int ptys = 0;               // pseudo-terminals to create, after the named devices
    std::vector<std::string> devices;
};

enum class ModuleCommand { Serve, Help, Version, WrongUse };

// Exit statuses: a normal end; a line that cannot be served or a dump that
// cannot be written; wrong use (nothing was opened).
constexpr int kModuleExitDone = 0;
constexpr int kModuleExitFailed = 1;
constexpr int kModuleExitWrongUse = 64;

// The longest reaction time taken, in microseconds (one second).
constexpr long long kMaxReactionUs = 1000000;

// What the command line asks for; WrongUse with the reason in *why.
ModuleCommand read_module_options(int argc, char** argv, ModuleOptions* o, std::string* why);

// The words the command line takes as options, for the completion's and the
// manual's tests; and the text --help prints.
std::vector<const char*> ModuleOptionWords();
const char* ModuleUsage();
