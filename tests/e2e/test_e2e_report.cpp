// dwl-sim end to end: the report file named by DWL_REPORT. It is JSON that
// a strict reader takes, it holds every module of the run with what became
// of it, also after an abort, and it is written whole or not at all.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/sha256.h"
#include "tests/support/filled_pipe.h"
#include "tests/support/json_value.h"
#include "tests/support/sim_run.h"

using namespace e2e;
using testsupport::Json;
using testsupport::JsonReader;

namespace {

void flash_rig(SimRun& r, int modules, const std::string& scenario) {
    r.com_cnf(modules);
    r.file("dwltgt.bin", pattern(40, 9));
    r.file("img.bin", pattern(2000, 3));
    r.scenario(scenario);
    r.env("DWL_REPORT", "report.json");
}

TEST(E2eReport, ANormalEndHoldsEveryModule) {
    SimRun r;
    flash_rig(r, 3, "module 2\nfault binary 2 silent\nmodule 3\nflash-type 2\n");
    std::vector<std::string> args = {"-C", "3", "-BIN", "img.bin"};
    ASSERT_EQ(r.run(args), 2);
    Json doc = report_of(r);
    EXPECT_EQ(doc["report_version"].integer(), 2);
    EXPECT_EQ(doc["program"].text, "dwl-sim");
    EXPECT_FALSE(doc["program_version"].text.empty());
    EXPECT_EQ(doc["started"].text.size(), strlen("2026-01-01T00:00:00Z")) << doc["started"].text;
    ASSERT_EQ(doc["command_line"].items.size(), 5u);
    for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(doc["command_line"][i + 1].text, args[i]);
    EXPECT_EQ(doc["end"].text, "normal");
    EXPECT_EQ(doc["failure_mask"].integer(), 2);
    EXPECT_EQ(doc["exit_status"].integer(), 2);
    std::string screen = r.screen();
    EXPECT_NE(screen.find("End of download : " + std::to_string(doc["elapsed_seconds"].integer()) +
                          " secondes."),
              std::string::npos)
        << screen;
    EXPECT_EQ(doc["job"]["kind"].text, "flash");
    EXPECT_EQ(doc["job"]["image"].text, "img.bin");
    EXPECT_EQ(doc["job"]["speed"].integer(), 115200);
    EXPECT_EQ(doc["image"]["bytes"].integer(), 2000);
    EXPECT_EQ(doc["image"]["cut"].boolean, false);
    EXPECT_TRUE(doc["parameters"].is_null());

    const Json& modules = doc["modules"];
    ASSERT_EQ(modules.items.size(), 3u);
    struct Expected {
        const char* address;
        const char* result;
        const char* stage;
        long long image_bytes;
        const char* flash_type;
    };
    const Expected expected[] = {
        {"0x100", "ok", "checksum", 2000, "AMD 29LV800B"},
        {"0x108", "failed", "binary", 128, "AMD 29LV800B"},
        {"0x110", "ok", "checksum", 2000, "AMD 29LV400B"},
    };
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k + 1);
        const Json& m = modules[static_cast<size_t>(k)];
        EXPECT_EQ(m["port"].integer(), k + 1);
        EXPECT_EQ(m["address"].text, expected[k].address);
        EXPECT_EQ(m["device"].text, "simulated module " + std::to_string(k + 1));
        EXPECT_EQ(m["result"].text, expected[k].result);
        EXPECT_EQ(m["stage_reached"].text, expected[k].stage);
        EXPECT_EQ(m["image_bytes"].integer(), expected[k].image_bytes);
        EXPECT_EQ(m["flash"]["type"].text, expected[k].flash_type);
        EXPECT_EQ(m["parameters_sent"].integer(), 0);
    }
    EXPECT_EQ(modules[2]["flash"]["size_kb"].integer(), 512);
    EXPECT_TRUE(modules[2]["flash"]["too_small"].boolean) << "below the first chip's 1024 k";
    EXPECT_TRUE(modules[0]["failure"].is_null());
    const Json& failure = modules[1]["failure"];
    EXPECT_EQ(failure["stage"].text, "binary");
    EXPECT_EQ(failure["record"].integer(), 2);
    EXPECT_EQ(failure["message"].text, "Time out while waiting Ack serial = 2.");

    for (const std::string& name : testsupport::names_in(r.dir()))
        EXPECT_EQ(name.find("report.json."), std::string::npos) << "temporary file left: " << name;
}

