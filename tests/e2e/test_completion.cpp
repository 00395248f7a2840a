// The bash completion against the programs: what it offers after a command
// line is exactly the words the programs take there (dwl's table of
// options, the speed table, the port counts, dwl-sim's own options as its
// --help lists them).
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dwl/pc_dwl.h"
#include "platform/line_speeds.h"
#include "platform/port_limit.h"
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

// What the completion offers for the last word of `line` (empty: a new word).
Words offered(const std::vector<std::string>& line) {
    std::string words;
    for (const std::string& w : line) words += " '" + w + "'";
    std::string script = "source '" DWL_SOURCE_DIR "/completion/dwl.bash' || exit 3\n"
                         "COMP_WORDS=(" + words + " '')\n"
                         "COMP_CWORD=" + std::to_string(line.size()) + "\n"
                         "_dwl\n"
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

Words port_counts() {
    Words out;
    for (int n = 0; n <= kMaxPorts; ++n) out.insert(std::to_string(n));
    return out;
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

}  // namespace
