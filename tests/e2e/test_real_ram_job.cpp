// A whole RAM job through the dwl program over a pseudo-terminal, against
// a small module peer: the boot code's side of a RAM job, which needs no
// CTS. At 2400 baud the peer takes the memory format byte and the 8-byte
// configuration record and answers 0x06; then, at the working speed, each
// program record (count n, n bytes, XOR check byte), answering 0x06 to
// each, until the end record 00 00, which it does not answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/sha256.h"
#include "tests/platform/linux/pty_pair.h"
#include "tests/support/child_process.h"
#include "tests/support/json_value.h"
#include "tests/support/scratch_dir.h"

namespace {

using testsupport::read_file;
using testsupport::TempDir;

struct PeerLog {
    std::vector<u8> memory_format;
    std::vector<u8> conf;
    speed_t conf_speed = B0;
    std::vector<u8> program;
    std::vector<speed_t> record_speeds;
    int records = 0;
    bool ended = false;
    std::string error;
};

void module_peer(const PtyPair& pty, PeerLog& log) {
    const int kWaitMs = 10000;
    auto answer = [&] {
        u8 ack = 0x06;
        if (write(pty.master(), &ack, 1) != 1) log.error = "cannot answer";
    };
    log.memory_format = pty.receive(1, kWaitMs);
    log.conf = pty.receive(8, kWaitMs);
    log.conf_speed = pty.out_speed();
    if (log.conf.size() != 8) {
        log.error = "no configuration record";
        return;
    }
    u8 check = 0;
    for (size_t i = 0; i < 7; ++i) check ^= log.conf[i];
    if (check != log.conf[7]) {
        log.error = "configuration record check byte";
        return;
    }
    answer();
    for (;;) {
        std::vector<u8> count = pty.receive(1, kWaitMs);
        if (count.empty()) {
            log.error = "no record";
            return;
        }
        u8 n = count[0];
        std::vector<u8> rest = pty.receive(n + 1u, kWaitMs);
        if (rest.size() != n + 1u) {
            log.error = "short record";
            return;
        }
        if (n == 0) {
            log.ended = rest[0] == 0;
            return;  // the end record is not answered
        }
        u8 x = n;
        for (size_t i = 0; i < n; ++i) x ^= rest[i];
        if (x != rest[n]) {
            log.error = "record check byte";
            return;
        }
        log.program.insert(log.program.end(), rest.begin(), rest.begin() + n);
        log.record_speeds.push_back(pty.out_speed());
        ++log.records;
        answer();
    }
}

struct Outcome {
    int status = -1;
    std::string err;
};

// Runs dwl in dir with DWL_PORTS set, while the peer serves the pty.
Outcome run_dwl(const TempDir& dir, std::vector<std::string> args, const std::string& ports,
                const PtyPair& pty, PeerLog& log) {
    std::thread peer(module_peer, std::cref(pty), std::ref(log));
    args.insert(args.begin(), DWL_BINARY);
    pid_t child =
        testsupport::start_in_dir(dir.path(), args, "out.txt", "err.txt", {{"DWL_PORTS", ports}});
    testsupport::ChildEnd end = testsupport::wait_child(child, 60);
    peer.join();
    Outcome o;
    o.status = end.how == testsupport::ChildEnd::How::Exited ? end.value : -1;
    o.err = read_file(dir.file("err.txt"));
    return o;
}

std::vector<u8> write_program(const TempDir& dir, size_t size) {
    std::vector<u8> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<u8>((i * 37 + 11) & 0xFF);
    std::ofstream(dir.file("prog.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
    return bytes;
}

TEST(RamJob, LoadsTheProgramOverARealLineAndEndsWithExitCodeZero) {
    TempDir dir;
    PtyPair pty;
    std::vector<u8> program = write_program(dir, 100);
    PeerLog log;
    Outcome o = run_dwl(dir, {"-RAM", "prog.bin"}, pty.slave_path(), pty, log);

    EXPECT_EQ("", log.error);
    EXPECT_EQ(std::vector<u8>{0x09}, log.memory_format);
    EXPECT_EQ((std::vector<u8>{0x06, 0x53, 0x07, 0x50, 0x00, 0x54, 0x01, 0x57}), log.conf);
    EXPECT_EQ(B2400, log.conf_speed);
    EXPECT_EQ(4, log.records);  // 32 + 32 + 32 + 4 bytes
    EXPECT_EQ(program, log.program);
    for (speed_t s : log.record_speeds) EXPECT_EQ(B115200, s);
    EXPECT_TRUE(log.ended);
    EXPECT_EQ(0, o.status) << o.err;
    EXPECT_EQ("0", read_file(dir.file("Exit.trc")));
    EXPECT_EQ(std::string::npos, o.err.find("left out")) << o.err;
}

TEST(RamJob, APortThatCannotBeOpenedFailsAndTheOtherModuleCompletes) {
    TempDir dir;
    PtyPair pty;
    std::vector<u8> program = write_program(dir, 40);
    std::string missing = dir.file("ttyUSB7");
    PeerLog log;
    Outcome o =
        run_dwl(dir, {"-C", "2", "-RAM", "prog.bin"}, pty.slave_path() + "," + missing, pty, log);

    EXPECT_EQ("", log.error);
    EXPECT_EQ(program, log.program);
    EXPECT_TRUE(log.ended);
    EXPECT_NE(
        std::string::npos,
        o.err.find("serial 2: " + missing +
                   " cannot be opened: No such file or directory; it is left out of this run."))
        << o.err;
    EXPECT_EQ(2, o.status);
    EXPECT_EQ("2", read_file(dir.file("Exit.trc")));
}

// The end of the run repeats, below the screen, what the ports reported at
// its start, and names each failed module with its reason and device.
TEST(RamJob, TheEndRepeatsThePortReportsAndNamesEachFailure) {
    TempDir dir;
    PtyPair pty;
    write_program(dir, 40);
    std::string missing = dir.file("ttyUSB7");
    PeerLog log;
    std::string report = dir.file("report.json");
    setenv("DWL_REPORT", report.c_str(), 1);  // the child takes this process's environment
    Outcome o =
        run_dwl(dir, {"-C", "2", "-RAM", "prog.bin"}, pty.slave_path() + "," + missing, pty, log);
    unsetenv("DWL_REPORT");

    const std::string reports = "serial 1: the driver of " + pty.slave_path() +
                                " does not report the modem lines: CTS "
                                "reads as off, so only a RAM job can run on it.\n"
                                "serial 2: " +
                                missing +
                                " cannot be opened: No such file or directory; it is left out of "
                                "this run.\n";
    EXPECT_EQ(2, o.status);
    EXPECT_EQ(reports + "dwl: what the ports reported during the run:\n" + reports +
                  "dwl: module 2 (port 0x2F8, no device) failed at conf: 255 received instead of "
                  "ACK serial = 2.\n",
              o.err);
    const std::string json = read_file(report);
    EXPECT_NE(json.find("\"device\": \"" + pty.slave_path() + "\""), std::string::npos) << json;
    // The device file of the port that ran, none for the one left out; a
    // pty has no name by position.
    testsupport::Json doc = testsupport::parsed(json);
    EXPECT_EQ(doc["modules"][0]["device_file"].text, pty.slave_path());
    EXPECT_TRUE(doc["modules"][0]["by_path"].is_null());
    EXPECT_TRUE(doc["modules"][1]["device_file"].is_null());
    // The program as the run read and sent it.
    const testsupport::Json& sent = doc["files"]["ram_program"];
    EXPECT_EQ(sent["bytes"].integer(), 40);
    EXPECT_EQ(sent["sha256"].text, platform::sha256_hex(read_file(dir.file("prog.bin"))));
    EXPECT_TRUE(doc["files"]["downloader"].is_null()) << "a RAM job sends no downloader";
}

}  // namespace
