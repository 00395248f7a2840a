// The command line: every option, its refusals, "COM.CNF", the final tests.
// Each case runs in a fresh directory holding only the files it names, from
// fresh state, and compares exactly what is printed.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dwl/pc_dwl.h"
#include "eeprom/pc_eepro.h"
#include "platform/platform.h"
#include "tests/support/argv.h"
#include "tests/support/child_process.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/installed.h"
#include "tests/support/recording_screen.h"
#include "tests/support/scratch_dir.h"
#include "uart/abort_key/pc_kbhdl.h"
#include "uart/pc_uart.h"

namespace {

using testsupport::file_exists;
using testsupport::lay_file;
using testsupport::ScratchDir;

using testsupport::Argv;
using testsupport::FixedClock;
using testsupport::RecordingScreen;

// Printed on the recording screen, which shows the clear before it.
const std::string kHelp = "<clear>" + HelpText();

// The output is compared as one string, so the line breaks in these texts count as much as the
// words.
const std::string kNoCommand = "\nNo command to execute!\n";
const std::string kNoParameter = "\nNo parameter file found";
// It has no line end of its own: where both are printed, the line feed that opens kNoCommand
// closes it.
const std::string kRamAndFlash =
    "Download aborted : impossible to load a file in RAM and a file\nin FLASH at the same time";
const std::string kRamAndParameters =
    "Download aborted : impossible to load a file in RAM and parameters\nin EEPROM at the same "
    "time";
// Printed when -RAM comes after a flash or parameter job. In the other order the later option
// gives one of the two narrower texts above, so the order of the options decides the message.
const std::string kRamAfterOthers =
    "Download aborted : impossible to load a file in RAM and a file\nin FLASH or parameters in "
    "EEPROM at the same time";
const std::string kNotMultiple =
    "\n\n\n\n\n\nAddress must be a multiple of 0x10000 hex => 64 Ko flash sector size";
const std::string kBadCom = "Not a valid COM address.\r\n";
// A notice as well as a refusal: with a count of up to 4 the run goes on after it, with 5 it ends
// there.
const std::string kNoComFile = "File COM.CNF not found.\r\n";

using Files = std::vector<std::pair<std::string, std::string>>;
using Check = std::function<void(const MainLocals&)>;

// A RAM job needs no downloader: the shortest accepted command line.
const std::vector<std::string> kRamJob = {"-RAM", "prog.bin"};

// One command line with the files it finds and what must come of it. In `files` a name ending in
// "/" stands for a directory and one ending in "|" for a FIFO. `args` leaves out the program name,
// which parse() adds.
struct Case {
    const char* name;
    Files files;
    std::vector<std::string> args;
    CmdLine result;
    std::string output;
    // Looks at the locals and at the global `run` after the pass; a case that leaves it null is
    // judged by its result and output alone.
    Check check = nullptr;
};

// GoogleTest finds this by argument type and prints the name for a failing case; without it the
// parameter would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The job goes to the end, so the options under test are read before it, and a refusal among them
// must come out before -RAM is reached.
std::vector<std::string> with_ram_job(std::vector<std::string> args) {
    args.insert(args.end(), kRamJob.begin(), kRamJob.end());
    return args;
}

const Files kRamFiles = {{"prog.bin", "p"}};
// A flash or parameter job needs the downloader file as well, so these cases lay "dwltgt.bin"
// beside the image.
const Files kFlashFiles = {{"img.bin", "i"}, {"dwltgt.bin", "d"}};

Files plus(Files a, const Files& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string com_lines(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += std::to_string(100 * (i + 1)) + "\n";
    return s;
}

// Pairs on both sides of a limit: parameter names may have 127 characters, binary and lock file
// names 255.
const std::string kLong127(127, 'p');
const std::string kLong128(128, 'p');
const std::string kLong255(255, 'n');
const std::string kLong256(256, 'n');
const std::string kLongDir(256, 'd');

// clang-format off
std::vector<Case> cases() {
    std::vector<Case> c;

    // ---- no job, help ----
    c.push_back({"NoArguments", {}, {}, CmdLine::End, kHelp + kNoCommand});
    c.push_back({"HelpEndsAtOnce", kRamFiles, with_ram_job({"-?", "-X"}), CmdLine::End, kHelp});
    c.push_back({"HiddenHelpAfterOptions", {}, {"-Reset", "-?"}, CmdLine::End, kHelp,
                 [](const MainLocals&) { EXPECT_EQ(run.Reset, 1); }});
    c.push_back({"UnknownArgument", {}, {"-X"}, CmdLine::End,
                 kHelp + "Download aborted : unknown argument -X\n"});
    c.push_back({"OptionWordsKeepTheirCase", kFlashFiles, {"-bin", "img.bin"}, CmdLine::End,
                 kHelp + "Download aborted : unknown argument -bin\n"});
    c.push_back({"FirstRefusalEndsThePass", {}, {"-r", "9", "-BIN", "nope"}, CmdLine::End,
                 "Download aborted : unknown speed 9\n"});

    // ---- -r ----
    c.push_back({"SpeedDefault", kRamFiles, kRamJob, CmdLine::Run, "",
                 [](const MainLocals& m) { EXPECT_EQ(m.speed, 7); }});
    c.push_back({"Speed1200", kRamFiles, with_ram_job({"-r", "1200"}), CmdLine::Run, "",
                 [](const MainLocals& m) { EXPECT_EQ(m.speed, 0); }});
    c.push_back({"Speed230400", kRamFiles, with_ram_job({"-r", "230400"}), CmdLine::Run, "",
                 [](const MainLocals& m) { EXPECT_EQ(m.speed, 8); }});
    c.push_back({"SpeedRepeatedLastWins", kRamFiles, with_ram_job({"-r", "9600", "-r", "57600"}),
                 CmdLine::Run, "", [](const MainLocals& m) { EXPECT_EQ(m.speed, 6); }});
    c.push_back({"SpeedUnknown", kRamFiles, {"-r", "115.2k", "-RAM", "prog.bin"}, CmdLine::End,
                 "Download aborted : unknown speed 115.2k\n"});
    c.push_back({"SpeedComparedWhole", kRamFiles, {"-r", "115200 "}, CmdLine::End,
                 "Download aborted : unknown speed 115200 \n"});
    c.push_back({"SpeedMissing", {}, {"-r"}, CmdLine::End,
                 "Download aborted : no speed specified\n"});

    // ---- -BIN ----
    c.push_back({"BinaryAccepted", kFlashFiles, {"-BIN", "img.bin"}, CmdLine::Run, "",
                 [](const MainLocals& m) {
                     EXPECT_STREQ(m.Binary_Name, "img.bin");
                     EXPECT_STREQ(m.Downloader_Path, "dwltgt.bin");
                 }});
    c.push_back({"BinaryNameResolvedIgnoringCase", kFlashFiles, {"-BIN", "IMG.BIN"},
                 CmdLine::Run, "",
                 [](const MainLocals& m) { EXPECT_STREQ(m.Binary_Name, "IMG.BIN"); }});
    c.push_back({"BinaryMissingFile", kFlashFiles, {"-BIN", "nope.bin"}, CmdLine::End,
                 "Download aborted : unknown file nope.bin\n"});
    c.push_back({"BinaryDirectoryIsNoFile", plus(kFlashFiles, {{"sub/", ""}}), {"-BIN", "sub"},
                 CmdLine::End, "Download aborted : unknown file sub\n"});
    c.push_back({"BinaryFromAFifoRefused", plus(kFlashFiles, {{"fifo.bin|", ""}}),
                 {"-BIN", "fifo.bin"}, CmdLine::End,
                 "Download aborted : not a regular file fifo.bin\n"});
    c.push_back({"BinaryDeviceRefused", kFlashFiles, {"-BIN", "/dev/zero"}, CmdLine::End,
                 "Download aborted : not a regular file /dev/zero\n"});
    c.push_back({"BinaryNameMissing", {}, {"-BIN"}, CmdLine::End,
                 "Download aborted : no binary file specified\n"});
    c.push_back({"BinaryWithoutDownloader", {{"img.bin", "i"}}, {"-BIN", "img.bin"},
                 CmdLine::End, "Download aborted : file INITLOCK.BIN not found\n"});
    c.push_back({"BinaryAfterRam", plus(kFlashFiles, kRamFiles),
                 {"-RAM", "prog.bin", "-BIN", "img.bin"}, CmdLine::End, kRamAndFlash});
    c.push_back({"RamAfterBinary", plus(kFlashFiles, kRamFiles),
                 {"-BIN", "img.bin", "-RAM", "prog.bin"}, CmdLine::End, kRamAfterOthers});
    c.push_back({"BinaryRepeatedLastWins", plus(kFlashFiles, {{"img2.bin", "j"}}),
                 {"-BIN", "img.bin", "-BIN", "img2.bin"}, CmdLine::Run, "",
                 [](const MainLocals& m) { EXPECT_STREQ(m.Binary_Name, "img2.bin"); }});
    c.push_back({"BinaryNameAt255Fits", {{"dwltgt.bin", "d"}, {kLong255, "i"}}, {"-BIN", kLong255},
                 CmdLine::Run, "",
                 [](const MainLocals& m) { EXPECT_EQ(std::string(m.Binary_Name), kLong255); }});
    c.push_back({"BinaryNameTooLong", kFlashFiles, {"-BIN", kLong256}, CmdLine::End,
                 "Download aborted : file name too long " + kLong256 + "\n"});

    // ---- -PATH and the downloader file ----
    c.push_back({"PathBuildsDownloaderPath", {{"img.bin", "i"}, {"tgt/dwltgt.bin", "d"}},
                 {"-PATH", "tgt", "-BIN", "img.bin"}, CmdLine::Run, "",
                 [](const MainLocals& m) { EXPECT_STREQ(m.Downloader_Path, "tgt\\dwltgt.bin"); }});
    c.push_back({"PathTrailingBackslashDoubled", {{"img.bin", "i"}, {"tgt/dwltgt.bin", "d"}},
                 {"-PATH", "tgt\\", "-BIN", "img.bin"}, CmdLine::Run, "",
                 [](const MainLocals& m) { EXPECT_STREQ(m.Downloader_Path, "tgt\\\\dwltgt.bin"); }});
    c.push_back({"PathTargetMissing", {{"tgt/initlock.bin", "d"}}, {"-PATH", "tgt"}, CmdLine::End,
                 "Download aborted : target file not found with path : tgt\\dwltgt.bin\n"});
    c.push_back({"PathTargetFromAFifoRefused", {{"img.bin", "i"}, {"tgt/dwltgt.bin|", ""}},
                 {"-PATH", "tgt", "-BIN", "img.bin"}, CmdLine::End,
                 "Download aborted : not a regular file tgt\\dwltgt.bin\n"});
    c.push_back({"PathMissing", {}, {"-PATH"}, CmdLine::End,
                 "Download aborted : no path specified\n"});
    c.push_back({"InitLockBeforePath", {{"img.bin", "i"}, {"tgt/initlock.bin", "d"}},
                 {"-InitLock", "-PATH", "tgt", "-BIN", "img.bin"}, CmdLine::Run, "",
                 [](const MainLocals& m) {
                     EXPECT_STREQ(m.Downloader_Path, "tgt\\initlock.bin");
                     EXPECT_EQ(run.InitLock, 4);
                 }});
    c.push_back({"InitLockAfterPathKeepsPath", {{"img.bin", "i"}, {"tgt/dwltgt.bin", "d"}},
                 {"-PATH", "tgt", "-InitLock", "-BIN", "img.bin"}, CmdLine::Run, "",
                 [](const MainLocals& m) {
                     EXPECT_STREQ(m.Downloader_Path, "tgt\\dwltgt.bin");
                     EXPECT_STREQ(m.LockFileName, "initlock.bin");
                     EXPECT_EQ(run.InitLock, 4);
                 }});
    c.push_back({"InitLockWithoutPath", plus(kFlashFiles, {{"initlock.bin", "l"}}),
                 {"-InitLock", "-BIN", "img.bin"}, CmdLine::Run, "",
                 [](const MainLocals& m) { EXPECT_STREQ(m.Downloader_Path, "dwltgt.bin"); }});
    c.push_back({"LockFileBeforePath", {{"img.bin", "i"}, {"tgt/mylock.bin", "d"}},
                 {"-Lock", "mylock.bin", "-PATH", "tgt", "-BIN", "img.bin"}, CmdLine::Run, "",
                 [](const MainLocals& m) { EXPECT_STREQ(m.Downloader_Path, "tgt\\mylock.bin"); }});
    c.push_back({"PathTooLong", {{"img.bin", "i"}}, {"-PATH", kLongDir}, CmdLine::End,
                 "Download aborted : path too long : " + kLongDir + "\\dwltgt.bin\n"});
    c.push_back({"PathOf265Fits", {{"img.bin", "i"}, {std::string(254, 'd') + "/dwltgt.bin", "d"}},
                 {"-PATH", std::string(254, 'd'), "-BIN", "img.bin"}, CmdLine::Run, "",
                 [](const MainLocals& m) { EXPECT_EQ(strlen(m.Downloader_Path), 265u); }});

    // ---- -e ----
    c.push_back({"ParameterNamed", plus(kFlashFiles, {{"par.txt", "x"}}), {"-e", "par.txt"},
                 CmdLine::Run, "",
                 [](const MainLocals& m) { EXPECT_STREQ(m.Parameter_Name, "par.txt"); }});
    c.push_back({"ParameterNamedMissing", kFlashFiles, {"-e", "nope.txt"}, CmdLine::End,
                 "Download aborted : unknown parameter file nope.txt\n"});
    // A stream is read whole by the run; here it is not even opened, as
    // its bytes can be read only once.
    c.push_back({"ParameterFromAFifoAccepted", plus(kFlashFiles, {{"par.txt|", ""}}),
                 {"-e", "par.txt"}, CmdLine::Run, "",
                 [](const MainLocals& m) { EXPECT_STREQ(m.Parameter_Name, "par.txt"); }});
    c.push_back({"ParameterDefaultFromAFifo", plus(kFlashFiles, {{"W.EEP|", ""}}), {"-e"},
                 CmdLine::Run, "",
                 [](const MainLocals& m) { EXPECT_STREQ(m.Parameter_Name, "W.EEP"); }});
    c.push_back({"ParameterDeviceRefused", kFlashFiles, {"-e", "/dev/zero"}, CmdLine::End,
                 "Download aborted : not a regular file /dev/zero\n"});
    c.push_back({"ParameterDefaultPrefersEep", plus(kFlashFiles, {{"W.EEP", "a"}, {"W.E2P", "b"}}),
                 {"-e"}, CmdLine::Run, "",
                 [](const MainLocals& m) { EXPECT_STREQ(m.Parameter_Name, "W.EEP"); }});
    c.push_back({"ParameterDefaultE2p", plus(kFlashFiles, {{"W.E2P", "b"}}), {"-e"}, CmdLine::Run,
                 "", [](const MainLocals& m) { EXPECT_STREQ(m.Parameter_Name, "W.E2P"); }});
    c.push_back({"ParameterDefaultIgnoresCase", plus(kFlashFiles, {{"w.e2p", "b"}}), {"-e"},
                 CmdLine::Run, "",
                 [](const MainLocals& m) { EXPECT_STREQ(m.Parameter_Name, "W.E2P"); }});
    c.push_back({"ParameterDefaultNone", kFlashFiles, {"-e"}, CmdLine::End,
                 kHelp + kNoParameter + kNoCommand,
                 [](const MainLocals& m) { EXPECT_EQ(m.Warning_Parameter, 1); }});
    c.push_back({"ParameterDefaultThenBinary", plus(kFlashFiles, {{"W.EEP", "a"}}),
                 {"-e", "-BIN", "img.bin"}, CmdLine::Run, "",
                 [](const MainLocals& m) {
                     EXPECT_STREQ(m.Parameter_Name, "W.EEP");
                     EXPECT_STREQ(m.Binary_Name, "img.bin");
                 }});
    c.push_back({"ParameterEndedByChk", plus(kFlashFiles, {{"W.E2P", "b"}}), {"-e", "-CHK"},
                 CmdLine::Run, "", [](const MainLocals& m) {
                     EXPECT_STREQ(m.Parameter_Name, "W.E2P");
                     EXPECT_EQ(m.Check_Checksum, 0);
                 }});
    c.push_back({"ParameterTakesResetAsName", kFlashFiles, {"-e", "-Reset"}, CmdLine::End,
                 "Download aborted : unknown parameter file -Reset\n",
                 [](const MainLocals&) { EXPECT_EQ(run.Reset, 0); }});
    c.push_back({"ParameterFileNamedLikeAnOption", plus(kFlashFiles, {{"-Lock", "x"}}),
                 {"-e", "-Lock"}, CmdLine::Run, "",
                 [](const MainLocals& m) {
                     EXPECT_STREQ(m.Parameter_Name, "-Lock");
                     EXPECT_EQ(run.InitLock, 0);
                 }});
    c.push_back({"ParameterJoinedNameRefused", plus(kFlashFiles, {{"par.txt", "x"}}),
                 {"-epar.txt"}, CmdLine::End, kHelp + "Download aborted : unknown argument -epar.txt\n"});
    c.push_back({"ParameterAfterRam", plus(kRamFiles, {{"W.EEP", "a"}}), {"-RAM", "prog.bin", "-e"},
                 CmdLine::End, kRamAndParameters});
    c.push_back({"RamAfterDefaultParameter", plus(kRamFiles, {{"W.EEP", "a"}}),
                 {"-e", "-RAM", "prog.bin"}, CmdLine::End, kRamAfterOthers});
    c.push_back({"RamAfterParameterNotFound", kRamFiles, {"-e", "-RAM", "prog.bin"}, CmdLine::Run,
                 "", [](const MainLocals& m) {
                     EXPECT_EQ(m.Warning_Parameter, 1);
                     EXPECT_STREQ(m.Ram_Binary_Name, "prog.bin");
                 }});
    c.push_back({"ParameterDefaultSearchClearsEarlierName", plus(kFlashFiles, {{"par.txt", "x"}}),
                 {"-e", "par.txt", "-e"}, CmdLine::End, kHelp + kNoParameter + kNoCommand,
                 [](const MainLocals& m) { EXPECT_STREQ(m.Parameter_Name, ""); }});
    c.push_back({"ParameterWithoutDownloader", {{"par.txt", "x"}}, {"-e", "par.txt"}, CmdLine::End,
                 "Download aborted : file INITLOCK.BIN not found\n"});
    c.push_back({"ParameterNameAt127Fits", plus(kFlashFiles, {{kLong127, "x"}}), {"-e", kLong127},
                 CmdLine::Run, "",
                 [](const MainLocals& m) { EXPECT_EQ(std::string(m.Parameter_Name), kLong127); }});
    c.push_back({"ParameterNameTooLong", plus(kFlashFiles, {{kLong128, "x"}}), {"-e", kLong128},
                 CmdLine::End,
                 "Download aborted : parameter file name too long " + kLong128 + "\n"});

    // ---- -C and COM.CNF ----
    c.push_back({"CountReadsComFile", plus(kRamFiles, {{"COM.CNF", "2F8\n0x3f8\n"}}),
                 with_ram_job({"-C", "2"}), CmdLine::Run, "", [](const MainLocals&) {
                     EXPECT_EQ(run.NumberCom, 2);
                     EXPECT_EQ(run.ComBase[0], 0x2F8);
                     EXPECT_EQ(run.ComBase[1], 0x3F8);
                 }});
    c.push_back({"CountSixteen", plus(kRamFiles, {{"COM.CNF", com_lines(16)}}),
                 with_ram_job({"-C", "16"}), CmdLine::Run, "", [](const MainLocals&) {
                     EXPECT_EQ(run.NumberCom, 16);
                     EXPECT_EQ(run.ComBase[15], 0x1600);
                 }});
    c.push_back({"CountSeventeen", plus(kRamFiles, {{"COM.CNF", com_lines(17)}}),
                 with_ram_job({"-C", "17"}), CmdLine::End, "Download aborted : Too many board 17\n"});
    c.push_back({"CountThreeHundred", kRamFiles, with_ram_job({"-C", "300"}), CmdLine::End,
                 "Download aborted : Too many board 300\n"});
    c.push_back({"CountZeroNoFile", kRamFiles, with_ram_job({"-C", "0"}), CmdLine::Run, kNoComFile,
                 [](const MainLocals&) { EXPECT_EQ(run.NumberCom, 0); }});
    c.push_back({"CountNotANumberRefused", kRamFiles, with_ram_job({"-C", "abc"}), CmdLine::End,
                 "Download aborted : invalid board number abc\n"});
    c.push_back({"CountEmptyRefused", kRamFiles, with_ram_job({"-C", ""}), CmdLine::End,
                 "Download aborted : invalid board number \n"});
    c.push_back({"CountSignWithoutDigitsRefused", kRamFiles, with_ram_job({"-C", " -"}),
                 CmdLine::End, "Download aborted : invalid board number  -\n"});
    c.push_back({"CountDigitsUpToTheFirstOther", plus(kRamFiles, {{"COM.CNF", "100\n200\n"}}),
                 with_ram_job({"-C", " 2boards"}), CmdLine::Run, "",
                 [](const MainLocals&) { EXPECT_EQ(run.NumberCom, 2); }});
    c.push_back({"CountFourNoFileKeepsDefaults", kRamFiles, with_ram_job({"-C", "4"}), CmdLine::Run,
                 kNoComFile, [](const MainLocals&) {
                     EXPECT_EQ(run.NumberCom, 4);
                     EXPECT_EQ(run.ComBase[0], 0x3F8);
                     EXPECT_EQ(run.ComBase[1], 0x2F8);
                     EXPECT_EQ(run.ComBase[2], 0x3E8);
                     EXPECT_EQ(run.ComBase[3], 0x2E8);
                 }});
    c.push_back({"CountFiveNoFileEnds", kRamFiles, with_ram_job({"-C", "5"}), CmdLine::End,
                 kNoComFile});
    c.push_back({"NoCountFileNeverRead", plus(kRamFiles, {{"COM.CNF", "100\n"}}), kRamJob,
                 CmdLine::Run, "", [](const MainLocals&) {
                     EXPECT_EQ(run.NumberCom, 1);
                     EXPECT_EQ(run.ComBase[0], 0x3F8);
                 }});
    c.push_back({"ComFileShort", plus(kRamFiles, {{"COM.CNF", "3F8\n2F8\n"}}),
                 with_ram_job({"-C", "3"}), CmdLine::End, "2F8\n" + kBadCom});
    c.push_back({"ComFileShortCarriageReturnsDropped",
                 plus(kRamFiles, {{"COM.CNF", "3F8\r\n2F8\r\n"}}), with_ram_job({"-C", "3"}),
                 CmdLine::End, "2F8\n" + kBadCom});
    c.push_back({"ComFileEmpty", plus(kRamFiles, {{"COM.CNF", ""}}), with_ram_job({"-C", "1"}),
                 CmdLine::End, kBadCom});
    c.push_back({"ComFileNotHex", plus(kRamFiles, {{"COM.CNF", "3F8\nttyS1\n"}}),
                 with_ram_job({"-C", "2"}), CmdLine::End, "ttyS1\n" + kBadCom});
    // A line is one entry: past its ninth character, blanks and a CR end
    // it, and any other text refuses the file (read as a second entry, it
    // would shift every later port by one).
    c.push_back({"ComFileLongLineIsRefused", plus(kRamFiles, {{"COM.CNF", "0x000003F8\n2F8\n"}}),
                 with_ram_job({"-C", "2"}), CmdLine::End, "0x000003F8\n" + kBadCom});
    c.push_back({"ComFileTextPastTheNinthCharacterIsRefused",
                 plus(kRamFiles, {{"COM.CNF", "3F8 # com1\n2F8\n"}}), with_ram_job({"-C", "2"}),
                 CmdLine::End, "3F8 # com1\n" + kBadCom});
    c.push_back({"ComFileLongLastLineWithoutNewlineIsRefused",
                 plus(kRamFiles, {{"COM.CNF", "100\n  0x000108"}}), with_ram_job({"-C", "2"}),
                 CmdLine::End, "  0x000108" + kBadCom});
    c.push_back({"ComFileNineCharactersAreOneEntry",
                 plus(kRamFiles, {{"COM.CNF", "0x00003F8\n2E8\n"}}), with_ram_job({"-C", "2"}),
                 CmdLine::Run, "", [](const MainLocals&) {
                     EXPECT_EQ(run.ComBase[0], 0x3F8);
                     EXPECT_EQ(run.ComBase[1], 0x2E8);
                 }});
    c.push_back({"ComFileTrailingBlanksAreNoEntry",
                 plus(kRamFiles, {{"COM.CNF", "0x100    \t  \n0x108 \t\n0x110\n"}}),
                 with_ram_job({"-C", "3"}), CmdLine::Run, "", [](const MainLocals&) {
                     EXPECT_EQ(run.ComBase[0], 0x100);
                     EXPECT_EQ(run.ComBase[1], 0x108);
                     EXPECT_EQ(run.ComBase[2], 0x110);
                 }});
    c.push_back({"ComFileBlanksAndACarriageReturnAreNoEntry",
                 plus(kRamFiles, {{"COM.CNF", "0x100    \r\n0x108     \r\r\n"}}),
                 with_ram_job({"-C", "2"}), CmdLine::Run, "", [](const MainLocals&) {
                     EXPECT_EQ(run.ComBase[0], 0x100);
                     EXPECT_EQ(run.ComBase[1], 0x108);
                 }});
    c.push_back({"ComFileLeadingZerosPastTheNinthCharacterAreRefused",
                 plus(kRamFiles, {{"COM.CNF", "0000000100\n"}}), with_ram_job({"-C", "1"}),
                 CmdLine::End, "0000000100\n" + kBadCom});
    c.push_back({"ComFileNineCharacterLineOfBlanksKeepsAddress",
                 plus(kRamFiles, {{"COM.CNF", "         \n\t\t\t\t\t\t\t\t\t\t\t\n2E8\n"}}),
                 with_ram_job({"-C", "3"}), CmdLine::Run, "", [](const MainLocals&) {
                     EXPECT_EQ(run.ComBase[0], 0x3F8);
                     EXPECT_EQ(run.ComBase[1], 0x2F8);
                     EXPECT_EQ(run.ComBase[2], 0x2E8);
                 }});
    // A COM.CNF that is no text of addresses is said as such.
    c.push_back({"ComFileFolderIsRefused", plus(kRamFiles, {{"COM.CNF/", ""}}),
                 with_ram_job({"-C", "1"}), CmdLine::End,
                 "COM.CNF is a folder, not a file of port addresses.\r\n"});
    c.push_back({"ComFileNulByteIsRefused",
                 plus(kRamFiles, {{"COM.CNF", std::string("100\n3F\0" "8\n", 8)}}),
                 with_ram_job({"-C", "2"}), CmdLine::End,
                 "COM.CNF line 2 holds a NUL byte.\r\n" + kBadCom});
    c.push_back({"ComFileNulByteAfterAnAddressIsRefused",
                 plus(kRamFiles, {{"COM.CNF", std::string("100  \0\n", 7)}}),
                 with_ram_job({"-C", "1"}), CmdLine::End,
                 "COM.CNF line 1 holds a NUL byte.\r\n" + kBadCom});
    c.push_back({"ComFileBlankEntryKeepsAddress", plus(kRamFiles, {{"COM.CNF", "\n  \t\n2E8\n"}}),
                 with_ram_job({"-C", "3"}), CmdLine::Run, "", [](const MainLocals&) {
                     EXPECT_EQ(run.ComBase[0], 0x3F8);
                     EXPECT_EQ(run.ComBase[1], 0x2F8);
                     EXPECT_EQ(run.ComBase[2], 0x2E8);
                 }});
    c.push_back({"ComFileHexWithAndWithoutPrefix",
                 plus(kRamFiles, {{"COM.CNF", " 0X2e8\n3e8 com\nabcd\n"}}),
                 with_ram_job({"-C", "3"}), CmdLine::Run, "", [](const MainLocals&) {
                     EXPECT_EQ(run.ComBase[0], 0x2E8);
                     EXPECT_EQ(run.ComBase[1], 0x3E8);
                     EXPECT_EQ(run.ComBase[2], 0xABCD);
                 }});
    c.push_back({"ComFileWiderThanSixteenBitsRefused",
                 plus(kRamFiles, {{"COM.CNF", "3F8\n103F8\n"}}), with_ram_job({"-C", "2"}),
                 CmdLine::End, "103F8\n" + kBadCom});
    c.push_back({"ComFileLeadingZerosAreNotWidth", plus(kRamFiles, {{"COM.CNF", "0000FFF8\n"}}),
                 with_ram_job({"-C", "1"}), CmdLine::Run, "",
                 [](const MainLocals&) { EXPECT_EQ(run.ComBase[0], 0xFFF8); }});
    c.push_back({"ComFileNameIgnoresCase", plus(kRamFiles, {{"com.cnf", "100\n"}}),
                 with_ram_job({"-C", "1"}), CmdLine::Run, "",
                 [](const MainLocals&) { EXPECT_EQ(run.ComBase[0], 0x100); }});
    c.push_back({"CountRepeatedRereadsFromStart", plus(kRamFiles, {{"COM.CNF", "100\n200\n"}}),
                 with_ram_job({"-C", "1", "-C", "2"}), CmdLine::Run, "", [](const MainLocals&) {
                     EXPECT_EQ(run.ComBase[0], 0x100);
                     EXPECT_EQ(run.ComBase[1], 0x200);
                 }});
    c.push_back({"CountNegativeRefused", kRamFiles, with_ram_job({"-C", "-3"}), CmdLine::End,
                 "Download aborted : negative board number -3\n"});
    c.push_back({"CountMissing", {}, {"-C"}, CmdLine::End,
                 "Download aborted : no board number specified\n"});

    // ---- -RAM ----
    c.push_back({"RamAccepted", kRamFiles, kRamJob, CmdLine::Run, "",
                 [](const MainLocals& m) { EXPECT_STREQ(m.Ram_Binary_Name, "prog.bin"); }});
    c.push_back({"RamMissingFile", {}, {"-RAM", "nope.bin"}, CmdLine::End,
                 "Download aborted : unknown file nope.bin\n"});
    c.push_back({"RamDeviceRefused", {}, {"-RAM", "/dev/zero"}, CmdLine::End,
                 "Download aborted : not a regular file /dev/zero\n"});
    c.push_back({"RamFromAPipeRefused", {{"prog.bin|", ""}}, {"-RAM", "prog.bin"}, CmdLine::End,
                 "Download aborted : not a regular file prog.bin\n"});
    c.push_back({"RamNameMissing", {}, {"-RAM"}, CmdLine::End,
                 "Download aborted : no RAM binary file specified\n"});
    c.push_back({"RamNameTooLong", kRamFiles, {"-RAM", kLong256}, CmdLine::End,
                 "Download aborted : file name too long " + kLong256 + "\n"});

    // ---- hexadecimal values ----
    c.push_back({"MemoryFormatHex", kRamFiles, with_ram_job({"-M", "20"}), CmdLine::Run, "",
                 [](const MainLocals&) { EXPECT_EQ(run.MemoryCnf, 0x20u); }});
    c.push_back({"MemoryFormatSixteenBits", kRamFiles, with_ram_job({"-M", "0x1FFFF"}),
                 CmdLine::Run, "", [](const MainLocals&) { EXPECT_EQ(run.MemoryCnf, 0xFFFFu); }});
    c.push_back({"MemoryFormatNotANumber", kRamFiles, with_ram_job({"-M", "zz"}), CmdLine::Run,
                 "", [](const MainLocals&) { EXPECT_EQ(run.MemoryCnf, 9u); }});
    c.push_back({"MemoryFormatMissing", {}, {"-M"}, CmdLine::End,
                 "Download aborted : no memory format specified\n"});
    c.push_back({"Locate10000", kRamFiles, with_ram_job({"-L", "10000"}), CmdLine::Run, "",
                 [](const MainLocals&) { EXPECT_EQ(run.LocateAddress, 0x10000u); }});
    c.push_back({"Locate0x20000", kRamFiles, with_ram_job({"-L", "0x20000"}), CmdLine::Run, "",
                 [](const MainLocals&) { EXPECT_EQ(run.LocateAddress, 0x20000u); }});
    c.push_back({"LocateStopsAtNonDigit", kRamFiles, with_ram_job({"-L", " 0X30000kb"}),
                 CmdLine::Run, "", [](const MainLocals&) { EXPECT_EQ(run.LocateAddress, 0x30000u); }});
    c.push_back({"LocateNotMultiple", kRamFiles, with_ram_job({"-L", "18000"}), CmdLine::End,
                 kNotMultiple});
    c.push_back({"LocateWordLeavesZero", kRamFiles, with_ram_job({"-L", "hello"}), CmdLine::Run,
                 "", [](const MainLocals&) { EXPECT_EQ(run.LocateAddress, 0u); }});
    c.push_back({"LocateHexHasNoSign", kRamFiles, with_ram_job({"-L", "-10000"}), CmdLine::Run, "",
                 [](const MainLocals&) { EXPECT_EQ(run.LocateAddress, 0u); }});
    c.push_back({"LocateHighestAddress", kRamFiles, with_ram_job({"-L", "FFFF0000"}), CmdLine::Run,
                 "", [](const MainLocals&) { EXPECT_EQ(run.LocateAddress, 0xFFFF0000u); }});
    c.push_back({"LocateWiderThan32BitsRefused", kRamFiles, with_ram_job({"-L", "0x100010000"}),
                 CmdLine::End, "Download aborted : address too large 0x100010000\n"});
    c.push_back({"LocateWiderThan32BitsNotCutToZero", kRamFiles,
                 with_ram_job({"-L", "100000000"}), CmdLine::End,
                 "Download aborted : address too large 100000000\n"});
    c.push_back({"LocateBeyond64BitsRefused", kRamFiles,
                 with_ram_job({"-L", "123456789ABCDEF0123"}), CmdLine::End,
                 "Download aborted : address too large 123456789ABCDEF0123\n"});
    c.push_back({"LocateMissing", {}, {"-L"}, CmdLine::End,
                 "Download aborted : no address specified\n"});
    c.push_back({"GpioHex", kRamFiles, with_ram_job({"-GPIO", "0x1f"}), CmdLine::Run, "",
                 [](const MainLocals&) { EXPECT_EQ(run.GPIO, 0x1F); }});
    c.push_back({"GpioNotANumberKeepsEarlier", kRamFiles,
                 with_ram_job({"-GPIO", "8", "-GPIO", "q"}), CmdLine::Run, "",
                 [](const MainLocals&) { EXPECT_EQ(run.GPIO, 8); }});
    c.push_back({"GpioSixteenBits", kRamFiles, with_ram_job({"-GPIO", "FFFF"}), CmdLine::Run, "",
                 [](const MainLocals&) { EXPECT_EQ(run.GPIO, 0xFFFF); }});
    c.push_back({"GpioWiderThanSixteenBitsRefused", kRamFiles,
                 with_ram_job({"-GPIO", "0x123456"}), CmdLine::End,
                 "Download aborted : GPIO value too large 0x123456\n"});
    c.push_back({"GpioMissing", {}, {"-GPIO"}, CmdLine::End,
                 "Download aborted : no GPIO value specified\n"});

    // ---- flags ----
    c.push_back({"Flags", kRamFiles, with_ram_job({"-EraseAll", "-EraseObj", "-CHK", "-Reset"}),
                 CmdLine::Run, "", [](const MainLocals& m) {
                     EXPECT_EQ(run.EraseAll, 1);
                     EXPECT_EQ(run.EraseObj, 2);
                     EXPECT_EQ(run.Reset, 1);
                     EXPECT_EQ(m.Check_Checksum, 0);
                     EXPECT_EQ(run.InitLock, 0);
                 }});

    // ---- -Lock and -Custom ----
    c.push_back({"LockCustomFile", kRamFiles, with_ram_job({"-Lock", "LOCK_015.BIN"}),
                 CmdLine::Run, "", [](const MainLocals& m) {
                     EXPECT_STREQ(m.LockFileName, "LOCK_015.BIN");
                     EXPECT_EQ(run.Custom, 15);
                     EXPECT_EQ(run.InitLock, 4);
                     EXPECT_STREQ(m.Downloader_Path, "dwltgt.bin");
                 }});
    c.push_back({"LockMixedCaseIsNotCustom", kRamFiles, with_ram_job({"-Lock", "lock_015.BIN"}),
                 CmdLine::Run, "", [](const MainLocals&) {
                     EXPECT_EQ(run.Custom, 0);
                     EXPECT_EQ(run.InitLock, 4);
                 }});
    c.push_back({"CustomThenLock", kRamFiles,
                 with_ram_job({"-Custom", "3", "-Lock", "lock_015.bin"}), CmdLine::Run, "",
                 [](const MainLocals&) { EXPECT_EQ(run.Custom, 15); }});
    c.push_back({"LockThenCustom", kRamFiles,
                 with_ram_job({"-Lock", "Lock_015.bin", "-Custom", "3"}), CmdLine::Run, "",
                 [](const MainLocals&) { EXPECT_EQ(run.Custom, 3); }});
    c.push_back({"LockTakesFirstWord", kRamFiles, with_ram_job({"-Lock", "  my.bin extra"}),
                 CmdLine::Run, "",
                 [](const MainLocals& m) { EXPECT_STREQ(m.LockFileName, "my.bin"); }});
    c.push_back({"LockMissing", {}, {"-Lock"}, CmdLine::End,
                 "Download aborted : no lock file specified\n"});
    c.push_back({"LockNameTooLong", kRamFiles, {"-Lock", kLong256}, CmdLine::End,
                 "Download aborted : lock file name too long " + kLong256 + "\n"});
    c.push_back({"ResetAndCustom", kRamFiles, with_ram_job({"-Reset", "-Custom", "5"}),
                 CmdLine::Run, "", [](const MainLocals&) {
                     EXPECT_EQ(run.Reset, 1);
                     EXPECT_EQ(run.Custom, 5);
                 }});
    c.push_back({"CustomAndReset", kRamFiles, with_ram_job({"-Custom", "5", "-Reset"}),
                 CmdLine::Run, "", [](const MainLocals&) {
                     EXPECT_EQ(run.Reset, 1);
                     EXPECT_EQ(run.Custom, 5);
                 }});
    c.push_back({"CustomEightBits", kRamFiles, with_ram_job({"-Custom", "+255"}), CmdLine::Run, "",
                 [](const MainLocals&) { EXPECT_EQ(run.Custom, 255); }});
    c.push_back({"CustomWiderThanEightBitsRefused", kRamFiles, with_ram_job({"-Custom", "271"}),
                 CmdLine::End, "Download aborted : custom number out of range 271\n"});
    c.push_back({"CustomNegativeRefused", kRamFiles, with_ram_job({"-Custom", "-1"}),
                 CmdLine::End, "Download aborted : custom number out of range -1\n"});
    c.push_back({"CustomBeyondLongRefused", kRamFiles,
                 with_ram_job({"-Custom", "99999999999999999999"}), CmdLine::End,
                 "Download aborted : custom number out of range 99999999999999999999\n"});
    c.push_back({"CustomNotANumberKeepsEarlier", kRamFiles,
                 with_ram_job({"-Custom", "7", "-Custom", "x7"}), CmdLine::Run, "",
                 [](const MainLocals&) { EXPECT_EQ(run.Custom, 7); }});
    c.push_back({"CustomMissing", {}, {"-Custom"}, CmdLine::End,
                 "Download aborted : no custom number specified\n"});

    // ---- hexadecimal values: one optional 0x prefix, then digits up to the
    // first character that is not one; a second "0x" ends the value at its "0"
    c.push_back({"HexMemoryWithItsPrefix", kRamFiles, with_ram_job({"-M", "0x1F"}), CmdLine::Run,
                 "", [](const MainLocals&) { EXPECT_EQ(run.MemoryCnf, 0x1Fu); }});
    c.push_back({"HexMemorySecondPrefixEndsTheNumber", kRamFiles, with_ram_job({"-M", "0x0x1F"}),
                 CmdLine::Run, "", [](const MainLocals&) { EXPECT_EQ(run.MemoryCnf, 0u); }});
    c.push_back({"HexGpioSecondPrefixInCapitals", kRamFiles, with_ram_job({"-GPIO", "0X0X5"}),
                 CmdLine::Run, "", [](const MainLocals&) { EXPECT_EQ(run.GPIO, 0); }});
    c.push_back({"HexGpioWithoutPrefix", kRamFiles, with_ram_job({"-GPIO", "a5"}), CmdLine::Run,
                 "", [](const MainLocals&) { EXPECT_EQ(run.GPIO, 0xA5); }});
    c.push_back({"HexLocateSecondPrefix", kRamFiles, with_ram_job({"-L", "0x0x10000"}),
                 CmdLine::Run, "", [](const MainLocals&) { EXPECT_EQ(run.LocateAddress, 0u); }});
    // 0x18000 would be refused: the value is the 0 before the second x.
    c.push_back({"HexLocateSecondPrefixBeforeARefusedAddress", kRamFiles,
                 with_ram_job({"-L", "0x0x18000"}), CmdLine::Run, "",
                 [](const MainLocals&) { EXPECT_EQ(run.LocateAddress, 0u); }});
    c.push_back({"HexLocateWithItsPrefix", kRamFiles, with_ram_job({"-L", "0x20000"}),
                 CmdLine::Run, "", [](const MainLocals&) { EXPECT_EQ(run.LocateAddress, 0x20000u); }});
    c.push_back({"HexPortFileEntryWithASecondPrefix",
                 plus(kRamFiles, {{"COM.CNF", "0x0x2F8\n0x3E8\n"}}), with_ram_job({"-C", "2"}),
                 CmdLine::Run, "", [](const MainLocals&) {
                     EXPECT_EQ(run.ComBase[0], 0);
                     EXPECT_EQ(run.ComBase[1], 0x3E8);
                 }});

    // ---- more arguments than an 8-bit index counts ----
    {
        std::vector<std::string> many(200, "-Reset");
        many.push_back("-EraseAll");
        c.push_back({"ManyArguments", kRamFiles, with_ram_job(many), CmdLine::Run, "",
                     [](const MainLocals&) { EXPECT_EQ(run.EraseAll, 1); }});
    }
    return c;
}
// clang-format on

class CommandLineTest : public ::testing::Test {
protected:
    // Puts the program name in front, as the arguments proper begin at index 1. The locals belong
    // to the caller, who can fill them before the pass and look at them after it.
    CmdLine parse(const std::vector<std::string>& args, MainLocals& m) {
        std::vector<std::string> owned = {"dwl"};
        owned.insert(owned.end(), args.begin(), args.end());
        Argv a(owned);
        return ReadCommandLine(a.argc(), a.argv(), m);
    }

    // Runs while the fixture is being built, so it is static and takes the two members it needs as
    // arguments.
    static platform::Platform on(RecordingScreen& screen, FixedClock& clock) {
        screen.show_goto = true;
        platform::Platform p;
        p.screen = &screen;
        p.clock = &clock;
        return p;
    }

    // The order of these members matters: `installed_` is built from `screen_` and `clock_`, so it
    // stands after them, and it is destroyed before them, while what it points to still exists.
    ScratchDir dir_;
    RecordingScreen screen_;
    FixedClock clock_{4321, 0};
    testsupport::Installed installed_{on(screen_, clock_)};
};

// Adds the parameter to the plain fixture, which stays usable for TEST_F.
class CommandLine : public CommandLineTest, public ::testing::WithParamInterface<Case> {};

TEST_P(CommandLine, PrintsAndSets) {
    const Case& c = GetParam();
    // The files must be there before the pass, which looks for them while it reads the options.
    for (const auto& f : c.files) lay_file(f.first, f.second);
    MainLocals m;
    CmdLine result = parse(c.args, m);
    // Compares just whether the run may go on, so a result other than Run passes for End.
    EXPECT_EQ(result == CmdLine::Run, c.result == CmdLine::Run);
    // The whole text is compared, so a message too many fails the case, and an empty output
    // demands silence.
    EXPECT_EQ(screen_.text, c.output);
    if (c.check) c.check(m);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLine, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& p) {
                             // GoogleTest needs a unique name of letters, digits and underscores
                             // for each instance, so a new case's name has to keep to that.
                             return std::string(p.param.name);
                         });

// A COM.CNF that names a device or cannot be read is said as such, and the
// run ends even where the first ports would have default addresses.
TEST_F(CommandLineTest, AComFileThatIsNoReadableFileEndsTheRunWithWhatIsWrong) {
    lay_file("prog.bin");
    ASSERT_EQ(symlink("/dev/zero", "COM.CNF"), 0);
    MainLocals m;
    EXPECT_EQ(parse(with_ram_job({"-C", "1"}), m), CmdLine::End);
    EXPECT_EQ(screen_.text, "COM.CNF is a device, not a file of port addresses.\r\n");
    ASSERT_EQ(unlink("COM.CNF"), 0);

    // Root reads a file of mode 0: the child reads it as nobody then.
    lay_file("COM.CNF", "100\n");
    ASSERT_EQ(chmod("COM.CNF", 0), 0);
    ASSERT_EQ(chmod(".", 0755), 0);
    screen_.text.clear();
    testsupport::ChildEnd end = testsupport::run_in_child(
        [&] {
            if (!testsupport::become_unprivileged()) return 10;
            if (parse(with_ram_job({"-C", "1"}), m) != CmdLine::End) return 1;
            return screen_.text == "COM.CNF cannot be read (Permission denied).\r\n" ? 0 : 2;
        },
        20);
    EXPECT_TRUE(end.exited(0)) << end;
}

TEST_F(CommandLineTest, StartTimeAndLocalsFromFreshStart) {
    lay_file("prog.bin");
    MainLocals m;
    // Left over from an earlier use: the pass must clear the locals itself before it reads an
    // option, or this name would count as a flash job beside -RAM.
    strcpy(m.Binary_Name, "stale");
    m.Warning_Parameter = 1;
    ASSERT_EQ(parse(kRamJob, m), CmdLine::Run);
    EXPECT_EQ(m.StartTime, 4321);
    EXPECT_STREQ(m.Binary_Name, "");
    EXPECT_EQ(m.Warning_Parameter, 0);
    // The start value of the name that -PATH joins to its directory; -InitLock and -Lock replace
    // it.
    EXPECT_STREQ(m.LockFileName, "dwltgt.bin");
    EXPECT_EQ(m.Check_Checksum, 1);
}

// What a run leaves behind in every module is gone after one call.
TEST(FreshState, ResetAllStateRestoresEveryModule) {
    // Each field gets a value that differs from its start value, so a module left out of the reset
    // fails its check below.
    run.NumberCom = 3;
    run.ComBase[0] = 0x100;
    run.IOError = 5;
    strcpy(run.E2pFileName, "W.EEP");
    xfer.Address = 1234;
    xfer.GlobChkSum[2] = 7;
    uart.CheckCTS = 1;
    uart.CheckCPT[3] = 2;
    EscPressed = 1;
    e2p.nNbError = 4;
    e2p.Buffer[10] = 0x55;
    reset_all_state();
    // The start values are not all zero: one port at 0x3F8 is set up again, so clearing the memory
    // would not be enough.
    EXPECT_EQ(run.NumberCom, 1);
    EXPECT_EQ(run.ComBase[0], 0x3F8);
    EXPECT_EQ(run.IOError, 0);
    EXPECT_STREQ(run.E2pFileName, "");
    EXPECT_EQ(xfer.Address, 0u);
    EXPECT_EQ(xfer.GlobChkSum[2], 0);
    EXPECT_EQ(uart.CheckCTS, 0);
    EXPECT_EQ(uart.CheckCPT[3], 0);
    EXPECT_EQ(EscPressed, 0);
    EXPECT_EQ(e2p.nNbError, 0);
    EXPECT_EQ(e2p.Buffer[10], 0);
}

}  // namespace
