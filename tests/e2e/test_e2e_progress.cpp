// The status line of the sending stages on the operator's terminal: drawn
// below the 80 x 25 layout (or, in a window of 24 or 25 rows, on its last
// row, which the layout leaves blank) while the downloader, the image and
// the parameters are sent, cleared at the end, and no part of what the run
// leaves: the dump, the trace and a log of the output are those of a run
// that is not on a terminal.
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sim_run.h"
#include "tests/support/window_model.h"

namespace {

using e2e::pattern;
using e2e::SimRun;

const char kStatusStart[] =
    "\x1b"
    "7\x1b[";
const char kStatusEnd[] =
    "\x1b[K\x1b"
    "8";

// The texts drawn on the status row, in order ("" where it was cleared),
// and the rows they were drawn on.
std::vector<std::string> status_texts(const std::string& out, std::vector<int>* rows = nullptr) {
    std::vector<std::string> texts;
    for (size_t at = out.find(kStatusStart); at != std::string::npos;
         at = out.find(kStatusStart, at + 1)) {
        size_t row_at = at + sizeof kStatusStart - 1;
        size_t begin = out.find(";1H", row_at);
        if (begin == std::string::npos) break;
        size_t end = out.find(kStatusEnd, begin);
        if (end == std::string::npos) break;
        if (rows) rows->push_back(std::atoi(out.substr(row_at, begin - row_at).c_str()));
        texts.push_back(out.substr(begin + 3, end - begin - 3));
    }
    return texts;
}

struct StatusLine {
    std::string stage;
    int percent = -1;
    double rate = -1;  // bytes per second
    std::string left;
};

bool all_digits(const std::string& s, const char* also = "") {
    if (s.empty()) return false;
    for (char c : s)
        if (!isdigit(static_cast<unsigned char>(c)) && !strchr(also, c)) return false;
    return true;
}

// "STAGE  NN %  SENT / TOTAL bytes  RATE [k]B/s  M:SS left" (or "--:--"
// left); anything else gives a line with no stage. Parsed by hand: gcc's
// <regex> does not build warning-free under the sanitizers.
StatusLine parse(const std::string& text) {
    StatusLine s;
    for (const char* gap : {" %  ", " bytes  ", "B/s  "})
        if (text.find(gap) == std::string::npos) return s;
    std::istringstream in(text);
    std::vector<std::string> w;
    for (std::string word; in >> word;) w.push_back(word);
    if (w.size() != 11 || w[2] != "%" || w[4] != "/" || w[6] != "bytes" || w[10] != "left")
        return s;
    if (!all_digits(w[1]) || !all_digits(w[3]) || !all_digits(w[5]) || !all_digits(w[7], "."))
        return s;
    if (w[8] != "B/s" && w[8] != "kB/s") return s;
    if (w[9] != "--:--" && !all_digits(w[9], ":")) return s;
    s.stage = w[0];
    s.percent = std::atoi(w[1].c_str());
    s.rate = std::atof(w[7].c_str()) * (w[8] == "kB/s" ? 1000 : 1);
    s.left = w[9];
    return s;
}

std::vector<StatusLine> of_stage(const std::vector<std::string>& texts, const std::string& stage) {
    std::vector<StatusLine> lines;
    for (const std::string& t : texts) {
        StatusLine s = parse(t);
        if (s.stage == stage) lines.push_back(s);
    }
    return lines;
}

// The job's files in a run's folder: a 2000-byte downloader, a 24000-byte
// image (about 2 s on the line at 115200 baud) and a short erasure.
void flash_job_files(SimRun& r) {
    r.file("dwltgt.bin", pattern(2000, 3));
    r.file("img.bin", pattern(24000, 4));
    r.scenario("erase 0.2\n");
}

// Waits for the start of the next second of the calendar clock, so that
// two runs started now take the same calendar time as their epoch.
void wait_for_next_second() {
    time_t now = time(nullptr);
    while (time(nullptr) == now) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

const char* const kDumpFiles[] = {"dump/screen.txt",     "dump/module1.log", "dump/module1.flash",
                                  "dump/module1.eeprom", "dwl.trc",          "Exit.trc"};

// The same job twice, started in the same second: on a terminal whose
// window has the size given (0: none set) in real time, and into a file in
// virtual time; then check(on_terminal, logged, what the terminal got).
// Should the two cross a second boundary after all (the trace's header
// says so), again.
void realtime_pair(
    unsigned short rows, unsigned short columns,
    const std::function<void(const SimRun&, const SimRun&, const std::string&)>& check) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        SimRun on_terminal, logged;
        flash_job_files(on_terminal);
        flash_job_files(logged);
        testsupport::ProgramSetup setup = on_terminal.on_terminal(rows, columns);
        std::vector<std::string> args = {DWL_SIM_BINARY, "--dump",     "dump", "--scenario",
                                         "scenario.txt", "--realtime", "-BIN", "img.bin"};
        wait_for_next_second();
        testsupport::StartedProgram terminal_run = testsupport::start_program(args, setup);
        ASSERT_GT(terminal_run.pid(), 0);
        ASSERT_EQ(logged.run({"-BIN", "img.bin"}), 0) << logged.stderr_text();
        testsupport::ChildEnd end = terminal_run.finish(60);
        ASSERT_EQ(end.how, testsupport::ChildEnd::How::Exited) << end;
        ASSERT_EQ(end.value, 0) << terminal_run.output();

        std::string header = on_terminal.trace().substr(0, 120);
        if (header != logged.trace().substr(0, 120) && attempt < 2) continue;
        check(on_terminal, logged, terminal_run.output());
        return;
    }
}

