// dwl-sim end to end: a run that a signal ends leaves no file that reads as
// a result it did not have. From its start its report says the run is under
// way (the previous run's is gone); a fatal signal writes a report that says
// so, and a line in the trace; the dump is the previous one or a whole new
// one; a run that ends before its job begins leaves no report. The last
// test kills many 16-module runs at random moments and checks every file.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "tests/support/json_value.h"
#include "tests/support/sim_run.h"

using namespace e2e;
using testsupport::Json;
using testsupport::JsonReader;
using testsupport::names_in;

namespace {

// A previous run's report, as a successful run of version 1 left it.
const char kPreviousReport[] =
    "{\"report_version\": 1, \"program\": \"dwl-sim\", \"started\": \"2000-01-01T00:00:00Z\", "
    "\"end\": \"normal\", \"failure_mask\": 0, \"exit_status\": 0, \"modules\": []}\n";

bool parses(const std::string& text, Json* doc) {
    std::string error;
    return JsonReader::parse(text, doc, &error);
}

// Names in dir that a run leaves only while it writes (temporary files and
// folders, all hidden).
std::vector<std::string> hidden_names(const std::string& dir) {
    std::vector<std::string> out;
    for (const std::string& n : names_in(dir))
        if (!n.empty() && n[0] == '.') out.push_back(n);
    return out;
}

std::vector<std::string> sorted_names_in(const std::string& dir) {
    std::vector<std::string> names = names_in(dir);
    std::sort(names.begin(), names.end());
    return names;
}

struct KillCase {
    int sig;
    const char* name;
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class KilledReport : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledReport, SaysTheRunIsUnderWayThenThatTheSignalEndedIt) {
    const KillCase& c = GetParam();
    SimRun r;
    r.com_cnf(2);
    r.file("dwltgt.bin", pattern(40, 9));
    r.file("img.bin", pattern(3000));
    r.file("report.json", kPreviousReport);
    r.env("DWL_REPORT", "report.json");
    // In real time the erasure lasts 2 s: the run is killed in it.
    pid_t pid = r.start({DWL_SIM_BINARY, "--realtime", "-C", "2", "-BIN", "img.bin"});
    ASSERT_GT(pid, 0);
    bool shown = r.wait_for_text("stdout.txt", "Wait flash erasure");
    Json under_way;
    bool read = parses(read_file(r.path("report.json")), &under_way);
    kill(pid, c.sig);
    EXPECT_EQ(wait_exit(pid), 128 + c.sig) << "ended by the signal";
    ASSERT_TRUE(shown) << r.stdout_text();

    ASSERT_TRUE(read) << read_file(r.path("report.json"));
    EXPECT_EQ(under_way["end"].text, "running");
    EXPECT_TRUE(under_way["failure_mask"].is_null()) << "no mask reads as a result";
    EXPECT_TRUE(under_way["exit_status"].is_null());

    Json doc = report_of(r);
    EXPECT_EQ(doc["report_version"].integer(), 2);
    EXPECT_EQ(doc["end"].text, "killed");
    EXPECT_EQ(doc["signal"].text, c.name);
    EXPECT_TRUE(doc["failure_mask"].is_null());
    EXPECT_TRUE(doc["exit_status"].is_null());
    EXPECT_EQ(doc["job"]["kind"].text, "flash");
    EXPECT_EQ(doc["files"]["downloader"]["bytes"].integer(), 40) << "read before the signal";
    ASSERT_EQ(doc["modules"].items.size(), 2u);
    // The stage as it stood at the kill: the FLASH type, or the erasure
    // that follows it at once.
    for (const Json& m : doc["modules"].items) {
        EXPECT_EQ(m["result"].text, "killed");
        const std::string stage = m["stage_reached"].text;
        EXPECT_TRUE(stage == "flash-type" || stage == "erase") << stage;
    }
    EXPECT_FALSE(r.has_exit_trc());
    const std::string trace = r.trace();
    const std::string last = std::string("Ended by ") + c.name +
                             " before the end of the download: no Exit.trc.\n";
    ASSERT_GE(trace.size(), last.size());
    EXPECT_EQ(trace.substr(trace.size() - last.size()), last) << trace;
    EXPECT_EQ(hidden_names(r.dir()), std::vector<std::string>{}) << "no temporary file left";
}

INSTANTIATE_TEST_SUITE_P(E2eKilledRun, KilledReport,
                         ::testing::Values(KillCase{SIGTERM, "SIGTERM"}, KillCase{SIGHUP, "SIGHUP"},
                                           KillCase{SIGQUIT, "SIGQUIT"}));

// A run that ends before its job begins has no result: the report under
// way is removed, and the previous run's is not left to be read as this one's.
struct NotRunCase {
    const char* name;
    const char* com_cnf;
    std::vector<std::string> args;
};

class NotRun : public ::testing::TestWithParam<NotRunCase> {};

void PrintTo(const NotRunCase& c, std::ostream* os) { *os << c.name; }

TEST_P(NotRun, LeavesNoReport) {
    const NotRunCase& c = GetParam();
    SimRun r;
    r.file("COM.CNF", c.com_cnf);
    r.file("dwltgt.bin", pattern(40, 9));
    r.file("report.json", kPreviousReport);
    r.env("DWL_REPORT", "report.json");
    ASSERT_EQ(r.run(c.args), 0) << r.stderr_text();
    EXPECT_FALSE(file_exists(r.path("report.json"))) << read_file(r.path("report.json"));
    EXPECT_FALSE(r.has_exit_trc());
    EXPECT_EQ(hidden_names(r.dir()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    E2eKilledRun, NotRun,
    ::testing::Values(NotRunCase{"an image that is missing", "100\n", {"-BIN", "none.bin"}},
                      NotRunCase{"ports whose registers overlap", "100\n104\n",
                                 {"-C", "2", "-BIN", "dwltgt.bin"}}));

// A flash job of a 300-byte image on n modules.
void small_flash_job(SimRun& r, int modules) {
    r.com_cnf(modules);
    r.file("dwltgt.bin", pattern(40, 9));
    r.file("img.bin", pattern(300));
    mkdir(r.path("dump").c_str(), 0755);
}

// The dump replaces the previous one as a whole: no file of the previous
// dump is left beside the new one.
TEST(E2eKilledRun, ADumpReplacesThePreviousOneWhole) {
    SimRun r;
    small_flash_job(r, 2);
    for (int n = 1; n <= 4; ++n)
        for (const char* ext : {".log", ".flash", ".eeprom"})
            r.file("dump/module" + std::to_string(n) + ext, "previous dump\n");
    r.file("dump/screen.txt", "previous dump\n");
    ASSERT_EQ(r.run({"-C", "2", "-BIN", "img.bin"}), 0);
    EXPECT_EQ(sorted_names_in(r.path("dump")),
              (std::vector<std::string>{"module1.eeprom", "module1.flash", "module1.log",
                                        "module2.eeprom", "module2.flash", "module2.log",
                                        "screen.txt"}));
    EXPECT_NE(r.screen().find("End of download"), std::string::npos) << r.screen();
    EXPECT_EQ(r.flash(2), flash_with(pattern(300), 300));
    EXPECT_EQ(hidden_names(r.dir()), std::vector<std::string>{});
}

// A folder that holds other files than a dump's is not replaced: they are
// somebody's, and the dump says why it was not written.
TEST(E2eKilledRun, ADumpIntoAFolderOfOtherFilesIsRefusedAndTouchesNothing) {
    SimRun r;
    small_flash_job(r, 1);
    r.file("dump/notes.txt", "mine\n");
    r.file("dump/module1.log", "previous dump\n");
    ASSERT_EQ(r.run({"-BIN", "img.bin"}), 0);
    EXPECT_EQ(r.exit_trc(), "0") << "the run itself is not changed";
    EXPECT_NE(r.stderr_text().find("dwl-sim: dump dump: holds notes.txt, which no dump writes"),
              std::string::npos)
        << r.stderr_text();
    EXPECT_EQ(sorted_names_in(r.path("dump")),
              (std::vector<std::string>{"module1.log", "notes.txt"}));
    EXPECT_EQ(read_file(r.path("dump/module1.log")), "previous dump\n");
    EXPECT_EQ(hidden_names(r.dir()), std::vector<std::string>{});
}

// ---- random kills ----

constexpr int kModules = 16;
constexpr int kKills = 200;
constexpr int kAtOnce = 8;
const int kSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGKILL};

// The previous run's files in a trial's folder: its report, its Exit.trc,
// its dump (small files of known bytes).
void lay_previous_run(const SimRun& r) {
    r.file("report.json", kPreviousReport);
    r.file("Exit.trc", "0");
    mkdir(r.path("dump").c_str(), 0755);
    r.file("dump/screen.txt", "previous screen\n");
    for (int n = 1; n <= kModules; ++n)
        for (const char* ext : {".log", ".flash", ".eeprom"})
            r.file("dump/module" + std::to_string(n) + ext, "previous " + std::to_string(n) + "\n");
}

bool is_previous_dump(const SimRun& r) {
    if (names_in(r.path("dump")).size() != 1 + 3 * kModules) return false;
    if (read_file(r.path("dump/screen.txt")) != "previous screen\n") return false;
    for (int n = 1; n <= kModules; ++n)
        for (const char* ext : {".log", ".flash", ".eeprom"})
            if (read_file(r.path("dump/module" + std::to_string(n) + ext)) !=
                "previous " + std::to_string(n) + "\n")
                return false;
    return true;
}

// Why the new dump is not whole, or "".
std::string new_dump_fault(const SimRun& r) {
    if (names_in(r.path("dump")).size() != 1 + 3 * kModules) return "not every file is there";
    const std::string screen = r.screen();
    if (screen.empty() || screen.back() != '\n') return "screen.txt cut";
    for (int n = 1; n <= kModules; ++n) {
        std::string log = r.log_text(n);
        // (A module that got no byte has an empty log.)
        if (!log.empty() && log.back() != '\n') return "module" + std::to_string(n) + ".log cut";
        if (r.flash(n).size() != 512 * 1024) return "module" + std::to_string(n) + ".flash cut";
        if (r.eeprom(n).size() != 4096) return "module" + std::to_string(n) + ".eeprom cut";
    }
    return "";
}

struct Trial {
    std::unique_ptr<SimRun> run;
    int sig = 0;
    std::chrono::microseconds delay{0};
    pid_t pid = -1;
    int status = -1;
};

// What is wrong with what a killed trial left, or "".
std::string trial_fault(const Trial& t) {
    const SimRun& r = *t.run;
    const std::string report = read_file(r.path("report.json"));
    const bool exit_file = r.has_exit_trc();
    const std::string exit_text = exit_file ? r.exit_trc() : "";
    const bool traced = file_exists(r.path("dwl.trc"));
    const bool catchable = t.sig != SIGKILL;
    if (report == kPreviousReport) {
        // Only a run that had not begun: the previous Exit.trc is still
        // there and nothing was traced.
        if (!exit_file || exit_text != "0" || traced)
            return "the previous run's report is left once this run had begun";
    } else {
        Json doc;
        if (!parses(report, &doc)) return "the report is not whole JSON: " + report;
        if (doc["report_version"].integer() != 2) return "not this run's report: " + report;
        const std::string end = doc["end"].text;
        if (end == "running" && catchable)
            return "a signal that can be caught left the report under way";
        if (end == "killed" && doc["signal"].text.empty()) return "a killed report without signal";
        if (end == "normal" && (!exit_file || exit_text != "0"))
            return "a normal end without its Exit.trc";
        if (end != "running" && end != "killed" && end != "normal" && end != "aborted")
            return "the report ends as " + end;
    }
    if (exit_file && exit_text != "0") return "Exit.trc is not whole: " + exit_text;
    const std::string trace = r.trace();
    if (!trace.empty() && trace.back() != '\n') return "dwl.trc ends mid-line";
    if (file_exists(r.path("dump")) && !is_previous_dump(r)) {
        std::string fault = new_dump_fault(r);
        if (!fault.empty()) return "the dump is neither the previous one nor whole: " + fault;
    }
    if (catchable && !hidden_names(r.dir()).empty())
        return "a temporary file is left: " + hidden_names(r.dir()).front();
    return "";
}

// Every run killed at a random moment of its life (from before the program
// starts to after its dump), by a signal it can catch or by SIGKILL, leaves
// each file whole or absent, and no report ever shows a previous run's
// result. The moments are spread over the length of an unkilled run; the
// verdict does not depend on when each kill lands.
TEST(E2eKilledRun, RandomKillsLeaveEveryFileWholeOrAbsent) {
    const std::vector<std::string> args = {
        DWL_SIM_BINARY, "--dump", "dump",   "--scenario", "scenario.txt", "-C",
        std::to_string(kModules), "-BIN", "img.bin"};
    auto new_trial = [&]() {
        auto r = std::make_unique<SimRun>();
        r->com_cnf(kModules);
        r->file("dwltgt.bin", pattern(40, 9));
        r->file("img.bin", pattern(2000, 3));
        r->file("scenario.txt", "module all\nflash-type 2\n");  // 512 KiB chips: a short dump
        r->env("DWL_REPORT", "report.json");
        lay_previous_run(*r);
        return r;
    };
    // Unkilled runs: how long a run lasts (the shortest of three, the first
    // one's cold start aside), and that one passes the checks.
    std::chrono::microseconds length = std::chrono::seconds(60);
    for (int i = 0; i < 3; ++i) {
        auto calibration = new_trial();
        auto begin = std::chrono::steady_clock::now();
        ASSERT_EQ(calibration->exec(args), 0) << calibration->stderr_text();
        length = std::min(length, std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now() - begin));
        ASSERT_EQ(new_dump_fault(*calibration), "");
        ASSERT_EQ(report_of(*calibration)["end"].text, "normal");
        ASSERT_EQ(hidden_names(calibration->dir()), std::vector<std::string>{});
    }

    std::random_device seed_source;
    const unsigned seed = seed_source();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> moment(0, length.count() * 3 / 2);
    std::uniform_int_distribution<size_t> which(0, sizeof kSignals / sizeof kSignals[0] - 1);
    int faults = 0, killed_in_run = 0;
    for (int first = 0; first < kKills; first += kAtOnce) {
        std::vector<Trial> trials(kAtOnce);
        for (Trial& t : trials) {
            t.run = new_trial();
            t.sig = kSignals[which(random)];
            t.delay = std::chrono::microseconds(moment(random));
        }
        auto start = std::chrono::steady_clock::now();
        for (Trial& t : trials) t.pid = t.run->start(args);
        // The kills in the order of their moments.
        std::vector<Trial*> order;
        for (Trial& t : trials) order.push_back(&t);
        std::sort(order.begin(), order.end(),
                  [](const Trial* a, const Trial* b) { return a->delay < b->delay; });
        for (Trial* t : order) {
            std::this_thread::sleep_until(start + t->delay);
            if (t->pid > 0) kill(t->pid, t->sig);
        }
        for (Trial& t : trials) {
            t.status = wait_exit(t.pid);
            if (t.status == 128 + t.sig) ++killed_in_run;
            std::string fault = trial_fault(t);
            if (!fault.empty() && ++faults <= 5)
                ADD_FAILURE() << strsignal(t.sig) << " after " << t.delay.count()
                              << " us (status " << t.status << "): " << fault;
        }
    }
    EXPECT_EQ(faults, 0);
    // Many kills must land before the end of the run, or the test shows little.
    EXPECT_GT(killed_in_run, kKills / 8) << "of " << kKills;
}

}  // namespace
