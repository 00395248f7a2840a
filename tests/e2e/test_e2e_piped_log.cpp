// dwl-sim end to end: what a run writes when its output is not a terminal
// (a production script's log), byte for byte. The screen's texts come as
// lines in the order written, with no control sequence and no status line;
// the downloader's spinner leaves its first and last character on lines of
// their own, and a text that ends without a line end runs into the next.
//
// The image's date is fixed, as it goes into the checksum. The jobs are
// small enough to run in well under the second after which the log mode
// writes an intermediate spinner character or address.
#include <utime.h>

#include <string>
#include <vector>

#include "tests/support/sim_run.h"

using namespace e2e;

namespace {

struct PipedCase {
    const char* name;
    std::vector<std::string> args;
    bool parameter_file;  // W.EEP, the default parameter file, in the folder
    int exit_status;
    std::vector<std::string> out;  // standard output, line by line
    std::string err;
    const char* scenario_more = "";  // after the scenario every case has
};

const time_t kImageDate = 1767225600;  // 2026-01-01 00:00:00 UTC

const std::vector<std::string> kBanner = {
    "VELDRANE ROM DOWNLOADER V1A19 (Kernel 3.x, 4, 5., Zenka 1.1 et 1.2)",
    "Press Esc or Ctrl-C to abort the download.",
    "",
};

std::vector<std::string> lines(std::vector<std::string> head,
                               const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// A flash job on `modules` modules, up to the image's first running address.
std::vector<std::string> flash_job_to_the_image(int modules) {
    std::vector<std::string> out =
        lines(kBanner, {"File        = img.bin", "Serials     = " + std::to_string(modules),
                        "Speed       = 115200", "", "8 bits downloader", "Locate Address=0x0", "",
                        "", "Flash Programmer Download", "/", "\\", "Speed       = 115200", " ", "",
                        "Wait flash erasure.         "});
    for (int k = 1; k <= modules; ++k)
        out.push_back("FLASH Type " + std::to_string(k) +
                      "= AMD 29LV800B                  FLASH size " + std::to_string(k) +
                      "= 1024 k");
    return lines(out, {"", "", "Flash ROM Programming.        "});
}

std::string joined(const std::vector<std::string>& text) {
    std::string s;
    for (const std::string& l : text) s += l + "\n";
    return s;
}

const PipedCase kCases[] = {
    {"flash job, -e without a parameter file: the warning runs on from the checksum",
     {"-BIN", "img.bin", "-e"},
     false,
     0,
     lines(flash_job_to_the_image(1),
           {"     7D0", "", "Checksum : EA393AF6.Warning: No parameter file found! ", "",
            "End of download : 2 secondes."}),
     ""},
    {"flash and parameter job on two modules, the second dropped in the image",
     {"-C", "2", "-BIN", "img.bin", "-e", "W.EEP"},
     true,
     2,
     lines(flash_job_to_the_image(2),
           {"     100                      Time out while waiting Ack serial = 2.", "     7D0", "",
            "Checksum : EA393AF6.", "E2PROM download is OK but with 2 warnings",
            "Please consult the dwl.trc file", "", "End of download : 7 secondes."}),
     "dwl-sim: module 2 (port 0x108, simulated module 2) failed at binary record 2: Time out "
     "while waiting Ack serial = 2.\n"},
    {"RAM job",
     {"-RAM", "prog.bin"},
     false,
     0,
     lines(kBanner, {"File        = prog.bin", "Serials     = 1", "Speed       = 115200", "",
                     "8 bits downloader", "Locate Address=0x0", "", "",
                     "RAM binary Program Download", "/", "/", "End of download : 0 secondes."}),
     ""},
    {"flash job aborted by Esc after the first image record: the screen's texts up to there, "
     "the abort's word on standard error",
     {"-C", "2", "-BIN", "img.bin"},
     false,
     0,
     lines(flash_job_to_the_image(2), {"     100"}),
     "dwl-sim: the run was aborted by the operator (Esc or Ctrl-C) at stage binary, record 1: "
     "nothing more was sent, no Exit.trc was written, exit status 0\n",
     "esc after binary 1\n"},
};

TEST(PipedLog, IsTheScreensTextsAsLinesByteForByte) {
    for (const PipedCase& c : kCases) {
        SCOPED_TRACE(c.name);
        SimRun r;
        r.com_cnf(2);
        r.file("dwltgt.bin", pattern(2000, 9));
        r.file("img.bin", pattern(2000, 3));
        const utimbuf date = {kImageDate, kImageDate};
        ASSERT_EQ(utime(r.path("img.bin").c_str(), &date), 0);
        r.env("TZ", "UTC");
        r.file("prog.bin", pattern(300, 5));
        if (c.parameter_file) r.file("W.EEP", "WAntennaGain\n5\nWAntennaGain\n6\n");
        r.scenario(std::string("module 2\nfault binary 2 silent\n") + c.scenario_more);
        EXPECT_EQ(r.run(c.args), c.exit_status);
        EXPECT_EQ(r.stdout_text(), joined(c.out));
        EXPECT_EQ(r.stderr_text(), c.err);
    }
}

// What a terminal shows, with its line ends as a log has them.
std::string as_log(std::string out) {
    for (size_t at; (at = out.find("\r\n")) != std::string::npos;) out.erase(at, 1);
    return out;
}

TEST(PipedLog, ATerminalThatCannotPlaceTheCursorGetsTheSameLines) {
    // TERM unset, empty or "dumb": the log's lines, not one control
    // sequence; an xterm gets the screen (the run itself is the same).
    struct TermCase {
        const char* term;  // nullptr: unset
        bool plain;
    } cases[] = {{nullptr, true}, {"", true}, {"dumb", true}, {"xterm", false}};
    SimRun piped;
    piped.file("dwltgt.bin", pattern(2000, 9));
    piped.file("img.bin", pattern(2000, 3));
    ASSERT_EQ(piped.run({"-BIN", "img.bin"}), 0);
    for (const TermCase& c : cases) {
        SCOPED_TRACE(c.term ? c.term : "(unset)");
        SimRun r;
        r.file("dwltgt.bin", pattern(2000, 9));
        r.file("img.bin", pattern(2000, 3));
        testsupport::ProgramSetup setup = r.on_terminal(24, 80);
        if (c.term)
            setup.env.push_back({"TERM", c.term});
        else
            setup.unset.push_back("TERM");
        testsupport::ProgramEnd run =
            testsupport::run_program({DWL_SIM_BINARY, "-BIN", "img.bin"}, setup, 60);
        ASSERT_TRUE(run.end.exited(0)) << run.end;
        EXPECT_EQ(run.output.find('\x1b') == std::string::npos, c.plain) << run.output;
        if (c.plain) {
            EXPECT_EQ(as_log(run.output), piped.stdout_text());
        }
    }
}

}  // namespace
