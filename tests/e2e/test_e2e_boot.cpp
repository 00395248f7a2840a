// dwl-sim end to end: what the module receives up to the start record —
// the format byte and configuration record, the downloader records, the
// start record with the run's options and its random bytes.
#include <sys/stat.h>

#include <ctime>

#include "tests/support/sim_run.h"

using namespace e2e;

namespace {

// Gives a braced list a type, which EXPECT_EQ cannot deduce from bare braces.
std::vector<unsigned> u(std::initializer_list<unsigned> v) { return v; }

struct ConfRecordCase {
    std::vector<std::string> args;
    unsigned format;
    std::vector<unsigned> conf;
    unsigned long working;
};
// The third conf byte follows the speed: 0x00 for 1200, 0x07 for 115200, 0x08 for 230400. The last
// byte is the XOR of the seven before it, so it changes too: 0x57 becomes 0x50 or 0x58. With -M
// 1234 only the format byte differs.
const ConfRecordCase kConfRecordRows[] = {
    {{}, 0x09, u({0x06, 0x53, 0x07, 0x50, 0x00, 0x54, 0x01, 0x57}), 115200},
    {{"-M", "1234"}, 0x34, u({0x06, 0x53, 0x07, 0x50, 0x00, 0x54, 0x01, 0x57}), 115200},
    {{"-r", "1200"}, 0x09, u({0x06, 0x53, 0x00, 0x50, 0x00, 0x54, 0x01, 0x50}), 1200},
    {{"-r", "230400"}, 0x09, u({0x06, 0x53, 0x08, 0x50, 0x00, 0x54, 0x01, 0x58}), 230400},
};

// Relies on each row having either no arguments or at least two.
void PrintTo(const ConfRecordCase& c, std::ostream* os) {
    *os << (c.args.empty() ? "default" : c.args[0] + " " + c.args[1]);
}

class ConfRecord : public ::testing::TestWithParam<ConfRecordCase> {};

TEST_P(ConfRecord, FormatByteAndConfigurationRecord) {
    const ConfRecordCase& c = GetParam();
    SimRun r;
    r.file("prog.bin", pattern(40));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-RAM", "prog.bin"});
    ASSERT_EQ(r.run(args), 0) << r.screen();
    auto lines = r.log(1);
    // Stops here if lines are missing, since the checks below index into the log.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0].stage, "format");
    EXPECT_EQ(lines[0].baud, 2400u);
    EXPECT_EQ(lines[0].bytes, u({c.format}));
    EXPECT_EQ(lines[1].stage, "conf");
    EXPECT_EQ(lines[1].baud, 2400u);
    EXPECT_EQ(lines[1].bytes, c.conf);
    EXPECT_EQ(lines[2].stage, "answer");
    auto records = r.log(1, "downloader");
    ASSERT_FALSE(records.empty());
    // The format byte and conf record came at 2400 baud; the chosen speed must be in force from
    // the first downloader record on.
    EXPECT_EQ(records[0].baud, c.working);
}

INSTANTIATE_TEST_SUITE_P(E2eBoot, ConfRecord, ::testing::ValuesIn(kConfRecordRows));

struct DownloaderRecordsCase {
    size_t size;
    std::vector<size_t> records;
};
// Covers a remainder (33 = 32 + 1), an exact multiple, which must not add an empty record, and a
// program shorter than one record.
const DownloaderRecordsCase kDownloaderRecordsRows[] = {{33, {32, 1}}, {64, {32, 32}}, {5, {5}}};

void PrintTo(const DownloaderRecordsCase& c, std::ostream* os) { *os << c.size; }

class DownloaderRecords : public ::testing::TestWithParam<DownloaderRecordsCase> {};

TEST_P(DownloaderRecords, DownloaderInRecordsOf32Bytes) {
    const DownloaderRecordsCase& c = GetParam();
    SimRun r;
    Bytes program = pattern(c.size, 7);
    r.file("dwltgt.bin", program);
    r.file("img.bin", pattern(100));
    ASSERT_EQ(r.run({"-BIN", "img.bin"}), 0) << r.screen();
    EXPECT_EQ(r.record_sizes(1, "downloader"), c.records);
    Bytes sent;
    for (const LogLine& l : r.log(1, "downloader")) {
        Bytes b = bytes_of(l);
        // The last byte of a record is the XOR of all bytes before it. The first and last are then
        // cut off, so that the joined rest can be compared with the program file.
        unsigned char check = 0;
        for (size_t i = 0; i + 1 < b.size(); ++i) check ^= static_cast<unsigned char>(b[i]);
        EXPECT_EQ(static_cast<unsigned char>(b.back()), check);
        sent += b.substr(1, b.size() - 2);
    }
    EXPECT_EQ(sent, program);
    auto end = r.log(1, "downloader-end");
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0].bytes, u({0, 0}));
}

