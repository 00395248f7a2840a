// dwl-sim end to end: no channel a script reads (the exit status,
// Exit.trc, the report) says success when the job was not done, and a run
// harms nothing that is not its own: the job's verdict on the mask with its
// reason in standard error, the report and the trace; the previous
// Exit.trc deleted first, or the run refused when it cannot be; a closed
// standard error; the report's name (a link, a FIFO, a device, a long
// name); too few descriptors; the folder lock where the folder cannot be
// read; a parameter pipe that never speaks.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <thread>

#include "tests/support/filled_pipe.h"
#include "tests/support/json_value.h"
#include "tests/support/sim_run.h"

using namespace e2e;
using testsupport::Json;

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A parameter whose size is wrong and whose name the older table does not
// know: the download stops there.
const char kStoppingParameters[] = "WPARAM_D 300 2 2\n7 %u8\n";
const char kCleanParameters[] = "WAntennaGain\n5\n";

struct JobVerdictCase {
    const char* name;
    Bytes image;             // "" for a parameter job
    const char* parameters;  // W.EEP, or nullptr for a flash job
    int status;
    const char* reason;  // after "failed at "; "" when the module succeeds
};

std::vector<JobVerdictCase> job_verdict_rows() {
    const size_t mib = 1024 * 1024;
    return {
        {"image of 2 MiB on a 1024 k chip", pattern(2 * mib, 4), nullptr, 1,
         "binary: image of 2097152 bytes cut at 1048572: the FLASH of the first module "
         "recognised takes 1048572"},
        {"image padded with 0xFF to 2 MiB", pattern(mib - 4, 4) + Bytes(mib + 4, '\xFF'), nullptr,
         0, ""},
        {"a parameter download that stopped", "", kStoppingParameters, 1,
         "eeprom: the parameter download stopped after "},
        {"a clean parameter file", "", kCleanParameters, 0, ""},
    };
}

void PrintTo(const JobVerdictCase& c, std::ostream* os) { *os << c.name; }

class JobVerdict : public ::testing::TestWithParam<JobVerdictCase> {};

TEST_P(JobVerdict, TheMaskSaysWhetherTheJobWasDone) {
    const JobVerdictCase& c = GetParam();
    SimRun r;
    r.file("dwltgt.bin", pattern(40, 9));
    r.env("DWL_REPORT", "report.json");
    std::vector<std::string> args;
    if (c.parameters) {
        r.file("W.EEP", c.parameters);
        args = {"-e", "W.EEP"};
    } else {
        r.file("img.bin", c.image);
        args = {"-BIN", "img.bin"};
    }
    EXPECT_EQ(r.run(args), c.status) << r.stderr_text();
    EXPECT_EQ(r.exit_trc(), std::to_string(c.status));
    const std::string line =
        std::string("module 1 (port 0x3F8, simulated module 1) failed at ") + c.reason;
    Json module = report_of(r)["modules"][0];
    if (c.status == 0) {
        EXPECT_FALSE(has(r.stderr_text(), "failed at")) << r.stderr_text();
        EXPECT_EQ(module["result"].text, "ok");
        return;
    }
    EXPECT_TRUE(has(r.stderr_text(), "dwl-sim: " + line)) << r.stderr_text();
    // The trace holds the reason too, before the mask.
    std::string trace = r.trace();
    size_t at = trace.find(line);
    EXPECT_NE(at, std::string::npos) << trace;
    EXPECT_LT(at, trace.find("Exit Code: 1\n")) << trace;
    EXPECT_EQ(module["result"].text, "failed");
    const std::string reason = c.reason;
    const size_t colon = reason.find(": ");
    EXPECT_EQ(module["failure"]["stage"].text, reason.substr(0, colon));
    const std::string& message = module["failure"]["message"].text;
    EXPECT_EQ(message.compare(0, reason.size() - colon - 2, reason.substr(colon + 2)), 0)
        << message;
}

INSTANTIATE_TEST_SUITE_P(E2eNoFalseSuccess, JobVerdict, ::testing::ValuesIn(job_verdict_rows()));