// Where the guide's example and a real report differ in shape: a member
// one has and the other not, or a value of another kind (null aside).
void shape_differences(const Json& guide, const Json& real, const std::string& at,
                       std::vector<std::string>* out) {
    if (guide.is_null() || real.is_null()) return;
    if (guide.kind != real.kind) return out->push_back(at + ": another kind of value");
    if (guide.kind == Json::Array)
        for (size_t i = 0; i < guide.items.size() && i < real.items.size(); ++i)
            shape_differences(guide.items[i], real.items[i], at + "[" + std::to_string(i) + "]",
                              out);
    if (guide.kind != Json::Object) return;
    for (const auto& m : guide.members)
        if (!real.has(m.first)) out->push_back(at + "." + m.first + ": not in a real report");
    for (const auto& m : real.members) {
        if (!guide.has(m.first))
            out->push_back(at + "." + m.first + ": not in the guide");
        else
            shape_differences(guide[m.first], m.second, at + "." + m.first, out);
    }
}

// The report guide's example is a report of this program: its members are a
// real report's, and its version is the one the program prints.
TEST(E2eReport, TheGuidesExampleHasARealReportsMembersAndVersion) {
    std::string guide = read_file(DWL_SOURCE_DIR "/docs/report.md");
    size_t begin = guide.find("```json\n", guide.find("example"));
    ASSERT_NE(begin, std::string::npos) << "no example in docs/report.md";
    begin += strlen("```json\n");
    size_t end = guide.find("\n```", begin);
    ASSERT_NE(end, std::string::npos);
    Json example;
    std::string error;
    ASSERT_TRUE(JsonReader::parse(guide.substr(begin, end - begin), &example, &error)) << error;

    // The example's job: a flash job on two modules, the second failed.
    SimRun r;
    flash_rig(r, 2, "module 2\nfault binary 2 silent\n");
    ASSERT_EQ(r.run({"-C", "2", "-BIN", "img.bin"}), 2);
    Json real = report_of(r);
    std::vector<std::string> differences;
    shape_differences(example, real, "report", &differences);
    EXPECT_TRUE(differences.empty()) << ::testing::PrintToString(differences);
    EXPECT_EQ(real["program_version"].text, DWL_VERSION);
    EXPECT_EQ(example["program_version"].text, DWL_VERSION);
}

// What a factory keeps of a run: each file's length and SHA-256 as the run
// read it, the host and station, the program's version, start and end with
// their time zone, and the ports' device names.
struct KeptJob {
    const char* name;
    std::vector<std::string> args;
    // The files the job reads, as the report names them (the rest are null).
    std::vector<std::pair<const char*, const char*>> files;  // report key, file name
};

class ReportKeeps : public ::testing::TestWithParam<KeptJob> {};

void PrintTo(const KeptJob& j, std::ostream* os) { *os << j.name; }

TEST_P(ReportKeeps, TheFilesAsReadTheStationTheTimesAndThePorts) {
    const KeptJob& job = GetParam();
    SimRun r;
    r.com_cnf(2);
    r.file("dwltgt.bin", pattern(70, 9));
    r.file("img.bin", pattern(3000, 3));
    r.file("prog.bin", pattern(90, 5));
    r.file("W.EEP", "WAntennaGain\n5\n");
    r.env("DWL_REPORT", "report.json");
    r.env("DWL_STATION", "line 3, position \"A\"");
    r.env("TZ", "UTC-2");  // two hours ahead of UTC, no summer time
    std::vector<std::string> args = {"-C", "2"};
    args.insert(args.end(), job.args.begin(), job.args.end());
    ASSERT_EQ(r.run(args), 0) << r.stderr_text();
    Json doc = report_of(r);

    const char* keys[] = {"image", "downloader", "ram_program", "parameter_file"};
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        const Json& f = doc["files"][key];
        const char* file = nullptr;
        for (const auto& named : job.files)
            if (std::string(named.first) == key) file = named.second;
        if (!file) {
            EXPECT_TRUE(f.is_null());
            continue;
        }
        const std::string bytes = read_file(r.path(file));
        EXPECT_EQ(f["bytes"].integer(), static_cast<long long>(bytes.size()));
        EXPECT_EQ(f["sha256"].text, platform::sha256_hex(bytes));
    }

    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(doc["host"].text, host);
    EXPECT_EQ(doc["station"].text, "line 3, position \"A\"");
    EXPECT_EQ(doc["program_version"].text, DWL_VERSION);
    // UTC and the local time of the same moment, with its offset.
    const std::string started = doc["started"].text, ended = doc["ended"].text;
    ASSERT_EQ(started.size(), strlen("2026-01-01T00:00:00Z")) << started;
    ASSERT_EQ(ended.size(), started.size()) << ended;
    EXPECT_LE(started, ended);
    const std::string local = doc["started_local"].text;
    ASSERT_EQ(local.size(), strlen("2026-01-01T02:00:00+02:00")) << local;
    EXPECT_EQ(local.substr(19), "+02:00");
    EXPECT_EQ((std::stoi(started.substr(11, 2)) + 2) % 24, std::stoi(local.substr(11, 2)));
    EXPECT_EQ(local.substr(13, 6), started.substr(13, 6));
    EXPECT_EQ(doc["ended_local"].text.substr(19), "+02:00");
    // dwl-sim's ports have no device file.
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_TRUE(doc["modules"][k].has("device_file"));
        EXPECT_TRUE(doc["modules"][k]["device_file"].is_null());
        EXPECT_TRUE(doc["modules"][k]["by_path"].is_null());
    }
}

