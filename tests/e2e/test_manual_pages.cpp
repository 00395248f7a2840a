// The manual pages against the program: the parameter table of
// dwl-param(5) against MsgE2prom, and dwl(1) against every option the
// program accepts, every environment variable and every file it names.
// A later addition to the program that the pages miss fails here.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/dwl-module/module_options.h"
#include "apps/dwl-ports/ports_main.h"
#include "dwl/pc_dwl.h"
#include "msg/pc_msg.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace {

using testsupport::read_file;

std::string page(const char* name) {
    std::string text = read_file(std::string(DWL_MANUAL_DIR) + "/" + name);
    EXPECT_FALSE(text.empty()) << name << " was not built";
    return text;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Every occurrence of `from` in text replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A roff line as it reads: the macro name and quotes dropped, font escapes
// removed, "\-" a minus.
std::string plain(std::string line) {
    if (!line.empty() && line[0] == '.') {
        size_t space = line.find(' ');
        line = space == std::string::npos ? "" : line.substr(space + 1);
    }
    for (const char* font : {"\\fB", "\\fI", "\\fR", "\\fP", "\\&"})
        line = replaced(line, font, "");
    line = replaced(line, "\\-", "-");
    line.erase(std::remove(line.begin(), line.end(), '"'), line.end());
    return line;
}

// The tag of every ".TP" entry of a section (all sections when empty):
// the first word of the line after ".TP".
std::set<std::string> entries(const std::string& roff, const std::string& section = "") {
    std::set<std::string> out;
    std::vector<std::string> lines = lines_of(roff);
    std::string current;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].rfind(".SH ", 0) == 0) current = lines[i].substr(4);
        if (lines[i].rfind(".TP", 0) != 0) continue;
        if (!section.empty() && current != section) continue;
        std::istringstream words(plain(lines[i + 1]));
        std::string first;
        if (words >> first) out.insert(first);
    }
    return out;
}

// Every word set in bold, by a macro or by \fB.
std::set<std::string> bold_words(const std::string& roff) {
    std::set<std::string> out;
    auto add_words = [&](const std::string& text) {
        std::istringstream words(plain(text));
        for (std::string w; words >> w;) {
            while (!w.empty() && strchr(",.;:()", w.back())) w.pop_back();
            out.insert(w);
        }
    };
    for (const std::string& line : lines_of(roff)) {
        if (line.rfind(".B ", 0) == 0) add_words(line);
        for (size_t at = line.find("\\fB"); at != std::string::npos;
             at = line.find("\\fB", at + 1)) {
            size_t end = line.find("\\f", at + 3);
            add_words(line.substr(at + 3, end == std::string::npos ? end : end - at - 3));
        }
    }
    return out;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Every file under the folder (recursively) whose name ends in .cpp or .h.
void sources_under(const std::string& dir, std::vector<std::string>* out) {
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr) << dir;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            sources_under(path, out);
        } else if (ends_with(name, ".cpp") || ends_with(name, ".h")) {
            out->push_back(path);
        }
    }
    closedir(d);
}

// The program's sources: the logic and its real and terminal back ends
// (the simulator's own files belong to dwl-sim(1)).
std::vector<std::string> program_sources() {
    std::vector<std::string> files;
    for (const char* dir : {"apps", "dwl", "uart", "eeprom", "msg", "platform"})
        sources_under(std::string(DWL_SOURCE_DIR) + "/" + dir, &files);
    std::vector<std::string> out;
    for (const std::string& f : files)
        if (f.find("/platform/sim/") == std::string::npos &&
            f.find("/apps/dwl-sim/") == std::string::npos)
            out.push_back(f);
    return out;
}

// Every string literal of the program's sources that follows `prefix`
// directly (the prefix ends with the opening quote).
std::set<std::string> literals_after(const std::string& prefix) {
    std::set<std::string> out;
    for (const std::string& f : program_sources()) {
        std::string text = read_file(f);
        for (size_t at = text.find(prefix); at != std::string::npos;
             at = text.find(prefix, at + 1)) {
            size_t start = at + prefix.size();
            size_t end = text.find('"', start);
            if (end != std::string::npos) out.insert(text.substr(start, end - start));
        }
    }
    return out;
}