void lay_ram_job(SimRun& r) { r.file("ram.bin", pattern(300, 2)); }

// The tests where a folder's modes must hold start a run as root as nobody.
using testsupport::kNobody;
using testsupport::kSetpriv;

bool can_run_unprivileged() { return geteuid() != 0 || testsupport::can_run_as_other_users(); }

// args run as nobody when this is root, as they are otherwise.
std::vector<std::string> unprivileged(std::vector<std::string> args) {
    return geteuid() != 0 ? args : testsupport::run_as(kNobody, args);
}

// Empty files for the streams a run writes, laid before its folder closes
// and, when this is root, given to nobody, who runs it.
void lay_streams(SimRun& r, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        r.file(name, "");
        if (geteuid() == 0) {
            ASSERT_EQ(chown(r.path(name).c_str(), kNobody, kNobody), 0);
        }
    }
}

// A previous Exit.trc that cannot be deleted would read as this run's
// result: the run refuses before anything else.
struct StaleExitFileCase {
    const char* name;
    std::function<void(SimRun&)> lay;  // the stale file and what keeps it
    bool unprivileged;                 // run as a user who cannot write the folder
    const char* why;                   // the system's reason, in the message
};

std::vector<StaleExitFileCase> stale_exit_file_rows() {
    return {
        {"a folder of that name",
         [](SimRun& r) {
             ASSERT_EQ(mkdir(r.path("Exit.trc").c_str(), 0755), 0);
             r.file("Exit.trc/0", "");
         },
         false, "Is a directory"},
        {"a folder the user cannot write",
         [](SimRun& r) {
             r.file("Exit.trc", "0");
             ASSERT_NO_FATAL_FAILURE(lay_streams(r, {"stdout.txt", "stderr.txt"}));
             ASSERT_EQ(chmod(r.dir().c_str(), 0555), 0);
         },
         true, "Permission denied"},
    };
}

void PrintTo(const StaleExitFileCase& c, std::ostream* os) { *os << c.name; }

class StaleExitFile : public ::testing::TestWithParam<StaleExitFileCase> {};

TEST_P(StaleExitFile, APreviousExitFileThatCannotBeDeletedRefusesTheRun) {
    const StaleExitFileCase& c = GetParam();
    if (c.unprivileged && !can_run_unprivileged()) GTEST_SKIP() << "no " << kSetpriv;
    SimRun r;
    lay_ram_job(r);
    c.lay(r);
    std::vector<std::string> args = {DWL_SIM_BINARY, "-RAM", "ram.bin"};
    int status = r.exec(c.unprivileged ? unprivileged(args) : args);
    chmod(r.dir().c_str(), 0755);
    EXPECT_EQ(status, 255);
    EXPECT_TRUE(has(r.stderr_text(), "dwl-sim: the previous Exit.trc in " + r.dir() +
                                         " cannot be deleted (" + c.why + ")"))
        << r.stderr_text();
    EXPECT_TRUE(has(r.stderr_text(), "nothing was done.")) << r.stderr_text();
    EXPECT_EQ(r.stdout_text(), "") << "nothing on the screen";
    EXPECT_FALSE(file_exists(r.path("dwl.trc")));
}

INSTANTIATE_TEST_SUITE_P(E2eNoFalseSuccess, StaleExitFile,
                         ::testing::ValuesIn(stale_exit_file_rows()));

// One that can be is gone at once, whatever its letter case (the folder is
// matched as DOS did), whether the command line is then refused, only
// shows the options, or starts a job, which leaves its own.
struct PreviousExitFileCase {
    const char* name;  // as the previous run left it
    std::vector<std::string> args;
    const char* left;  // the Exit.trc after the run, or nullptr for none
};
const PreviousExitFileCase kPreviousExitFileRows[] = {
    {"Exit.trc", {}, nullptr},
    {"Exit.trc", {"-r"}, nullptr},
    {"EXIT.TRC", {"-r"}, nullptr},
    {"EXIT.TRC", {"-RAM", "ram.bin"}, "0"},
};

