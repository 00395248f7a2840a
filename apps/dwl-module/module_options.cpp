#include "apps/dwl-module/module_options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dwl/pc_dwl.h"

namespace {

const char kUsage[] =
    "usage: dwl-module [OPTIONS] DEVICE...\n"
    "       dwl-module [OPTIONS] --pty N [DEVICE...]\n"
    "Plays one simulated module on each serial line: DEVICE (a serial port whose\n"
    "null-modem cable leads to the port dwl runs on), then N new pseudo-terminals.\n"
    "  --pty N            create N pseudo-terminals (1 to 16) and serve their far ends;\n"
    "                     each one's path is printed on standard output, one a line,\n"
    "                     once every line is ready: give it to dwl in DWL_PORTS\n"
    "  --scenario FILE    set up the modules as dwl-sim's scenario FILE does\n"
    "                     (module N plays on the Nth line; times are real seconds)\n"
    "  --flash-type CODE  every module reports this FLASH type (0 to 255, or 0x hex)\n"
    "  --reaction-us N    every RTS change comes N microseconds (0 to 1000000) after\n"
    "                     the moment the module makes it; default 0\n"
    "  --dump DIR         at the end, write each module's log, FLASH and EEPROM into DIR\n"
    "  --help             list these options\n"
    "  --version          print the program's name and version\n"
    "Each module follows the host's line rate, answers as a module does, and paces\n"
    "the host by changing its RTS (the host's CTS, through the cable) after every\n"
    "byte pair. A line without modem lines (a pseudo-terminal: the modem-line ioctls\n"
    "are not answered) serves a RAM job only: dwl leaves it out of a flash or\n"
    "parameter job. Each module plays one run of the host: SIGUSR1 ends it (the\n"
    "dump is written) and every module starts afresh for the next. dwl-module runs\n"
    "until Ctrl-C, SIGTERM or SIGHUP, then writes the dump and puts every line back\n"
    "as it found it.\n";

enum class Word { Pty, Scenario, FlashType, Reaction, Dump, Help, Version };

// The command line's option words, each in one row; all but --help and
// --version take a value.
struct OptionWord {
    const char* word;
    Word what;
};
const OptionWord kOptionWords[] = {
    {"--pty", Word::Pty},
    {"--scenario", Word::Scenario},
    {"--flash-type", Word::FlashType},
    {"--reaction-us", Word::Reaction},
    {"--dump", Word::Dump},
    {"--help", Word::Help},
    {kVersionWord, Word::Version},
};

const OptionWord* find_option(const char* word) {
    for (const OptionWord& o : kOptionWords)
        if (!strcmp(word, o.word)) return &o;
    return nullptr;
}

// A whole number from low to high: decimal, or hexadecimal after 0x where
// hex is allowed (as the scenario files write a FLASH type).
bool number_in(const char* text, long long low, long long high, bool hex, long long* out) {
    int base = 10;
    if (hex && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text += 2;
        base = 16;
    }
    if (!isxdigit(static_cast<unsigned char>(text[0]))) return false;  // no sign, no blank
    errno = 0;
    char* end = nullptr;
    long long n = std::strtoll(text, &end, base);
    if (errno || end == text || *end || n < low || n > high) return false;
    *out = n;
    return true;
}

}  // namespace

ModuleCommand read_module_options(int argc, char** argv, ModuleOptions* o, std::string* why) {
    auto wrong = [why](const std::string& reason) {
        *why = reason;
        return ModuleCommand::WrongUse;
    };
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const OptionWord* w = find_option(a);
        if (!w) {
            if (a[0] == '-' && a[1]) return wrong(std::string("unknown option ") + a);
            o->devices.push_back(a);
            continue;
        }
        if (w->what == Word::Help) return ModuleCommand::Help;
        if (w->what == Word::Version) return ModuleCommand::Version;
        if (i + 1 >= argc) return wrong(std::string(a) + " needs a value");
        const char* value = argv[++i];
        long long n = 0;
        switch (w->what) {
            case Word::Pty:
                if (!number_in(value, 1, kMaxPorts, false, &n))
                    return wrong("--pty takes a number of pseudo-terminals from 1 to " +
                                 std::to_string(kMaxPorts) + ", not " + value);
                o->ptys = static_cast<int>(n);
                break;
            case Word::Scenario: o->scenario_path = value; break;
            case Word::Dump: o->dump_dir = value; break;
            case Word::FlashType:
                if (!number_in(value, 0, 255, true, &n))
                    return wrong(std::string("--flash-type takes a code from 0 to 255, not ") +
                                 value);
                o->flash_type = static_cast<int>(n);
                break;
            case Word::Reaction:
                if (!number_in(value, 0, kMaxReactionUs, false, &n))
                    return wrong("--reaction-us takes microseconds from 0 to " +
                                 std::to_string(kMaxReactionUs) + ", not " + value);
                o->reaction_us = n;
                break;
            case Word::Help:
            case Word::Version: break;
        }
    }
    size_t lines = o->devices.size() + static_cast<size_t>(o->ptys);
    if (lines == 0) return wrong("no line to serve: name a DEVICE or ask for --pty N");
    if (lines > static_cast<size_t>(kMaxPorts))
        return wrong(std::to_string(lines) + " lines asked for: at most " +
                     std::to_string(kMaxPorts) + " modules, as a run has ports");
    return ModuleCommand::Serve;
}

std::vector<const char*> ModuleOptionWords() {
    std::vector<const char*> words;
    for (const OptionWord& o : kOptionWords) words.push_back(o.word);
    return words;
}

const char* ModuleUsage() { return kUsage; }
