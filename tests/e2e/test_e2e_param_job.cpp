// A parameter job from end to end: the dwl-sim program on simulated
// modules, with the dump of what each module received and holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/filled_pipe.h"
#include "tests/support/sim_run.h"

namespace {

class ParamJobE2E : public ::testing::Test {
protected:
    void SetUp() override { r_.file("dwltgt.bin", std::string(100, '\x5A')); }
    // Everything the run printed, for a failure message.
    std::string output() const { return r_.stdout_text() + r_.stderr_text(); }
    std::string eeprom(int module, size_t offset, size_t n) const {
        const std::string bytes = r_.eeprom(module);
        return bytes.size() >= offset + n ? bytes.substr(offset, n) : "(missing)";
    }
    e2e::SimRun r_;
};

// Both formats: the older one is tried on the text the current reader
// refused, after a seek back to its start.
const char kBothFormats[] =
    "WPARAM_A 12 4 3\n0x01 0x02 %u8\n513 %u16\n\n"
    "WPARAM_B 100 6 2\n70000 %p16 %u32\n"
    "WPARAM_C 200 8 1\nModem A %ascii\n"
    "WAntennaGain\n5\n"
    "RTaOffset\n";

TEST_F(ParamJobE2E, BothFormatsReachTheModules) {
    r_.file("W.EEP", kBothFormats);
    // -Reset: the run ends with a wait, so every byte has reached the modules.
    EXPECT_EQ(r_.run({"-Reset", "-e", "W.EEP"}), 0) << output();
    EXPECT_EQ(r_.hex_lines(1, "eeprom"),
              (std::vector<std::string>{"0E 0A 0C 40 04 00 00 01 02 01 02 00 4C",
                                        "0E 0C 64 40 06 00 00 70 11 01 00 00 00 00 40",
                                        "0E 0E C8 40 08 00 00 4D 6F 64 65 6D 20 41 00 00 AF",
                                        "0E 07 45 20 01 00 00 05 00 68",
                                        "0E 07 51 10 01 00 00 00 00 49"}));
    EXPECT_EQ(r_.hex_lines(1, "eeprom-end"), std::vector<std::string>{"1F"});
    EXPECT_EQ(eeprom(1, 12, 4), std::string("\x01\x02\x01\x02", 4));
    EXPECT_EQ(eeprom(1, 100, 6), std::string("\x70\x11\x01\x00\x00\x00", 6));
    EXPECT_EQ(eeprom(1, 200, 8), std::string("Modem A\0", 8));
    const std::string screen = r_.screen();
    EXPECT_NE(screen.find("E2PROM download is OK but with 2 warnings\n"
                          "Please consult the dwl.trc file"),
              std::string::npos)
        << screen;
    EXPECT_NE(r_.trace().find("WARNING: The parameter RTaOffset isn't in new format search "
                              "information in old format.\n"),
              std::string::npos);
}

// Without a final wait, the end-of-download byte is the last thing the
// program writes; a real UART sends it after the program has ended, so the
// module must still receive it. The download stopped: the module fails.
TEST_F(ParamJobE2E, AStopStillEndsTheDownload) {
    r_.file("W.EEP", "WAntennaGain\n5\nWNoSuchThing\n1\n");
    EXPECT_EQ(r_.run({"-e", "W.EEP"}), 1) << output();
    EXPECT_EQ(r_.hex_lines(1, "eeprom"), std::vector<std::string>{"0E 07 45 20 01 00 00 05 00 68"});
    EXPECT_EQ(r_.hex_lines(1, "eeprom-end"), std::vector<std::string>{"1F"});
    const std::string screen = r_.screen();
    EXPECT_NE(screen.find("An Error is occured during the E2PROM download"), std::string::npos);
}

// A data line missing in the older format is said on the screen: in the
// screen dump, and in its place in the output into a file.
TEST_F(ParamJobE2E, AMissingDataLineIsSaidOnTheScreen) {
    r_.file("W.EEP", "WNewEParamPwRamp\n1\n2\n");
    EXPECT_EQ(r_.run({"-e", "W.EEP"}), 1) << output();
    const char said[] = "Echec lecture parametre : 2\n";
    const char stop[] = "An Error is occured during the E2PROM download";
    const std::string screen = r_.screen();
    EXPECT_NE(screen.find(said), std::string::npos) << screen;
    const std::string out = r_.stdout_text();
    size_t at = out.find(said);
    EXPECT_NE(at, std::string::npos) << out;
    EXPECT_LT(at, out.find(stop)) << out;
    EXPECT_EQ(r_.stderr_text().find("Echec"), std::string::npos) << r_.stderr_text();
}

// A parameter file from a pipe (the shell's "-e <(...)") cannot seek: it
// is read whole, and the modules get what the same file would give them.
TEST_F(ParamJobE2E, AParameterFileFromAPipeIsReadAsAFile) {
    r_.file("W.EEP", kBothFormats);
    ASSERT_EQ(r_.run({"-Reset", "-e", "W.EEP"}), 0) << output();
    e2e::SimRun piped;
    piped.file("dwltgt.bin", std::string(100, '\x5A'));
    testsupport::FilledPipe pipe(kBothFormats);
    EXPECT_EQ(piped.run({"-Reset", "-e", pipe.path()}), 0)
        << piped.stdout_text() << piped.stderr_text();
    EXPECT_EQ(piped.hex_lines(1, "eeprom"), r_.hex_lines(1, "eeprom"));
    EXPECT_EQ(piped.hex_lines(1, "eeprom-end"), std::vector<std::string>{"1F"});
    EXPECT_EQ(piped.eeprom(1), r_.eeprom(1));
    EXPECT_NE(piped.screen().find("E2PROM download is OK but with 2 warnings\n"), std::string::npos)
        << piped.screen();
}

}  // namespace
