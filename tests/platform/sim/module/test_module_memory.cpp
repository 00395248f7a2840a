// The simulated modules when memory runs short (16 chips of 4 MiB and
// their logs under a memory limit): a log stops where it is, with a note,
// and the dump says which logs stopped; a FLASH sector that cannot be had
// is the module's write failure. The run is never ended by the allocation
// that failed. The allocator of this test program refuses large blocks on
// demand, as a memory limit would.
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "module_support.h"
#include "platform/sim/module/flash_chip.h"
#include "platform/sim/module/module_rig.h"
#include "platform/sim/module/scenario.h"
#include "platform/sim/sim.h"
#include "tests/support/scratch_dir.h"

namespace {
// Blocks from this size on are refused while it is not 0.
size_t g_refused_from = 0;
}  // namespace

// None of these is inlined: where one is, gcc sees the malloc() or free()
// inside it at the call site, paired with the other operator, and warns of
// a mismatch (the deletes at -O2, the news at -O3).
__attribute__((noinline)) void* operator new(size_t n) {
    if (g_refused_from && n >= g_refused_from) throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { std::free(p); }
// The array forms too: a sanitizer's runtime gives its own, which would
// not go through the ones above.
__attribute__((noinline)) void* operator new[](size_t n) { return operator new(n); }
__attribute__((noinline)) void operator delete[](void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using modsim::ModuleLog;
using testsupport::read_file;
using testsupport::TempDir;

constexpr size_t kRefusedFrom = 64 * 1024;

// A record of 128 bytes: one log line of about 400 characters.
void log_record(ModuleLog& log) {
    unsigned char record[128];
    for (size_t i = 0; i < sizeof record; ++i) record[i] = static_cast<unsigned char>(i);
    log.message("binary", 115200, record, sizeof record);
}

// Logs records until the log's text would need a block of kRefusedFrom.
void fill_until_cut(ModuleLog& log) {
    g_refused_from = kRefusedFrom;
    for (int i = 0; i < 1000 && !log.cut(); ++i) log_record(log);
    g_refused_from = 0;
}

TEST(ModuleMemory, ALogThatNoLongerFitsStopsAtAWholeLine) {
    ModuleLog log;
    fill_until_cut(log);
    ASSERT_TRUE(log.cut());
    const std::string text = log.text();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "a line cut in the middle";
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) ASSERT_EQ(line.compare(0, 14, "binary\t115200\t"), 0) << line;

    // Nothing more is taken once it has stopped, though memory is back.
    log_record(log);
    log.note("later");
    EXPECT_EQ(log.text(), text);

    TempDir dir;
    ASSERT_TRUE(log.save(dir.file("m.log")));
    EXPECT_EQ(read_file(dir.file("m.log")),
              text + "# the log stops here: not enough memory to hold more of it\n");
}

TEST(ModuleMemory, TheDumpSaysWhichLogsStopped) {
    TempDir dir;
    sim::SimMachine machine;
    machine.install();
    modsim::Scenario scenario;
    modsim::ModuleRig rig(machine, scenario);
    const u16 bases[] = {0x3F8, 0x2F8, 0x3E8};
    ASSERT_EQ(rig.attach(bases, 3), "");
    fill_until_cut(rig.module_on_port(0)->log());
    fill_until_cut(rig.module_on_port(2)->log());
    log_record(rig.module_on_port(1)->log());

    std::string error;
    EXPECT_FALSE(rig.dump(dir.file("dump"), &error));
    EXPECT_EQ(error, dir.file("dump") +
                         ": the logs of modules 1, 3 stop early: not enough memory to hold more "
                         "during the run");
    // Every file is written all the same.
    EXPECT_EQ(read_file(dir.file("dump/module2.log")), rig.module_on_port(1)->log().text());
    EXPECT_NE(read_file(dir.file("dump/module3.log")).find("# the log stops here"),
              std::string::npos);
    EXPECT_EQ(read_file(dir.file("dump/module3.flash")).size(), 1024u * 1024u);
}

// A sector the chip cannot get memory for: nothing is written, and the
// module answers the record with its write failure (0x18), which drops it.
TEST(ModuleMemory, AFlashSectorThatCannotBeHadIsAWriteFailure) {
    modsim::FlashChip chip(1024 * 1024);
    const u8 data[4] = {1, 2, 3, 4};
    g_refused_from = kRefusedFrom;
    EXPECT_EQ(chip.write(0x10000 - 2, data, 4), modsim::FlashChip::Write::NoMemory);
    g_refused_from = 0;
    EXPECT_EQ(chip.at(0x10000 - 2), 0xFF) << "written in part";
    EXPECT_EQ(chip.bytes_held(), 0u);
    EXPECT_EQ(chip.write(0x10000 - 2, data, 4), modsim::FlashChip::Write::Done);
    EXPECT_EQ(chip.at(0x10000 + 1), 4);

    modtest::ModuleHarness h;
    ASSERT_NO_FATAL_FAILURE(h.boot());
    ASSERT_NO_FATAL_FAILURE(h.erase());
    g_refused_from = kRefusedFrom;
    h.send(modtest::framed(modtest::Bytes(128, 0x5A)), modtest::kWorking);
    int answer = h.answer();
    g_refused_from = 0;
    EXPECT_EQ(answer, 0x18);
    EXPECT_TRUE(h.module().stopped());
    EXPECT_NE(h.module().log().text().find("# write failure: no memory for the FLASH at 0"),
              std::string::npos)
        << h.module().log().text();
}

}  // namespace