void PrintTo(const PreviousExitFileCase& c, std::ostream* os) {
    *os << c.name;
    for (const std::string& a : c.args) *os << " " << a;
}

class PreviousExitFile : public ::testing::TestWithParam<PreviousExitFileCase> {};

TEST_P(PreviousExitFile, APreviousExitFileIsDeletedFirst) {
    const PreviousExitFileCase& c = GetParam();
    SimRun r;
    lay_ram_job(r);
    r.file(c.name, "5");
    std::vector<std::string> args = {DWL_SIM_BINARY};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(r.exec(args), 0) << r.stderr_text();
    // The name the previous run used is gone, unless this run wrote its own.
    std::vector<std::string> names = testsupport::names_in(r.dir());
    const bool own = c.left && std::string(c.name) == "Exit.trc";
    EXPECT_EQ(std::count(names.begin(), names.end(), c.name), own ? 1 : 0) << c.name;
    if (c.left) {
        EXPECT_EQ(r.exit_trc(), c.left);
    } else {
        EXPECT_FALSE(r.has_exit_trc());
    }
}

INSTANTIATE_TEST_SUITE_P(E2eNoFalseSuccess, PreviousExitFile,
                         ::testing::ValuesIn(kPreviousExitFileRows));

// Standard error a pipe nobody reads: the run still ends with its mask,
// Exit.trc and the report; only what it printed is lost.
TEST(E2eNoFalseSuccess, AClosedStandardErrorCostsOnlyTheOutput) {
    SimRun r;
    r.com_cnf(2);
    r.file("dwltgt.bin", pattern(40, 9));
    r.file("img.bin", pattern(2000, 3));
    r.scenario("module 2\nfault conf silent\n");
    const std::string dir = r.dir();
    testsupport::ChildEnd end = testsupport::run_in_child(
        [&dir] {
            int p[2];
            if (chdir(dir.c_str()) != 0 || pipe(p) != 0) return 100;
            close(p[0]);  // nobody reads it
            dup2(p[1], 1);
            dup2(p[1], 2);
            setenv("DWL_REPORT", "report.json", 1);
            execl(DWL_SIM_BINARY, DWL_SIM_BINARY, "--scenario", "scenario.txt", "-C", "2", "-BIN",
                  "img.bin", static_cast<char*>(nullptr));
            return 101;
        },
        60);
    EXPECT_TRUE(end.exited(2)) << end;
    EXPECT_EQ(r.exit_trc(), "2");
    EXPECT_EQ(report_of(r)["failure_mask"].integer(), 2);
}

struct ReportTargetCase {
    const char* name;
    std::function<std::string(SimRun&)> lay;  // DWL_REPORT's value; "" when it cannot be laid here
    std::function<void(SimRun&)> check;
};

