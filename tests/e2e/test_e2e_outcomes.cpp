// dwl-sim end to end: what the end of a run says on standard error, below
// the screen: one line per failed module with the stage, the record and the
// message the screen showed (where a later message may have overwritten
// it), and a line when the image was cut short by the first FLASH found.
#include "tests/support/sim_run.h"

using namespace e2e;

namespace {

std::string failed_line(int module, const std::string& where, const std::string& message) {
    char port[16];
    snprintf(port, sizeof port, "0x%X", 0x100 + 8 * (module - 1));
    return "dwl-sim: module " + std::to_string(module) + " (port " + port + ", simulated module " +
           std::to_string(module) + ") failed at " + where + ": " + message + "\n";
}

struct FailedModulesCase {
    const char* scenario;
    std::string expected;  // standard error, whole
};
const FailedModulesCase kFailedModulesRows[] = {
    {"", ""},
    {"module 2\nfault conf silent\n",
     failed_line(2, "conf", "Time out while waiting Ack serial = 2.")},
    {"module 3\nfault downloader 2 answer 16\n",
     failed_line(3, "downloader record 2", "Block check sum error serial = 3.")},
    {"module 1\nfault speed no-cts\n", failed_line(1, "start", "Time out CTS serial 1.")},
    {"module 3\nfault erase silent\n",
     failed_line(3, "erase", "Time out while waiting Ack serial = 3.")},
    {"module 1\nfault flash-type silent\n",
     failed_line(1, "flash-type", "Time out while waiting Type of Flash")},
    {"module 2\nfault binary 4 cts-stuck\n",
     failed_line(2, "binary record 5", "Time out while waiting CTS change")},
    {"module 1\nfault size-date answer 15\n",
     failed_line(1, "size-date", "21 received instead of ACK serial = 1.")},
    {"module 2\nfault checksum answer 17\n",
     failed_line(2, "checksum", "Global check sum error serial = 2.")},
    // Both at (55, 15): the screen keeps only the second message.
    {"module 1\nfault binary 3 answer 18\nmodule 3\nfault binary 9 silent\n",
     failed_line(1, "binary record 3", "Write failure serial = 1.") +
         failed_line(3, "binary record 9", "Time out while waiting Ack serial = 3.")},
};

void PrintTo(const FailedModulesCase& c, std::ostream* os) { *os << c.scenario; }

class FailedModules : public ::testing::TestWithParam<FailedModulesCase> {};

TEST_P(FailedModules, EachFailedModuleIsListedWithItsReason) {
    const FailedModulesCase& c = GetParam();
    SimRun r;
    r.com_cnf(3);
    r.file("dwltgt.bin", pattern(40, 9));
    r.file("img.bin", pattern(2000, 3));
    r.scenario(c.scenario);
    int status = r.run({"-C", "3", "-BIN", "img.bin"});
    EXPECT_EQ(r.stderr_text(), c.expected);
    EXPECT_EQ(std::to_string(status), r.exit_trc()) << "the mask is as it was";
}

INSTANTIATE_TEST_SUITE_P(E2eOutcomes, FailedModules, ::testing::ValuesIn(kFailedModulesRows));

struct ImageCutShortCase {
    const char* name;
    const char* scenario;
    Bytes image;
    std::string expected;  // standard error, whole
};

// Data past the chip that fixed the end fails every module that took the
// image, with the cut as its reason; data in the chip's last word, which
// the transfer leaves out by design, is only said.
std::vector<ImageCutShortCase> image_cut_rows() {
    const size_t k512 = 512 * 1024, last = k512 - 4;
    const std::string cut =
        "image of 600000 bytes cut at 524284: the FLASH of the first module recognised takes "
        "524284";
    const std::string cut_line = "dwl-sim: " + cut + "\n";
    const std::string unknown =
        "image of 1000 bytes cut at 128: no module's FLASH type was recognised, so only the "
        "first record was sent";
    Bytes padded = pattern(last, 5) + Bytes(k512 * 2 - last, '\xFF');
    Bytes tail = pattern(last, 5) + Bytes(3, '\xFF') + "\x01";
    return {
        {"data beyond the chip", "flash-type 1\n", pattern(600000, 5),
         failed_line(1, "binary", cut) + failed_line(2, "binary", cut) + cut_line},
        {"erased filler beyond the chip", "flash-type 1\n", padded, ""},
        {"one byte of data in the chip's last word", "flash-type 1\n", tail,
         "dwl-sim: image of 524288 bytes cut at 524284: the FLASH of the first module "
         "recognised takes 524284\n"},
        {"the small chip that fixed the end fails",
         "module 1\nflash-type 1\nfault binary 2 silent\nmodule 2\nflash-type 3\n",
         pattern(600000, 5),
         failed_line(1, "binary record 2", "Time out while waiting Ack serial = 1.") +
             failed_line(2, "binary", cut) + cut_line},
        {"no chip recognised", "flash-type 0\n", pattern(1000, 5),
         failed_line(1, "binary", unknown) + failed_line(2, "binary", unknown) + "dwl-sim: " +
             unknown + "\n"},
        {"an image that fits", "flash-type 1\n", pattern(last, 5), ""},
    };
}

void PrintTo(const ImageCutShortCase& c, std::ostream* os) { *os << c.name; }

class ImageCutShort : public ::testing::TestWithParam<ImageCutShortCase> {};

TEST_P(ImageCutShort, AnImageCutShortIsReported) {
    const ImageCutShortCase& c = GetParam();
    SimRun r;
    r.com_cnf(2);
    r.file("dwltgt.bin", pattern(40, 9));
    r.file("img.bin", c.image);
    r.scenario(c.scenario);
    int status = r.run({"-C", "2", "-BIN", "img.bin"});
    EXPECT_EQ(r.stderr_text(), c.expected);
    EXPECT_EQ(std::to_string(status), r.exit_trc());
}

INSTANTIATE_TEST_SUITE_P(E2eOutcomes, ImageCutShort, ::testing::ValuesIn(image_cut_rows()));

}  // namespace