// The image's lines: the percentage rises in steps an operator sees to 100,
// with the rate and the time left.
void expect_image_rises_to_100(const std::vector<std::string>& texts, const std::string& out) {
    std::vector<StatusLine> image = of_stage(texts, "Image");
    ASSERT_GE(image.size(), 3u) << out;
    int moving = 0;
    for (size_t i = 0; i < image.size(); ++i) {
        if (i > 0) {
            EXPECT_GE(image[i].percent, image[i - 1].percent);
        }
        EXPECT_GT(image[i].rate, 0);
        if (image[i].percent > 0 && image[i].percent < 100) {
            ++moving;
            EXPECT_NE(image[i].left, "--:--");
        }
    }
    EXPECT_GE(moving, 2) << "the percentage rises in steps an operator sees";
    EXPECT_LT(image.front().percent, 20);
    EXPECT_EQ(image.back().percent, 100);
    EXPECT_EQ(image.back().left, "0:00");
    // The line's pace at 115200 baud, about 11 kB/s, in real time.
    EXPECT_NEAR(image.back().rate, 11300, 1500);
}

void expect_run_leaves_the_same(const SimRun& on_terminal, const SimRun& logged) {
    for (const char* name : kDumpFiles)
        EXPECT_EQ(e2e::read_file(on_terminal.path(name)), e2e::read_file(logged.path(name)))
            << name;
    const std::string log = logged.stdout_text();
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    EXPECT_EQ(log.find(" left"), std::string::npos);
}

TEST(Progress, RealtimeFlashJobOnATerminalShowsItAndChangesNothingTheRunLeaves) {
    realtime_pair(0, 0,
                  [](const SimRun& on_terminal, const SimRun& logged, const std::string& out) {
                      std::vector<std::string> texts = status_texts(out);
                      ASSERT_FALSE(texts.empty()) << out;
                      EXPECT_EQ(texts.back(), "") << "cleared at the end";
                      EXPECT_FALSE(of_stage(texts, "Downloader").empty());
                      expect_image_rises_to_100(texts, out);
                      expect_run_leaves_the_same(on_terminal, logged);
                  });
}

// The screen's rows as the dump keeps them.
std::vector<std::string> dump_rows(const SimRun& r) {
    std::vector<std::string> rows;
    std::istringstream in(e2e::read_file(r.path("dump/screen.txt")));
    for (std::string line; std::getline(in, line);)
        rows.push_back(line.erase(line.find_last_not_of(' ') + 1));
    return rows;
}

class ProgressInASmallWindow : public ::testing::TestWithParam<unsigned short> {};