bool is_fifo(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}
bool is_link(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::vector<ReportTargetCase> report_target_rows() {
    return {
        {"a symbolic link: its target is written",
         [](SimRun& r) {
             mkdir(r.path("reports").c_str(), 0755);
             r.file("reports/run.json", "old");
             symlink("reports/run.json", r.path("link.json").c_str());
             return std::string("link.json");
         },
         [](SimRun& r) {
             EXPECT_TRUE(is_link(r.path("link.json")));
             report_of(r, "reports/run.json");
         }},
        {"a dangling link: its target is made",
         [](SimRun& r) {
             symlink("made.json", r.path("link.json").c_str());
             return std::string("link.json");
         },
         [](SimRun& r) {
             EXPECT_TRUE(is_link(r.path("link.json")));
             report_of(r, "made.json");
         }},
        {"a FIFO nobody reads is left as it is",
         [](SimRun& r) {
             mkfifo(r.path("fifo").c_str(), 0600);
             return std::string("fifo");
         },
         [](SimRun& r) {
             EXPECT_TRUE(is_fifo(r.path("fifo")));
             EXPECT_TRUE(has(r.stderr_text(),
                             "the report fifo cannot be written: no program "
                             "reads it"))
                 << r.stderr_text();
         }},
        {"a character device is written to, not replaced",
         [](SimRun& r) {
             // A null device of the test's own, never the system's: a fault
             // here would replace it.
             if (mknod(r.path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                 return std::string();
             return std::string("null");
         },
         [](SimRun& r) {
             struct stat st;
             ASSERT_EQ(lstat(r.path("null").c_str(), &st), 0);
             EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device was replaced";
             EXPECT_FALSE(has(r.stderr_text(), "cannot be written")) << r.stderr_text();
         }},
        {"standard output is written to",
         [](SimRun& r) {
             // A name of the test's own that leads to standard output as
             // /dev/stdout does: a fault here would replace it, never the
             // system's.
             symlink("/proc/self/fd/1", r.path("out").c_str());
             return std::string("out");
         },
         [](SimRun& r) {
             EXPECT_TRUE(is_link(r.path("out")));
             std::string out = r.stdout_text();
             EXPECT_TRUE(has(out, "End of download")) << "the screen is still there";
             EXPECT_TRUE(has(out, "\"report_version\"")) << out;
         }},
        {"a name of 250 bytes", [](SimRun&) { return std::string(245, 'r') + ".json"; },
         [](SimRun& r) { report_of(r, std::string(245, 'r') + ".json"); }},
        {"a name of 255 bytes, the longest a folder holds",
         [](SimRun&) { return std::string(250, 'r') + ".json"; },
         [](SimRun& r) { report_of(r, std::string(250, 'r') + ".json"); }},
    };
}

void PrintTo(const ReportTargetCase& c, std::ostream* os) { *os << c.name; }

class ReportTarget : public ::testing::TestWithParam<ReportTargetCase> {};

TEST_P(ReportTarget, TheReportReplacesNothingButARegularFile) {
    const ReportTargetCase& c = GetParam();
    SimRun r;
    lay_ram_job(r);
    const std::string name = c.lay(r);
    if (name.empty()) GTEST_SKIP() << "cannot be laid on this machine";
    r.env("DWL_REPORT", name);
    EXPECT_EQ(r.run({"-RAM", "ram.bin"}), 0) << r.stderr_text();
    EXPECT_EQ(r.exit_trc(), "0");
    c.check(r);
}

INSTANTIATE_TEST_SUITE_P(E2eNoFalseSuccess, ReportTarget,
                         ::testing::ValuesIn(report_target_rows()));

// A FIFO with a reader gets the report. The reader (this test) is there
// before the run starts and reads once the run has ended, without waiting:
// a report that never came fails the test instead of holding it.
TEST(E2eNoFalseSuccess, AFifoWithAReaderGetsTheReport) {
    SimRun r;
    lay_ram_job(r);
    ASSERT_EQ(mkfifo(r.path("fifo").c_str(), 0600), 0);
    int reader = open(r.path("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    r.env("DWL_REPORT", "fifo");
    EXPECT_EQ(r.run({"-RAM", "ram.bin"}), 0) << r.stderr_text();
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(reader, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    close(reader);
    EXPECT_TRUE(is_fifo(r.path("fifo")));
    EXPECT_TRUE(has(got, "\"report_version\"")) << got;
    EXPECT_TRUE(!got.empty() && got.back() == '\n') << "the whole report";
}

// 16 ports and the run's files under a low descriptor limit: a soft limit
// alone is raised first and the run goes ahead; a hard one refuses the run
// before anything is done, with the limit named.
struct DescriptorLimitCase {
    const char* name;
    const char* ulimit;  // the shell's command that sets the limit
    int status;
    bool no_spare;  // not one descriptor spare before main
};
const DescriptorLimitCase kDescriptorLimitRows[] = {
    {"a soft limit short of the files the command line checks", "ulimit -S -n 4", 0, true},
    {"a soft limit short of the files the modules are sent", "ulimit -S -n 5", 0, false},
    {"a hard limit refuses the run", "ulimit -n 20", 255, false},
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

void PrintTo(const DescriptorLimitCase& c, std::ostream* os) { *os << c.name; }

class DescriptorLimit : public ::testing::TestWithParam<DescriptorLimitCase> {};

TEST_P(DescriptorLimit, TooFewDescriptorsAreFoundBeforeTheRun) {
    const DescriptorLimitCase& c = GetParam();
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (c.status == 0 && limit.rlim_max < 64) GTEST_SKIP() << "a hard limit of " << limit.rlim_max;
    // The sanitizers' runtime needs descriptors of its own (a pipe) before
    // main can raise the limit.
    if (c.no_spare && kSanitized) GTEST_SKIP() << "no room for the sanitizers' runtime";
    SimRun r;
    r.com_cnf(16);
    lay_ram_job(r);
    // The run starts with its standard three descriptors only, so that the
    // limit means the same wherever the test runs.
    const std::string command = std::string("exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ") +
                                c.ulimit + " && exec \"$@\"";
    int status = r.exec({"/bin/sh", "-c", command, "sh", DWL_SIM_BINARY, "--dump", "dump", "-C",
                         "16", "-RAM", "ram.bin"});
    EXPECT_EQ(status, c.status) << r.stderr_text();
    if (c.status == 0) {
        EXPECT_EQ(r.exit_trc(), "0");
        EXPECT_EQ(r.stderr_text(), "");
        return;
    }
    EXPECT_TRUE(has(r.stderr_text(), "file descriptors")) << r.stderr_text();
    EXPECT_TRUE(has(r.stderr_text(), "limit of 20")) << r.stderr_text();
    EXPECT_FALSE(file_exists(r.path("dwl.trc")));
    EXPECT_FALSE(r.has_exit_trc());
}

INSTANTIATE_TEST_SUITE_P(E2eNoFalseSuccess, DescriptorLimit,
                         ::testing::ValuesIn(kDescriptorLimitRows));

// A folder the runs may write and search but not read (mode 0300), or only
// search (0100), cannot be opened for its lock. The folder is the user's
// (nobody's when this is root); the streams the run writes are laid first.
void close_folder(SimRun& r, mode_t mode) {
    ASSERT_NO_FATAL_FAILURE(lay_streams(r, {"stdout.txt", "stderr.txt"}));
    if (geteuid() == 0) {
        ASSERT_EQ(chown(r.dir().c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(chmod(r.dir().c_str(), mode), 0);
}

// Two runs there are kept apart all the same: the second refuses while
// the first (in real time: its erasure alone lasts 2 s) holds the folder.
TEST(E2eNoFalseSuccess, RunsInAFolderThatCannotBeReadAreKeptApart) {
    if (!can_run_unprivileged()) GTEST_SKIP() << "no " << kSetpriv;
    SimRun r;
    r.file("dwltgt.bin", pattern(40, 9));
    r.file("img.bin", pattern(3000));
    ASSERT_NO_FATAL_FAILURE(lay_streams(r, {"first.out", "first.err"}));
    close_folder(r, 0300);
    pid_t first = r.start(unprivileged({DWL_SIM_BINARY, "--realtime", "-BIN", "img.bin"}),
                          "first.out", "first.err");
    ASSERT_GT(first, 0);
    bool running = r.wait_for_text("first.out", "Flash Programmer Download");
    int second = r.exec(unprivileged({DWL_SIM_BINARY, "-BIN", "img.bin"}));
    int first_status = wait_exit(first);
    chmod(r.dir().c_str(), 0755);
    ASSERT_TRUE(running) << read_file(r.path("first.err"));
    EXPECT_EQ(second, 255);
    EXPECT_TRUE(has(r.stderr_text(), "dwl-sim: another run is using the folder " + r.dir()))
        << r.stderr_text();
    EXPECT_EQ(first_status, 0) << read_file(r.path("first.err"));
    EXPECT_EQ(r.exit_trc(), "0") << "the first run's result";
    const std::string trace = r.trace();
    EXPECT_EQ(trace.find("Download from"), trace.rfind("Download from")) << "one run traced";
}

// Where no lock can be had at all, the run refuses instead of going ahead
// unguarded.
TEST(E2eNoFalseSuccess, AFolderThatCannotBeLockedRefusesTheRun) {
    if (!can_run_unprivileged()) GTEST_SKIP() << "no " << kSetpriv;
    SimRun r;
    lay_ram_job(r);
    close_folder(r, 0100);
    int status = r.exec(unprivileged({DWL_SIM_BINARY, "-RAM", "ram.bin"}));
    chmod(r.dir().c_str(), 0755);
    EXPECT_EQ(status, 255);
    EXPECT_TRUE(has(r.stderr_text(),
                    "dwl-sim: the folder " + r.dir() + " cannot be taken for this run: "))
        << r.stderr_text();
    EXPECT_TRUE(has(r.stderr_text(), "nothing was done.")) << r.stderr_text();
    EXPECT_EQ(r.stdout_text(), "") << "nothing on the screen";
}

// A parameter job on a FIFO whose writer (this test) holds it open and
// never writes.
class SilentParameterPipe : public ::testing::Test {
protected:
    void SetUp() override {
        r.file("dwltgt.bin", pattern(40, 9));
        ASSERT_EQ(mkfifo(r.path("params").c_str(), 0600), 0);
        writer = open(r.path("params").c_str(), O_RDWR);
        ASSERT_GE(writer, 0);
        pid = r.start({DWL_SIM_BINARY, "--dump", "dump", "-e", "params"});
        ASSERT_GT(pid, 0);
    }
    void TearDown() override {
        if (writer >= 0) close(writer);
    }
    SimRun r;
    int writer = -1;
    pid_t pid = -1;
};

// Ctrl-C ends the wait, and the module, which got no parameters, fails
// with the reason.
TEST_F(SilentParameterPipe, CtrlCEndsTheWait) {
    r.wait_for_text("stdout.txt", "Speed       = 115200", 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, SIGINT);
    EXPECT_EQ(testsupport::wait_with_limit(pid, 8), 1);
    EXPECT_EQ(r.exit_trc(), "1");
    EXPECT_TRUE(has(r.stderr_text(),
                    "failed at eeprom: the parameter file params cannot be read: "
                    "the wait for the stream was ended with Ctrl-C"))
        << r.stderr_text();
}

// Without Ctrl-C, 10 seconds without a byte end it.
TEST_F(SilentParameterPipe, TenSilentSecondsEndTheWait) {
    EXPECT_EQ(testsupport::wait_with_limit(pid, 30), 1);
    EXPECT_EQ(r.exit_trc(), "1");
    EXPECT_TRUE(has(r.stderr_text(), "cannot be read: nothing came from the stream for 10 seconds"))
        << r.stderr_text();
}

// A stream longer than is read from one: the modules fail with the reason.
// The writing end is open before the program starts (a pipe found without
// a writer reads as empty), and the writer gives up once the program has
// ended, whatever it has read.
TEST(E2eNoFalseSuccess, AParameterStreamTooLongFailsTheModules) {
    SimRun r;
    r.file("dwltgt.bin", pattern(40, 9));
    ASSERT_EQ(mkfifo(r.path("params").c_str(), 0600), 0);
    int fd = open(r.path("params").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::atomic<bool> ended{false};
    std::thread writer([&] {
        std::string line = "WAntennaGain\n5\n";
        std::string bytes;
        while (bytes.size() <= (1u << 20)) bytes += line;
        size_t off = 0;
        while (off < bytes.size() && !ended) {
            ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
            if (n > 0) {
                off += static_cast<size_t>(n);
            } else if (n < 0 && errno == EAGAIN) {
                struct pollfd p = {fd, POLLOUT, 0};
                poll(&p, 1, 100);
            } else {
                break;
            }
        }
        close(fd);  // the end of the stream
    });
    EXPECT_EQ(r.run({"-e", "params"}), 1);
    ended = true;
    writer.join();
    EXPECT_TRUE(has(r.stderr_text(), "cannot be read: a stream holds more than 1 MiB"))
        << r.stderr_text();
}

}  // namespace
