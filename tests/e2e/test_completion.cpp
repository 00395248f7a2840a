// The bash completion against the programs: what it offers after a command
// line is exactly the words the programs take there (dwl's and dwl-ports's
// tables of options, the speed table, the port counts, dwl-sim's own
// options as its --help lists them).
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/dwl-module/module_options.h"
#include "apps/dwl-ports/ports_main.h"
#include "dwl/pc_dwl.h"
#include "protocol/line_speeds.h"
#include "protocol/port_limit.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace {

using Words = std::set<std::string>;

Words lines_of(const std::string& text) {
    Words out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.insert(line);
    return out;
}

// What the completion offers for the word `typed` after `line`; dwl-ports
// and dwl-module have a completion of their own, dwl and dwl-sim share one.
Words offered(const std::vector<std::string>& line, const std::string& typed = "") {
    std::string words;
    for (const std::string& w : line) words += " '" + w + "'";
    const std::string& program = line.front();
    const std::string name = program.substr(program.rfind('/') + 1);
    const bool own = name == "dwl-ports" || name == "dwl-module";
    std::string function = "_" + name;
    for (char& c : function) c = c == '-' ? '_' : c;
    std::string script = std::string("source '" DWL_COMPLETION_DIR "/") +
                         (own ? name : "dwl") + ".bash' || exit 3\n"
                         "COMP_WORDS=(" + words + " '" + typed + "')\n"
                         "COMP_CWORD=" + std::to_string(line.size()) + "\n" +
                         (own ? function : "_dwl") + "\n"
                         "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    testsupport::ProgramSetup setup;
    setup.program = "/bin/bash";
    setup.streams = testsupport::Streams::Pipe;
    testsupport::ProgramEnd end = testsupport::run_program({"bash", "-c", script}, setup, 20);
    EXPECT_TRUE(end.end.exited(0)) << end.end << "\n" << end.output;
    return lines_of(end.output);
}

Words dwl_options() {
    Words out;
    for (const char* w : CommandLineOptionWords()) out.insert(w);
    return out;
}

// dwl-sim's own options: the "  --word" lines of its --help.
Words sim_options() {
    testsupport::ProgramSetup setup;
    setup.program = DWL_SIM_BINARY;
    setup.streams = testsupport::Streams::Pipe;
    testsupport::ProgramEnd end = testsupport::run_program({"dwl-sim", "--help"}, setup, 20);
    Words out;
    for (const std::string& line : lines_of(end.output))
        if (line.rfind("  --", 0) == 0) out.insert(line.substr(2, line.find(' ', 2) - 2));
    EXPECT_GE(out.size(), 3u) << end.output;
    return out;
}

Words rates() {
    Words out;
    for (const LineSpeed& s : kLineSpeeds) out.insert(s.word);
    return out;
}

Words port_counts(int from = 0) {
    Words out;
    for (int n = from; n <= kMaxPorts; ++n) out.insert(std::to_string(n));
    return out;
}

Words ports_options() {
    Words out;
    for (const char* w : PortsOptionWords()) out.insert(w);
    return out;
}

Words without(Words a, const Words& b) {
    for (const std::string& w : b) a.erase(w);
    return a;
}

Words joined(Words a, const Words& b) {
    a.insert(b.begin(), b.end());
    return a;
}

class Completion : public ::testing::Test {
protected:
    testsupport::ScratchDir dir_;  // no file names to offer beside the words
};

TEST_F(Completion, OffersExactlyDwlsOptionWords) {
    EXPECT_EQ(offered({"dwl"}), dwl_options());
    EXPECT_EQ(offered({"dwl", "-CHK"}), dwl_options());
    EXPECT_TRUE(dwl_options().count("--version"));
}

TEST_F(Completion, OffersExactlyTheSpeedTablesRatesAfterR) {
    EXPECT_EQ(offered({"dwl", "-r"}), rates());
    EXPECT_EQ(offered({"dwl-sim", "-r"}), rates());
}

TEST_F(Completion, OffersThePortCountsUpToThePortLimitAfterC) {
    EXPECT_EQ(offered({"dwl", "-C"}), port_counts());
}

TEST_F(Completion, OffersDwlSimsOwnOptionsOnlyBeforeTheDownloadersWords) {
    Words both = joined(sim_options(), dwl_options());
    EXPECT_EQ(offered({"dwl-sim"}), both);
    EXPECT_EQ(offered({"/usr/bin/dwl-sim", "--scenario", "s.txt", "--realtime"}), both);
    EXPECT_EQ(offered({"dwl-sim", "-C", "2"}), dwl_options());
    // dwl never offers them.
    EXPECT_EQ(offered({"dwl"}).count("--scenario"), 0u);
}

