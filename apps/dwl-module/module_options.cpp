/*
 * Turns the command line into a ModuleOptions, checking it against the rows of kModuleOptions, and
 * builds the usage text from the same rows. read_module_options walks the words once, looks each
 * up with find_option and passes numeric values through number_in. The first problem ends the walk
 * with a reason in *why, and *o may by then be partly filled.
 */
#include "apps/dwl-module/module_options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "apps/dwl-module/module_option_table.h"

namespace {

const ModuleOptionRow* find_option(const char* word) {
    for (const ModuleOptionRow& o : kModuleOptions)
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
    // strtoll would itself skip blanks and take a sign, so the first character must be a digit. A
    // letter let through here in base 10 is caught below, where end == text.
    if (!isxdigit(static_cast<unsigned char>(text[0]))) return false;  // no sign, no blank
    errno = 0;
    char* end = nullptr;
    long long n = std::strtoll(text, &end, base);
    // The whole text must be used up: "12x" stops at the x and is refused, as is "0x10" where hex
    // is not allowed. errno catches a value too large for long long.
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
        const ModuleOptionRow* w = find_option(a);
        if (!w) {
            // A lone "-" counts as a device name.
            if (a[0] == '-' && a[1]) return wrong(std::string("unknown option ") + a);
            o->devices.push_back(a);
            continue;
        }
        // Help and version win over whatever follows them, but not over a mistake earlier on the
        // line.
        if (w->id == ModuleOption::Help) return ModuleCommand::Help;
        if (w->id == ModuleOption::Version) return ModuleCommand::Version;
        if (w->takes == Takes::Nothing) continue;
        if (i + 1 >= argc) return wrong(std::string(a) + " needs a value");
        // The next word is taken as the value even if it starts with a dash: "--dump --help" names
        // a folder. A repeated option keeps its last value.
        const char* value = argv[++i];
        long long n = 0;
        switch (w->id) {
            case ModuleOption::Pty:
                if (!number_in(value, 1, kMaxPorts, false, &n))
                    return wrong("--pty takes a number of pseudo-terminals from 1 to " +
                                 std::to_string(kMaxPorts) + ", not " + value);
                o->ptys = static_cast<int>(n);
                break;
            case ModuleOption::Scenario: o->scenario_path = value; break;
            case ModuleOption::Dump: o->dump_dir = value; break;
            case ModuleOption::FlashType:
                if (!number_in(value, 0, 255, true, &n))
                    return wrong(std::string("--flash-type takes a code from 0 to 255, not ") +
                                 value);
                o->flash_type = static_cast<int>(n);
                break;
            case ModuleOption::Reaction:
                if (!number_in(value, 0, kMaxReactionUs, false, &n))
                    return wrong("--reaction-us takes microseconds from 0 to " +
                                 std::to_string(kMaxReactionUs) + ", not " + value);
                o->reaction_us = n;
                break;
            case ModuleOption::Help:
            case ModuleOption::Version: break;
        }
    }
    // The limit holds for both kinds together, so it can only be checked after the last word:
    // three devices with --pty 2 make five lines.
    size_t lines = o->devices.size() + static_cast<size_t>(o->ptys);
    if (lines == 0) return wrong("no line to serve: name a DEVICE or ask for --pty N");
    if (lines > static_cast<size_t>(kMaxPorts))
        return wrong(std::to_string(lines) + " lines asked for: at most " +
                     std::to_string(kMaxPorts) + " modules, as a run has ports");
    return ModuleCommand::Serve;
}

std::vector<const char*> ModuleOptionWords() {
    std::vector<const char*> words;
    for (const ModuleOptionRow& o : kModuleOptions) words.push_back(o.word);
    return words;
}

const char* ModuleUsage() {
    // Built at the first call and kept, so the returned pointer stays valid and is not the
    // caller's to free.
    static const std::string usage = [] {
        std::string text;
        auto add = [&](const char* line) { text += std::string(line) + "\n"; };
        for (const char* line : kModuleUsageHead) add(line);
        option_table::for_each_help_line(kModuleOptions, add);
        for (const char* line : kModuleUsageFoot) add(line);
        return text;
    }();
    return usage.c_str();
}