// A literal that reads as a file name: letters, digits, "_", "$" or "-",
// one dot or more, and an extension of 1 to 4 letters or digits.
bool looks_like_file_name(const std::string& s) {
    size_t dot = s.rfind('.');
    if (dot == std::string::npos || dot == 0 || s.size() - dot - 1 < 1 || s.size() - dot - 1 > 4)
        return false;
    if (!isalnum(static_cast<unsigned char>(s[dot - 1])) && s[dot - 1] != '_') return false;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        bool name_char = isalnum(c) || c == '_' || c == '$' || c == '-' || c == '.';
        if (!(i > dot ? isalnum(c) != 0 : name_char)) return false;
    }
    return true;
}

// What dwl prints with no arguments, run where it finds no port.
std::string help_output() {
    testsupport::TempDir dir;
    testsupport::ProgramSetup setup;
    setup.dir = dir.path();
    setup.env = {{"DWL_PORTS", dir.file("no-such-device")}};
    testsupport::ChildEnd end = testsupport::run_program({DWL_BINARY}, setup, 20).end;
    EXPECT_TRUE(end.exited(0)) << end;
    return read_file(dir.file("stdout.txt"));
}

TEST(ManualPages, EveryOptionTheProgramAcceptsHasAnEntryInDwl1) {
    std::set<std::string> options;
    // The options of the help text: the first word of each line that
    // starts with a minus ("-e[file_name]" is "-e").
    for (const std::string& line : lines_of(help_output())) {
        if (line.empty() || line[0] != '-') continue;
        options.insert(line.substr(0, line.find_first_of(" [")));
    }
    ASSERT_GE(options.size(), 10u) << "the help text was not read";
    // And every word of the command line's table of options, the ones the
    // help text leaves out included.
    for (const char* word : CommandLineOptionWords()) options.insert(word);
    EXPECT_TRUE(options.count("-Lock"));
    EXPECT_TRUE(options.count("--version"));

    const std::set<std::string> documented = entries(page("dwl.1"), "OPTIONS");
    for (const std::string& option : options)
        EXPECT_TRUE(documented.count(option)) << option << " has no entry under OPTIONS in dwl(1)";
}

TEST(ManualPages, EveryEnvironmentVariableReadHasAnEntryInDwl1) {
    std::set<std::string> variables = literals_after("getenv(\"");
    EXPECT_TRUE(variables.count("DWL_PORTS"));
    const std::set<std::string> documented = entries(page("dwl.1"), "ENVIRONMENT");
    for (const std::string& v : variables)
        EXPECT_TRUE(documented.count(v)) << v << " has no entry under ENVIRONMENT in dwl(1)";
}

TEST(ManualPages, EveryFileTheProgramNamesIsInDwl1) {
    // File names written as literals ("dwl.trc") or as a FileName constant
    // (the symbol listing "s").
    std::set<std::string> files;
    for (const std::string& literal : literals_after("\""))
        if (looks_like_file_name(literal)) files.insert(literal);
    for (const std::string& f : literals_after("FileName[] = \"")) files.insert(f);
    EXPECT_TRUE(files.count("Exit.trc") && files.count("s"));
    const std::set<std::string> bold = bold_words(page("dwl.1"));
    for (const std::string& f : files) EXPECT_TRUE(bold.count(f)) << f << " is not named in dwl(1)";
}

TEST(ManualPages, EverySimulatorOptionHasAnEntryInDwlSim1) {
    testsupport::TempDir dir;
    testsupport::ProgramSetup setup;
    setup.dir = dir.path();
    testsupport::ChildEnd end = testsupport::run_program({DWL_SIM_BINARY, "--help"}, setup, 20).end;
    ASSERT_NE(end.how, testsupport::ChildEnd::How::NoChild);
    std::set<std::string> options;
    std::string text = read_file(dir.file("stdout.txt"));
    for (const std::string& line : lines_of(text)) {
        if (line.rfind("  --", 0) != 0) continue;
        options.insert(line.substr(2, line.find(' ', 2) - 2));
    }
    ASSERT_GE(options.size(), 3u) << text;
    const std::set<std::string> documented = entries(page("dwl-sim.1"), "OPTIONS");
    for (const std::string& o : options)
        EXPECT_TRUE(documented.count(o)) << o << " has no entry under OPTIONS in dwl-sim(1)";
}