TEST_P(ProgressInASmallWindow, IsOnItsLastRowAndTheLayoutStaysWhole) {
    // An 80 x 24 or 80 x 25 window has no row 26: the line is drawn on the
    // window's last row, which the layout of this job leaves blank. A model
    // of the window sees the two never overwrite, erase or scroll one
    // another, and the window shows the dump's screen at the end.
    const unsigned short rows = GetParam();
    realtime_pair(
        rows, 80, [rows](const SimRun& on_terminal, const SimRun& logged, const std::string& out) {
            std::vector<int> drawn_on;
            std::vector<std::string> texts = status_texts(out, &drawn_on);
            ASSERT_FALSE(texts.empty()) << out;
            for (int row : drawn_on) EXPECT_EQ(row, rows);
            EXPECT_EQ(texts.back(), "") << "cleared at the end";
            std::vector<std::string> erasure;
            for (const std::string& t : texts)
                if (t.rfind("Erasure    1 module is erasing its FLASH  0:0", 0) == 0)
                    erasure.push_back(t);
            EXPECT_FALSE(erasure.empty()) << "the erasure, not the downloader's 100 %";
            expect_image_rises_to_100(texts, out);

            testsupport::WindowModel window(rows, 80);
            window.feed(out);
            EXPECT_EQ(window.disturbance(), "");
            EXPECT_EQ(window.status_row(), 0);
            std::vector<std::string> screen = dump_rows(on_terminal);
            ASSERT_EQ(screen.size(), 25u);
            for (int r = 1; r <= rows && r <= 25; ++r)
                EXPECT_EQ(window.row(r), screen[static_cast<size_t>(r) - 1]) << "row " << r;
            expect_run_leaves_the_same(on_terminal, logged);
        });
}

INSTANTIATE_TEST_SUITE_P(Windows, ProgressInASmallWindow, ::testing::Values(24, 25),
                         [](const ::testing::TestParamInfo<unsigned short>& p) {
                             return "80x" + std::to_string(p.param);
                         });

TEST(Progress, InVirtualTimeTheLineFollowsVirtualTimeThroughEveryStage) {
    // A flash job and the parameters, in virtual time on a terminal: the
    // rates are the simulated line's, not the wall clock's.
    SimRun r;
    flash_job_files(r);
    r.file("W.EEP", "WAntennaGain\n5\nWAntennaGain\n6\nWAntennaGain\n7\n");
    testsupport::ProgramSetup setup;
    setup.dir = r.dir();
    setup.streams = testsupport::Streams::Terminal;
    testsupport::ProgramEnd run = testsupport::run_program(
        {DWL_SIM_BINARY, "--scenario", "scenario.txt", "-BIN", "img.bin", "-e", "W.EEP"}, setup,
        60);
    ASSERT_EQ(run.end.how, testsupport::ChildEnd::How::Exited) << run.end;
    std::vector<std::string> texts = status_texts(run.output);
    std::vector<StatusLine> image = of_stage(texts, "Image");
    ASSERT_GE(image.size(), 3u) << run.output;
    for (const StatusLine& s : image) EXPECT_NEAR(s.rate, 11300, 1500);
    std::vector<StatusLine> params = of_stage(texts, "Parameters");
    ASSERT_FALSE(params.empty()) << run.output;
    EXPECT_EQ(params.back().percent, 100);
    EXPECT_EQ(texts.back(), "");
}

TEST(Progress, OnceNoModuleIsLeftTheLineSaysSo) {
    // Both modules stop answering in the downloader: from then on the line
    // says that no module is left, not the percentages of stages that send
    // to nobody; it is cleared at the end, as any other.
    SimRun r;
    flash_job_files(r);
    r.com_cnf(2);
    r.scenario("fault downloader 3 silent\n");
    testsupport::ProgramEnd run = testsupport::run_program(
        {DWL_SIM_BINARY, "--scenario", "scenario.txt", "-C", "2", "-BIN", "img.bin"},
        r.on_terminal(24, 80), 60);
    ASSERT_TRUE(run.end.exited(3)) << run.end << run.output;
    std::vector<std::string> texts = status_texts(run.output);
    size_t said = 0;
    while (said < texts.size() &&
           texts[said] != "No module left in the run: every module has failed")
        ++said;
    ASSERT_LT(said, texts.size()) << run.output;
    EXPECT_FALSE(
        of_stage(std::vector<std::string>(texts.begin(), texts.begin() + static_cast<long>(said)),
                 "Downloader")
            .empty());
    for (size_t i = said + 1; i + 1 < texts.size(); ++i) EXPECT_EQ(texts[i], texts[said]) << i;
    EXPECT_EQ(texts.back(), "");
}

}  // namespace