INSTANTIATE_TEST_SUITE_P(
    E2eReport, ReportKeeps,
    ::testing::Values(
        KeptJob{"flash and parameters",
                {"-BIN", "img.bin", "-e", "W.EEP"},
                {{"image", "img.bin"}, {"downloader", "dwltgt.bin"}, {"parameter_file", "W.EEP"}}},
        KeptJob{"RAM program", {"-RAM", "prog.bin"}, {{"ram_program", "prog.bin"}}}));

TEST(E2eReport, WithoutAStationTheStationIsNull) {
    SimRun r;
    flash_rig(r, 1, "");
    ASSERT_EQ(r.run({"-BIN", "img.bin"}), 0);
    Json doc = report_of(r);
    ASSERT_TRUE(doc.has("station"));
    EXPECT_TRUE(doc["station"].is_null());
}

// The digest is of the bytes the run read, once: a parameter file on a pipe
// can be read only once, and its digest is still that of what it held.
TEST(E2eReport, TheDigestIsOfTheBytesAsReadOnce) {
    const std::string params = "WAntennaGain\n5\n";
    testsupport::FilledPipe pipe(params);
    SimRun r;
    r.com_cnf(1);
    r.file("dwltgt.bin", pattern(40, 9));
    r.env("DWL_REPORT", "report.json");
    ASSERT_EQ(r.run({"-e", pipe.path()}), 0) << r.stderr_text();
    Json doc = report_of(r);
    EXPECT_EQ(doc["modules"][0]["parameters_sent"].integer(), 1);
    EXPECT_EQ(doc["files"]["parameter_file"]["bytes"].integer(),
              static_cast<long long>(params.size()));
    EXPECT_EQ(doc["files"]["parameter_file"]["sha256"].text, platform::sha256_hex(params));
}

TEST(E2eReport, AnAbortIsMarkedAndKeepsEveryModule) {
    SimRun r;
    flash_rig(r, 2,
              "module 1\nfault downloader 1 answer 16\nmodule all\n"
              "esc after binary 3\n");
    ASSERT_EQ(r.run({"-C", "2", "-BIN", "img.bin"}), 0);
    EXPECT_FALSE(r.has_exit_trc()) << "an abort writes no Exit.trc";
    EXPECT_EQ(r.stderr_text(),
              "dwl-sim: the run was aborted by the operator (Esc or Ctrl-C) at stage binary, "
              "record 3: nothing more was sent, no Exit.trc was written, exit status 0\n")
        << "the abort's word alone: the summary belongs to the normal end";
    Json doc = report_of(r);
    EXPECT_EQ(doc["end"].text, "aborted");
    EXPECT_EQ(doc["exit_status"].integer(), 0);
    // The Esc came while the answers to the third record were awaited: the
    // link drops the modules it was waiting for, the mask says so.
    EXPECT_EQ(doc["failure_mask"].integer(), 3);
    ASSERT_EQ(doc["modules"].items.size(), 2u);
    EXPECT_EQ(doc["modules"][0]["result"].text, "failed");
    EXPECT_EQ(doc["modules"][0]["stage_reached"].text, "downloader");
    EXPECT_EQ(doc["modules"][1]["result"].text, "aborted");
    EXPECT_EQ(doc["modules"][1]["failure"]["record"].integer(), 3);
    EXPECT_EQ(doc["modules"][1]["image_bytes"].integer(), 256);
    EXPECT_EQ(doc["modules"][1]["stage_reached"].text, "binary");
    EXPECT_TRUE(doc["image"].is_null()) << "the transfer did not run to its end";
}

