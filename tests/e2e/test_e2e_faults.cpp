// dwl-sim end to end: a module that fails at a stage, on one of three
// modules. The run goes on with the others; the failed module's bit is in
// "Exit.trc" and the exit status, its message on the screen, and the other
// modules' FLASH holds the image byte for byte.
#include "tests/support/sim_run.h"

using namespace e2e;

namespace {

struct FaultCase {
    const char* name;
    int module;         // 1 to 3
    const char* fault;  // the scenario line
    const char* message;
    const char* last;  // the last message the failed module receives
    bool got_image;    // its FLASH holds the whole image all the same
};

const FaultCase kCases[] = {
    {"silent at the configuration", 2, "fault conf silent",
     "Time out while waiting Ack serial = 2.", "conf", false},
    {"silent at an image record", 1, "fault binary 2 silent",
     "Time out while waiting Ack serial = 1.", "binary", false},
    {"block checksum error", 3, "fault downloader 2 answer 16", "Block check sum error serial = 3.",
     "downloader", false},
    {"global checksum error", 2, "fault checksum answer 17", "Global check sum error serial = 2.",
     "checksum", true},
    {"write failure", 3, "fault binary 3 answer 18", "Write failure serial = 3.", "binary", false},
    {"another byte", 1, "fault size-date answer 15", "21 received instead of ACK serial = 1.",
     "size-date", true},
    {"unknown order", 2, "fault end answer 19", "Unknown order received serial = 2.", "end", true},
    {"end received", 3, "fault binary 1 answer 1A", "End received serial = 3.", "binary", false},
    {"no CTS after the downloader", 3, "fault downloader-end no-cts", "Time out CTS serial 3.",
     "downloader-end", false},
    {"no CTS at the working speed", 1, "fault speed no-cts", "Time out CTS serial 1.", "speed",
     false},
    {"no CTS before the erasure", 2, "fault erase no-cts", "Time out CTS serial 2.", "start",
     false},
    {"erasure not answered", 3, "fault erase silent", "Time out while waiting Ack serial = 3.",
     "start", false},
    {"no FLASH type byte", 1, "fault flash-type silent", "Time out while waiting Type of Flash",
     "start", false},
    {"CTS no longer changed", 2, "fault binary 4 cts-stuck", "Time out while waiting CTS change",
     "binary", false},
    {"CTS stuck from the start record", 1, "fault start cts-stuck",
     "Time out while waiting CTS change", "start", false},
};

// The stage of the last message a module received.
std::string last_received(const SimRun& r, int module) {
    std::string last;
    for (const LogLine& l : r.log(module))
        if (l.stage != "answer" && l.stage != "flash-type") last = l.stage;
    return last;
}

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class OneFailedModule : public ::testing::TestWithParam<FaultCase> {};

TEST_P(OneFailedModule, OneFailedModuleAmongThree) {
    const FaultCase& c = GetParam();
    Bytes img = pattern(2000, 3);
    SimRun r;
    r.com_cnf(3);
    r.file("dwltgt.bin", pattern(40, 9));
    r.file("img.bin", img);
    r.scenario("module " + std::to_string(c.module) + "\n" + c.fault + "\n");
    int bit = 1 << (c.module - 1);
    EXPECT_EQ(r.run({"-C", "3", "-BIN", "img.bin"}), bit);
    EXPECT_EQ(r.exit_trc(), std::to_string(bit));
    EXPECT_NE(r.trace().find("Exit Code: " + std::to_string(bit) + "\n"), std::string::npos);
    // The screen as printed (the terminal's log of it): later stages
    // may write over the message on the final screen.
    EXPECT_NE(r.stdout_text().find(c.message), std::string::npos) << r.stdout_text();
    EXPECT_EQ(last_received(r, c.module), c.last) << "nothing more is sent to a failed module";
    for (int m = 1; m <= 3; ++m) {
        if (m == c.module && !c.got_image)
            EXPECT_NE(r.flash(m), flash_with(img, img.size())) << "module " << m;
        else
            EXPECT_EQ(r.flash(m), flash_with(img, img.size())) << "module " << m;
    }
}

INSTANTIATE_TEST_SUITE_P(E2eFaults, OneFailedModule, ::testing::ValuesIn(kCases));

TEST(E2eFaults, SlowAnswersWithinTheLimitsAreFine) {
    SimRun r;
    r.com_cnf(2);
    r.file("dwltgt.bin", pattern(40, 9));
    r.file("img.bin", pattern(1000));
    r.scenario(
        "delay conf 0.5\n"        // of 1 s
        "delay binary 2\n"        // of 5 s
        "cts downloader-end 4\n"  // of 5 s
        "cts speed 15\n"          // of 20 s
        "erase 50\n");            // of 60 s
    EXPECT_EQ(r.run({"-C", "2", "-BIN", "img.bin"}), 0) << r.screen();
    EXPECT_EQ(r.exit_trc(), "0");
}

struct AnswersBeyondLimitsCase {
    const char* scenario;
    const char* message;
};
const AnswersBeyondLimitsCase kAnswersBeyondLimitsRows[] = {
    {"delay conf 1.2\n", "Time out while waiting Ack serial = 1."},
    {"cts downloader-end 6\n", "Time out CTS serial 1."},
    {"erase 62\n", "Time out while waiting Ack serial = 1."},
};

void PrintTo(const AnswersBeyondLimitsCase& c, std::ostream* os) { *os << c.scenario; }

class AnswersBeyondLimits : public ::testing::TestWithParam<AnswersBeyondLimitsCase> {};

TEST_P(AnswersBeyondLimits, AnswersBeyondTheLimitsFail) {
    const AnswersBeyondLimitsCase& c = GetParam();
    SimRun r;
    r.file("dwltgt.bin", pattern(40, 9));
    r.file("img.bin", pattern(1000));
    r.scenario(c.scenario);
    EXPECT_EQ(r.run({"-BIN", "img.bin"}), 1);
    EXPECT_NE(r.stdout_text().find(c.message), std::string::npos) << r.stdout_text();
}

INSTANTIATE_TEST_SUITE_P(E2eFaults, AnswersBeyondLimits,
                         ::testing::ValuesIn(kAnswersBeyondLimitsRows));

}  // namespace
