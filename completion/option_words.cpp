// Writes a file from its template with the programs' option words put in:
// each @KEY@ of the template is replaced by what the tables of options
// (dwl/option_table.h, apps/dwl-sim/sim_options.h,
// apps/dwl-ports/ports_options.h, apps/dwl-module/module_option_table.h),
// the speed table and the port limit say,
// so that the bash completion and the fuzz dictionary cannot drift from
// what the programs take. A key the generator does not know, or a list
// that would come out empty, stops it.
//
//   dwl-option-words TEMPLATE OUTPUT
#include <cctype>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "apps/dwl-module/module_option_table.h"
#include "apps/dwl-ports/ports_options.h"
#include "apps/dwl-sim/sim_options.h"
#include "dwl/option_table.h"
#include "protocol/line_speeds.h"
#include "protocol/port_limit.h"

namespace {

using Words = std::vector<std::string>;

std::string joined(const Words& words, const char* between) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : between) + w;
    return out;
}

// A word as a case pattern matches it alone: a glob character quoted.
std::string pattern_word(const std::string& word) {
    return word.find_first_of("?*[") == std::string::npos ? word : "'" + word + "'";
}

std::string pattern(const Words& words) {
    Words quoted;
    for (const std::string& w : words) quoted.push_back(pattern_word(w));
    return joined(quoted, "|");
}

template <class Row, size_t N, class Pick>
Words words_of(const Row (&rows)[N], Pick pick) {
    Words out;
    for (const Row& r : rows)
        if (pick(r)) out.push_back(r.word);
    return out;
}

auto any = [](const auto&) { return true; };

std::string numbers(int from, int to) {
    Words out;
    for (int n = from; n <= to; ++n) out.push_back(std::to_string(n));
    return joined(out, " ");
}

std::string speed_words() {
    Words out;
    for (const LineSpeed& s : kLineSpeeds) out.push_back(s.word);
    return joined(out, " ");
}

// The completion of an option's value, as the line of one branch of a
// "case $prev in" (empty: nothing offered).
std::string value_reply(ValueKind kind) {
    switch (kind) {
        case ValueKind::Speed:
            return "COMPREPLY=($(compgen -W \"" + speed_words() + "\" -- \"$cur\"))";
        case ValueKind::File: return "COMPREPLY=($(compgen -f -- \"$cur\"))";
        case ValueKind::Folder: return "COMPREPLY=($(compgen -d -- \"$cur\"))";
        case ValueKind::ModuleCount:
            return "COMPREPLY=($(compgen -W \"" + numbers(0, kMaxPorts) + "\" -- \"$cur\"))";
        case ValueKind::PortCount:
            return "COMPREPLY=($(compgen -W \"" + numbers(1, kMaxPorts) + "\" -- \"$cur\"))";
        case ValueKind::Free:
        case ValueKind::None: break;
    }
    return "";
}

// One "case $prev in" branch per kind of value, the words of that kind
// joined; a word whose value may be left out offers the options too
// (options_variable, the shell variable that lists them).
struct ValueWord {
    std::string word;
    Takes takes;
    ValueKind value;
    std::string options_variable;
};

template <class Row, size_t N>
void add_value_words(const Row (&rows)[N], const std::string& options_variable,
                     std::vector<ValueWord>* out) {
    for (const Row& r : rows)
        if (r.takes != Takes::Nothing) out->push_back({r.word, r.takes, r.value, options_variable});
}

std::string value_cases(const std::vector<ValueWord>& words) {
    const std::string indent = "        ";
    std::string out;
    auto branch = [&](const Words& branch_words, const std::string& reply,
                      const std::string& more) {
        out += indent + pattern(branch_words) + ")\n";
        if (!reply.empty()) out += indent + "    " + reply + "\n";
        if (!more.empty()) out += indent + "    " + more + "\n";
        out += indent + "    return ;;\n";
    };
    for (const ValueWord& w : words)
        if (w.takes == Takes::OptionalValue)
            branch({w.word}, value_reply(w.value),
                   "COMPREPLY+=($(compgen -W \"$" + w.options_variable + "\" -- \"$cur\"))");
    for (ValueKind kind : {ValueKind::Speed, ValueKind::File, ValueKind::Folder,
                           ValueKind::ModuleCount, ValueKind::PortCount, ValueKind::Free}) {
        Words of_kind;
        for (const ValueWord& w : words)
            if (w.takes == Takes::Value && w.value == kind) of_kind.push_back(w.word);
        if (!of_kind.empty()) branch(of_kind, value_reply(kind), "");
    }
    if (!out.empty()) out.pop_back();  // the template's line ends the last line
    return out;
}