TEST(E2eReport, AParameterJobCountsWhatEachModuleTook) {
    SimRun r;
    r.com_cnf(2);
    r.file("dwltgt.bin", pattern(40, 9));
    r.file("W.EEP",
           "WPARAM_A 12 4 3\n0x01 0x02 %u8\n513 %u16\n\n"
           "WPARAM_B 100 6 2\n70000 %p16 %u32\n"
           "WPARAM_C 200 8 1\nModem A %ascii\n"
           "WAntennaGain\n5\n"
           "RTaOffset\n");
    r.scenario("module 2\nfault eeprom 3 silent\n");
    r.env("DWL_REPORT", "report.json");
    ASSERT_EQ(r.run({"-C", "2", "-e", "W.EEP"}), 2);
    Json doc = report_of(r);
    EXPECT_EQ(doc["job"]["kind"].text, "parameters");
    // The counts of the reports in the trace.
    auto count = [](const std::string& text, const std::string& word) {
        long long n = 0;
        for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(doc["parameters"]["warnings"].integer(), 2);
    EXPECT_EQ(doc["parameters"]["warnings"].integer(), count(r.trace(), "WARNING"));
    EXPECT_EQ(doc["parameters"]["errors"].integer(), count(r.trace(), "ERROR"));
    EXPECT_EQ(doc["modules"][0]["parameters_sent"].integer(), 5);
    EXPECT_EQ(doc["modules"][1]["parameters_sent"].integer(), 2);
    EXPECT_EQ(doc["modules"][1]["failure"]["stage"].text, "eeprom");
    EXPECT_EQ(doc["modules"][1]["failure"]["record"].integer(), 3);
}

// File names are bytes: quotes, backslashes, control bytes and bytes that
// are not UTF-8 (a DOS code page) still give valid JSON, and each name reads
// back as what it was, a byte that is not UTF-8 as its Latin-1 character.
TEST(E2eReport, AnyBytesInANameGiveValidJson) {
    // (A backslash would be a folder separator in a DOS name.)
    const std::string name = std::string("a\"b\x01\t\x7F\xE9\xC3.bin");
    const std::string read_back = "a\"b\x01\t\x7F\xC3\xA9\xC3\x83.bin";  // é, Ã
    SimRun r;
    flash_rig(r, 1, "");
    r.file(name, pattern(300));
    ASSERT_EQ(r.run({"-BIN", name}), 0);
    Json doc = report_of(r);
    EXPECT_EQ(doc["job"]["image"].text, read_back);
    EXPECT_EQ(doc["command_line"][2].text, read_back);
}

TEST(E2eReport, AReportThatCannotBeWrittenIsSaidAndChangesNothingElse) {
    SimRun r;
    flash_rig(r, 1, "");
    r.env("DWL_REPORT", "no/such/folder/report.json");
    ASSERT_EQ(r.run({"-BIN", "img.bin"}), 0);
    EXPECT_EQ(r.exit_trc(), "0");
    EXPECT_NE(r.stderr_text().find("dwl-sim: the report no/such/folder/report.json cannot be "
                                   "written: "),
              std::string::npos)
        << r.stderr_text();
}

}  // namespace

namespace {

bool have_sqlite3() { return system("command -v sqlite3 >/dev/null 2>&1") == 0; }

// The guide's SQLite example, run as it stands on a folder of real reports:
// it loads every report once (a second load adds nothing) and its query
// counts the modules of each result for each image.
TEST(E2eReport, TheGuidesSqliteExampleLoadsAFolderOfReports) {
    if (!have_sqlite3())
        GTEST_SKIP() << "sqlite3 is not installed (scripts/install-deps.sh installs it): the "
                        "guide's database example is not run";
    std::string guide = read_file(DWL_SOURCE_DIR "/docs/report.md");
    size_t section = guide.find("### A folder of reports in SQLite");
    ASSERT_NE(section, std::string::npos);
    size_t begin = guide.find("```sh\n", section);
    ASSERT_NE(begin, std::string::npos);
    begin += strlen("```sh\n");
    const std::string example = guide.substr(begin, guide.find("\n```", begin) - begin);

    // Three runs of one image into reports/: two good, one with module 2 failed.
    SimRun r;
    r.com_cnf(2);
    r.file("dwltgt.bin", pattern(40, 9));
    r.file("img.bin", pattern(2000, 3));
    mkdir(r.path("reports").c_str(), 0755);
    const char* scenarios[] = {"", "module 2\nfault binary 2 silent\n", ""};
    for (int i = 0; i < 3; ++i) {
        r.scenario(scenarios[i]);
        r.env("DWL_REPORT", "reports/run" + std::to_string(i) + ".json");
        r.run({"-C", "2", "-BIN", "img.bin"});
    }
    r.file("reports/notes.txt", "not a report\n");
    r.file("example.sh", example + "\n");
    const std::string image = platform::sha256_hex(pattern(2000, 3));
    const std::string expected = image + " failed 1\n" + image + " ok 5\n";
    for (int load = 1; load <= 2; ++load) {
        SCOPED_TRACE("load " + std::to_string(load));
        ASSERT_EQ(r.exec({"/bin/sh", "example.sh"}), 0) << r.stderr_text();
        EXPECT_EQ(r.stdout_text(), expected) << r.stderr_text();
    }
}

}  // namespace