TEST(ManualPages, EveryOptionOfDwlPortsHasAnEntryInDwlPorts1) {
    const std::vector<const char*> words = PortsOptionWords();
    const std::set<std::string> options(words.begin(), words.end());
    EXPECT_TRUE(options.count("--loopback") && options.count("-C"));
    const std::string roff = page("dwl-ports.1");
    const std::set<std::string> documented = entries(roff, "OPTIONS");
    for (const std::string& o : options)
        EXPECT_TRUE(documented.count(o)) << o << " has no entry under OPTIONS in dwl-ports(1)";
    EXPECT_TRUE(entries(roff, "ENVIRONMENT").count("DWL_PORTS"));
}

TEST(ManualPages, EveryOptionOfDwlModuleHasAnEntryInDwlModule1) {
    const std::vector<const char*> words = ModuleOptionWords();
    const std::set<std::string> options(words.begin(), words.end());
    EXPECT_TRUE(options.count("--pty") && options.count("--reaction-us"));
    const std::set<std::string> documented = entries(page("dwl-module.1"), "OPTIONS");
    for (const std::string& o : options)
        EXPECT_TRUE(documented.count(o)) << o << " has no entry under OPTIONS in dwl-module(1)";
    for (const std::string& o : documented)
        EXPECT_TRUE(options.count(o)) << o << " is in dwl-module(1) but not an option of it";
}

// Data lines a write item of the row takes: one per field, none for a
// padding byte, one per sub-field of a packed word.
int data_lines(const tab_Msg_t& row) {
    int n = 0;
    for (int i = 0; i < row.NbOfParam; ++i) {
        const param_t& f = row.Param[i];
        if (f.KindOfParam % 8 == KIND_PADDING) continue;
        if (f.KindOfParam % 8 != KIND_PACKED) {
            ++n;
            continue;
        }
        for (const char* p = f.ParamName + 1; *p; ++p) n += *p == ':';
    }
    return n;
}

TEST(ManualPages, ParameterTableOfDwlParam5IsTheProgramsTable) {
    // Entry name -> its text, from the generated section.
    std::map<std::string, std::string> listed;
    std::vector<std::string> lines = lines_of(page("dwl-param.5"));
    bool inside = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind(".SH ", 0) == 0) inside = lines[i] == ".SH PARAMETERS KNOWN BY NAME";
        if (!inside || lines[i] != ".TP" || i + 2 >= lines.size()) continue;
        ASSERT_EQ(lines[i + 1].rfind(".B ", 0), 0u) << lines[i + 1];
        std::string name = lines[i + 1].substr(3);
        EXPECT_EQ(listed.count(name), 0u) << name << " listed twice";
        listed[name] = plain(lines[i + 2]);
    }

    const int half = MsgE2promSize / 2;
    std::set<std::string> names;
    for (int i = 0; i < half; ++i) {
        const tab_Msg_t& w = MsgE2prom[i];
        names.insert(w.MsgName);
        const tab_Msg_t* r = nullptr;
        for (int k = half; k < MsgE2promSize; ++k)
            if (strcmp(MsgE2prom[k].MsgName, w.MsgName) == 0) r = &MsgE2prom[k];
        ASSERT_NE(r, nullptr) << w.MsgName;
        auto it = listed.find(w.MsgName);
        if (it == listed.end()) {
            ADD_FAILURE() << w.MsgName << " is missing from dwl-param(5)";
            continue;
        }
        char head[128];
        int lines_needed = data_lines(w);
        snprintf(head, sizeof head, "write 0x%04X, read 0x%04X, %u %s; %d %s:", w.MsgTyp, r->MsgTyp,
                 w.MsgSize, w.MsgSize == 1 ? "byte" : "bytes", lines_needed,
                 lines_needed == 1 ? "data line" : "data lines");
        EXPECT_EQ(it->second.rfind(head, 0), 0u) << it->second << "\nexpected: " << head;
        // Every field of a list of named fields is named (padding and the
        // packed words, whose names are their layouts, aside).
        for (int f = 0; f < w.NbOfParam && w.NbOfParam > 1; ++f) {
            const param_t& field = w.Param[f];
            int kind = field.KindOfParam % 8;
            if (kind == KIND_PADDING || kind == KIND_PACKED) continue;
            EXPECT_NE(it->second.find(field.ParamName), std::string::npos)
                << w.MsgName << ": field " << field.ParamName;
        }
    }
    for (const auto& entry : listed)
        EXPECT_TRUE(names.count(entry.first)) << entry.first << " is not in the program's table";
}

}  // namespace