// A libFuzzer dictionary entry per word, one a line.
std::string dictionary(const Words& words) {
    std::string out;
    for (const std::string& w : words) {
        std::string entry;
        for (char c : w)
            entry += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
        out += (out.empty() ? "\"" : "\n\"") + entry + "\"";
    }
    return out;
}

std::map<std::string, std::string> keys() {
    std::map<std::string, std::string> k;
    k["DWL_OPTIONS"] = joined(words_of(kDwlOptions, any), " ");
    auto sim_own = [](const SimOptionRow& r) { return r.scope != SimScope::Downloaders; };
    k["DWL_SIM_OPTIONS"] = joined(words_of(kSimOptions, sim_own), " ");
    k["DWL_SIM_VALUE_WORDS"] = pattern(words_of(kSimOptions, [](const SimOptionRow& r) {
        return r.scope == SimScope::Own && r.takes != Takes::Nothing;
    }));
    k["DWL_SIM_FLAG_WORDS"] = pattern(words_of(kSimOptions, [](const SimOptionRow& r) {
        return r.scope == SimScope::Own && r.takes == Takes::Nothing;
    }));
    std::vector<ValueWord> dwl_values;
    add_value_words(kDwlOptions, "_dwl_options", &dwl_values);
    add_value_words(kSimOptions, "_dwl_options", &dwl_values);
    k["DWL_VALUE_CASES"] = value_cases(dwl_values);

    k["PORTS_OPTIONS"] = joined(words_of(kPortsOptions, any), " ");
    k["PORTS_MODE_WORDS"] =
        pattern(words_of(kPortsOptions, [](const PortsOptionRow& r) { return r.mode; }));
    std::vector<ValueWord> ports_values;
    add_value_words(kPortsOptions, "_dwl_ports_options", &ports_values);
    k["PORTS_VALUE_CASES"] = value_cases(ports_values);

    k["MODULE_OPTIONS"] = joined(words_of(kModuleOptions, any), " ");
    k["MODULE_ALONE_WORDS"] = pattern(words_of(
        kModuleOptions, [](const ModuleOptionRow& r) { return r.takes == Takes::Nothing; }));
    k["MODULE_VALUE_WORDS"] = pattern(words_of(
        kModuleOptions, [](const ModuleOptionRow& r) { return r.takes != Takes::Nothing; }));
    std::vector<ValueWord> module_values;
    add_value_words(kModuleOptions, "_dwl_module_options", &module_values);
    k["MODULE_VALUE_CASES"] = value_cases(module_values);

    k["DICT_DWL_OPTIONS"] = dictionary(words_of(kDwlOptions, any));
    Words speeds;
    for (const LineSpeed& s : kLineSpeeds) speeds.push_back(s.word);
    k["DICT_SPEEDS"] = dictionary(speeds);
    return k;
}

bool key_char(char c) { return std::isupper(static_cast<unsigned char>(c)) || c == '_'; }

// The template with its keys replaced; false, the reason in *why, when it
// names a key without a value.
bool fill(const std::string& text, std::string* out, std::string* why) {
    const std::map<std::string, std::string> values = keys();
    for (size_t i = 0; i < text.size();) {
        size_t end = i + 1;
        while (text[i] == '@' && end < text.size() && key_char(text[end])) ++end;
        if (text[i] != '@' || end == i + 1 || end >= text.size() || text[end] != '@') {
            *out += text[i++];
            continue;
        }
        const std::string key = text.substr(i + 1, end - i - 1);
        auto found = values.find(key);
        if (found == values.end()) {
            *why = "no words for @" + key + "@";
            return false;
        }
        if (found->second.empty()) {
            *why = "no table row gives @" + key + "@ a word";
            return false;
        }
        *out += found->second;
        i = end + 1;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: dwl-option-words TEMPLATE OUTPUT\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "dwl-option-words: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string filled, why;
    if (!fill(text.str(), &filled, &why)) {
        std::cerr << "dwl-option-words: " << argv[1] << ": " << why << "\n";
        return 1;
    }
    std::ofstream out(argv[2], std::ios::trunc);
    out << filled;
    if (!out.flush()) {
        std::cerr << "dwl-option-words: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
