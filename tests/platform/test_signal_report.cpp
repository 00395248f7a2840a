// The report a fatal signal writes: prepared on the main path, written by
// the handler over a regular file (whole, through a temporary name that no
// reader sees), through a link into the link's target, never once disarmed;
// and the line it appends to the trace. Each case runs in a child that the
// signal really ends.
#include "platform/signal_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace {

using testsupport::names_in;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

std::string marked(const std::string& before, const std::string& after) {
    return before + platform::kSignalNameMark + after;
}

struct SignalReportCase {
    const char* name;
    std::function<void(const TempDir&)> lay;       // what the folder holds before
    std::function<void()> prepare;                  // in the child, after arming
    int sig;
    const char* report_name;  // where the report is looked for (in the folder)
    const char* expected;     // what it holds then; nullptr: absent
};

void PrintTo(const SignalReportCase& c, std::ostream* os) { *os << c.name; }

std::vector<SignalReportCase> rows() {
    auto previous = [](const TempDir& d) { write_file(d.file("report.json"), "previous\n"); };
    auto keep = [] { platform::keep_signal_report_text(marked("{\"signal\": \"", "\"}\n")); };
    return {
        {"a previous report replaced", previous, keep, SIGTERM, "report.json",
         "{\"signal\": \"SIGTERM\"}\n"},
        {"no report before", [](const TempDir&) {}, keep, SIGHUP, "report.json",
         "{\"signal\": \"SIGHUP\"}\n"},
        {"the last text kept is the one written", previous,
         [] {
             platform::keep_signal_report_text("first\n");
             platform::keep_signal_report_text(marked("second ", "\n"));
         },
         SIGTERM, "report.json", "second SIGTERM\n"},
        {"a link's target, the link kept",
         [](const TempDir& d) {
             mkdir(d.file("kept").c_str(), 0755);
             write_file(d.file("kept/real.json"), "previous\n");
             (void)!symlink("kept/real.json", d.file("report.json").c_str());
         },
         keep, SIGQUIT, "kept/real.json", "{\"signal\": \"SIGQUIT\"}\n"},
        {"disarmed, nothing written", previous,
         [] {
             platform::keep_signal_report_text("killed\n");
             platform::disarm_signal_report();
         },
         SIGTERM, "report.json", "previous\n"},
        {"nothing kept, nothing written", previous, [] {}, SIGTERM, "report.json", "previous\n"},
    };
}

class SignalReport : public ::testing::TestWithParam<SignalReportCase> {};

TEST_P(SignalReport, IsWrittenWholeBeforeTheSignalEndsTheProgram) {
    const SignalReportCase& c = GetParam();
    TempDir folder;
    c.lay(folder);
    const std::string path = folder.file("report.json");
    testsupport::ChildEnd end = testsupport::run_in_child(
        [&]() -> int {
            platform::arm_signal_report(path);
            c.prepare();
            raise(c.sig);
            return 0;  // not reached: the signal ends the child
        },
        30);
    EXPECT_TRUE(end.killed_by(c.sig)) << end;
    const std::string report = folder.file(c.report_name);
    if (c.expected)
        EXPECT_EQ(read_file(report), c.expected);
    else
        EXPECT_FALSE(testsupport::file_exists(report));
    if (std::string(c.report_name) != "report.json") {
        struct stat st;
        EXPECT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is left a link";
    }
    for (const std::string& name : names_in(folder.path()))
        EXPECT_NE(name[0], '.') << "temporary file left: " << name;
}

INSTANTIATE_TEST_SUITE_P(SignalReport, SignalReport, ::testing::ValuesIn(rows()));

TEST(SignalReport, AppendsItsLineToTheTraceAndStopsWhenTheTraceCloses) {
    struct TraceCase {
        const char* name;
        bool closed;  // the trace was closed (fd -1) before the signal
        const char* expected;
    };
    const TraceCase cases[] = {
        {"open", false, "line 1\nEnded by SIGTERM: no Exit.trc.\n"},
        {"closed before the signal", true, "line 1\n"},
    };
    for (const TraceCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const std::string trace = folder.file("dwl.trc");
        testsupport::ChildEnd end = testsupport::run_in_child(
            [&]() -> int {
                int fd = open(trace.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
                (void)!write(fd, "line 1\n", 7);
                platform::arm_signal_report(folder.file("report.json"));
                platform::keep_signal_trace(fd, marked("Ended by ", ": no Exit.trc.\n"));
                if (c.closed) platform::keep_signal_trace(-1, "");
                raise(SIGTERM);
                return 0;
            },
            30);
        EXPECT_TRUE(end.killed_by(SIGTERM)) << end;
        EXPECT_EQ(read_file(trace), c.expected);
    }
}

}  // namespace