// dwl-ports: the list's options at first, the modes only once and never
// beside -C (but --udev-rules, which takes the list's ports), --json never
// with --udev-rules or --identify, --version and --help alone, -C's counts
// from 1.
TEST_F(Completion, OffersExactlyDwlPortsOptionWordsWhereItTakesThem) {
    const Words all = ports_options();
    EXPECT_TRUE(all.count("--loopback") && all.count("--version"));
    const Words alone = {"--version", "--help"};
    const Words not_json = {"--udev-rules", "--identify"};
    struct Case {
        std::vector<std::string> line;
        Words offered;
    };
    for (const Case& c : {
             Case{{"dwl-ports"}, all},
             Case{{"dwl-ports", "--json"},
                  without(all, joined(joined(alone, not_json), {"--json"}))},
             Case{{"dwl-ports", "-C"}, port_counts(1)},
             Case{{"dwl-ports", "-C", "4"}, {"--json", "--udev-rules"}},
             Case{{"dwl-ports", "-C", "4", "--json"}, {}},
             Case{{"dwl-ports", "--udev-rules"}, {"-C"}},
             Case{{"dwl-ports", "-C", "4", "--udev-rules"}, {}},
             Case{{"dwl-ports", "--identify", "/dev/ttyUSB0"}, {}},
             Case{{"dwl-ports", "--version"}, {}},
             Case{{"dwl-ports", "--help"}, {}},
             Case{{"/usr/bin/dwl-ports"}, all},
         }) {
        std::string shown;
        for (const std::string& w : c.line) shown += w + " ";
        SCOPED_TRACE(shown);
        EXPECT_EQ(offered(c.line), c.offered);
    }
    EXPECT_EQ(offered({"dwl-ports"}, "--l"), Words{"--loopback"});
}

// dwl-module: each option once, --help and --version only alone, the
// counts after --pty, nothing to offer after a number's option.
TEST_F(Completion, OffersExactlyDwlModuleOptionWordsWhereItTakesThem) {
    Words all;
    for (const char* w : ModuleOptionWords()) all.insert(w);
    EXPECT_TRUE(all.count("--reaction-us") && all.count("--version"));
    const Words alone = {"--version", "--help"};
    struct Case {
        std::vector<std::string> line;
        std::string typed;
        Words offered;
    };
    for (const Case& c : {
             Case{{"dwl-module"}, "--", all},
             Case{{"/usr/bin/dwl-module"}, "-", all},
             Case{{"dwl-module", "--pty"}, "", port_counts(1)},
             Case{{"dwl-module", "--pty", "2"}, "--", without(all, joined(alone, {"--pty"}))},
             Case{{"dwl-module", "--dump", "d", "--reaction-us", "50"}, "--",
                  without(all, joined(alone, {"--dump", "--reaction-us"}))},
             Case{{"dwl-module", "--reaction-us"}, "", {}},
             Case{{"dwl-module", "--flash-type"}, "", {}},
             Case{{"dwl-module", "--help"}, "", {}},
         }) {
        std::string shown;
        for (const std::string& w : c.line) shown += w + " ";
        SCOPED_TRACE(shown + "[" + c.typed + "]");
        EXPECT_EQ(offered(c.line, c.typed), c.offered);
    }
}

// After a mode, the devices (a path as typed) and --json, never an option
// the mode refuses.
TEST_F(Completion, OffersDwlPortsDevicesAfterAMode) {
    testsupport::write_file(dir_.file("ttyFAKE0"), "");
    for (const char* mode : {"--check", "--loopback"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(offered({"dwl-ports", mode}, dir_.file("tty")), Words{dir_.file("ttyFAKE0")});
        EXPECT_EQ(offered({"dwl-ports", mode, "/dev/ttyUSB0"}, "--"), Words{"--json"});
        for (const std::string& w : offered({"dwl-ports", mode, "--json"}))
            EXPECT_EQ(w.rfind("/dev/", 0), 0u) << w;
    }
    // --identify: one device, no option beside it.
    EXPECT_EQ(offered({"dwl-ports", "--identify"}, dir_.file("tty")), Words{dir_.file("ttyFAKE0")});
    EXPECT_EQ(offered({"dwl-ports", "--identify"}, "--"), Words{});
    for (const std::string& w : offered({"dwl-ports", "--identify"}))
        EXPECT_EQ(w.rfind("/dev/", 0), 0u) << w;
}

// The generator of the completion and the dictionary: each @KEY@ it knows
// replaced by the tables' words, any other text (bash's ${A[@]} included)
// left as it is, and a key it does not know stops it with no output.
TEST_F(Completion, TheGeneratorPutsInTheTablesWordsAndRefusesAnUnknownKey) {
    std::string dwl_words;
    for (const char* w : CommandLineOptionWords())
        dwl_words += (dwl_words.empty() ? "" : " ") + std::string(w);
    struct Case {
        std::string text;
        bool filled;
        std::string out;  // the file written, or what standard error says
    };
    for (const Case& c : {
             Case{"a=\"@DWL_OPTIONS@\"\n", true, "a=\"" + dwl_words + "\"\n"},
             Case{"\"${COMPREPLY[@]}\" user@host @DWL_OPTIONS\n", true,
                  "\"${COMPREPLY[@]}\" user@host @DWL_OPTIONS\n"},
             Case{"@DWL_OPTIONS@ @NO_SUCH_WORDS@\n", false, "no words for @NO_SUCH_WORDS@"},
         }) {
        SCOPED_TRACE(c.text);
        const std::string in = dir_.file("in"), out = dir_.file("out");
        testsupport::write_file(in, c.text);
        std::remove(out.c_str());
        testsupport::ProgramSetup setup;
        setup.dir = dir_.path();
        testsupport::ChildEnd end =
            testsupport::run_program({DWL_OPTION_WORDS_BINARY, in, out}, setup, 20).end;
        if (c.filled) {
            EXPECT_TRUE(end.exited(0)) << end;
            EXPECT_EQ(testsupport::read_file(out), c.out);
        } else {
            EXPECT_TRUE(end.exited(1)) << end;
            EXPECT_NE(testsupport::read_file(dir_.file("stderr.txt")).find(c.out),
                      std::string::npos);
            EXPECT_FALSE(testsupport::file_exists(out));
        }
    }
}
}  // namespace