INSTANTIATE_TEST_SUITE_P(E2eBoot, DownloaderRecords, ::testing::ValuesIn(kDownloaderRecordsRows));

struct StartRun {
    std::vector<unsigned> start;
    Bytes downloader;
};

// Runs dwl-sim with the given options and returns the start record and the downloader as received.
// The three candidate programs differ in size and pattern (50, 70 and 60 bytes), so the received
// bytes tell which file was sent.
StartRun start_record_run(const std::vector<std::string>& options) {
    SimRun r;
    mkdir((r.dir() + "/tgt").c_str(), 0755);
    r.file("tgt/dwltgt.bin", pattern(50, 3));
    r.file("tgt/initlock.bin", pattern(70, 4));
    r.file("dwltgt.bin", pattern(60, 5));
    r.file("img.bin", pattern(1000));
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-BIN", "img.bin"});
    EXPECT_EQ(r.run(args), 0) << r.screen();
    StartRun s;
    auto start = r.log(1, "start");
    EXPECT_EQ(start.size(), 1u);
    // A failed EXPECT does not stop the run, so an absent record leaves start empty and the
    // caller's size check of 180 reports it.
    if (!start.empty()) s.start = start[0].bytes;
    for (const LogLine& l : r.log(1, "downloader"))
        s.downloader += bytes_of(l).substr(1, l.bytes.size() - 2);
    return s;
}

TEST(E2eBoot, StartRecordCarriesTheOptions) {
    StartRun s = start_record_run({"-L", "120000", "-GPIO", "A5", "-EraseAll", "-EraseObj",
                                   "-InitLock", "-PATH", "tgt", "-Reset"});
    // The 180 bytes are 15 fixed by the options, 160 random ones (15 to 174) and 5 more at the
    // end. The tests index by these positions, so the size is checked first.
    ASSERT_EQ(s.start.size(), 180u);
    // The word after -L is read as hexadecimal and sent high byte first: 120000 gives 00 12 00 00
    // in bytes 2 to 5. A5 after -GPIO likewise becomes 0xA5 in byte 10.
    EXPECT_EQ(
        std::vector<unsigned>(s.start.begin(), s.start.begin() + 14),
        u({0xCC, 0x00, 0x00, 0x12, 0x00, 0x00, 0xBB, 0x07, 0x99, 0x00, 0xA5, 0x00, 0x88, 0x01}));
    EXPECT_EQ(s.start[14], 0x77u);
    EXPECT_EQ(std::vector<unsigned>(s.start.begin() + 175, s.start.end()),
              u({0x00, 0x66, 0x00, 0xAA, 0x05}));
    EXPECT_EQ(s.downloader, pattern(70, 4)) << "-InitLock before -PATH sends initlock.bin";
}

TEST(E2eBoot, PathBeforeInitLockKeepsTheDownloader) {
    StartRun s = start_record_run({"-PATH", "tgt", "-InitLock", "-CHK"});
    ASSERT_EQ(s.start.size(), 180u);
    // Byte 7 gathers flags: InitLock alone gives 0x04, while adding -EraseAll and -EraseObj gives
    // the 0x07 of the test above.
    EXPECT_EQ(s.start[7], 0x04u) << "InitLock still set";
    // Without -CHK this byte is 0x05, so the option takes away 0x04 and leaves 0x01.
    EXPECT_EQ(s.start[179], 0x01u) << "-CHK clears the checksum flag";
    EXPECT_EQ(s.downloader, pattern(50, 3));
}

TEST(E2eBoot, RandomBytesDifferBetweenRunsInDifferentSeconds) {
    StartRun first = start_record_run({});
    // Read after the first run has ended; the loop then waits for a later second, so the two runs
    // cannot share one.
    time_t after = time(nullptr);
    while (time(nullptr) <= after) usleep(20000);
    StartRun second = start_record_run({});
    ASSERT_EQ(first.start.size(), 180u);
    ASSERT_EQ(second.start.size(), 180u);
    std::vector<unsigned> r1(first.start.begin() + 15, first.start.begin() + 175);
    std::vector<unsigned> r2(second.start.begin() + 15, second.start.begin() + 175);
    EXPECT_NE(r1, r2);
    // Both runs use the same options, so everything outside the random range must match; this also
    // pins down where that range begins and ends.
    EXPECT_EQ(std::vector<unsigned>(first.start.begin(), first.start.begin() + 15),
              std::vector<unsigned>(second.start.begin(), second.start.begin() + 15));
    EXPECT_EQ(std::vector<unsigned>(first.start.begin() + 175, first.start.end()),
              std::vector<unsigned>(second.start.begin() + 175, second.start.end()));
}

}  // namespace
