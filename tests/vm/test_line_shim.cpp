// The VM test's modem lines for pseudo-terminals (line_shim.cpp), through
// the loopback plug that make vm-test puts on a line: the test plays the
// far end (QEMU's side) on the pty's master and sets its lines in the line
// file directly, as the shim in QEMU would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "tests/platform/linux/pty_pair.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/vm/line_word.h"

namespace {

using testsupport::ProgramSetup;
using testsupport::read_file;
using testsupport::start_program;
using testsupport::StartedProgram;
using testsupport::TempDir;

// The plug on the pty's slave, with the shim preloaded. ASan checks that its
// runtime comes first, which a preloaded library (built with it) is not.
StartedProgram start_plug(const TempDir& dir, const PtyPair& pty) {
    ProgramSetup setup;
    setup.dir = dir.path();
    setup.err = "plug.err";
    const char* asan = getenv("ASAN_OPTIONS");
    setup.env = {{"LD_PRELOAD", DWL_LINE_SHIM},
                 {"DWL_LINE_SHIM_DIR", dir.path()},
                 {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}};
    return start_program({DWL_VM_PLUG, pty.slave_path()}, setup);
}

bool within(int ms, const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct SharedLine {
    std::atomic<uint32_t> lines;
    std::atomic<uint32_t> rts_changes[2];
};

TEST(LineShim, ThePlugSeesTheFarEndsRtsAsCtsAndItsRtsCrossesBack) {
    TempDir dir;
    PtyPair pty;
    std::string number = pty.slave_path().substr(strlen("/dev/pts/"));
    std::string file = dir.path() + "/pts" + number;
    int fd = open(file.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, sizeof(linewire::LineFile)), 0);
    void* map = mmap(nullptr, sizeof(SharedLine), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    ASSERT_NE(map, MAP_FAILED);
    auto* line = static_cast<SharedLine*>(map);

    StartedProgram plug = start_plug(dir, pty);
    ASSERT_TRUE(within(5000, [&] {
        return read_file(dir.path() + "/plug.err").find(": ready") != std::string::npos;
    })) << read_file(dir.path() + "/plug.err");

    // Bytes come back.
    const u8 bytes[] = {0x00, 0x0A, 0x0D, 0x11, 0xFF};
    ASSERT_EQ(write(pty.master(), bytes, sizeof bytes), ssize_t(sizeof bytes));
    EXPECT_EQ(pty.receive(sizeof bytes), std::vector<u8>(bytes, bytes + sizeof bytes));

    // The master end's RTS is the slave's CTS: the plug follows it with its
    // own RTS, which the line file has as the slave end's, counted.
    const uint32_t slave_rts = linewire::kRts << linewire::shift(false);
    line->lines.fetch_or(linewire::kRts << linewire::shift(true));
    EXPECT_TRUE(within(2000, [&] { return (line->lines.load() & slave_rts) != 0; }));
    line->lines.fetch_and(~(linewire::kRts << linewire::shift(true)));
    EXPECT_TRUE(within(2000, [&] { return (line->lines.load() & slave_rts) == 0; }));
    // DTR is not RTS: the plug's RTS stays. Each look of the plug at the
    // lines follows its echo, so once a second byte is back the plug has
    // looked at them with DTR on.
    line->lines.fetch_or(linewire::kDtr << linewire::shift(true));
    for (u8 b : {u8(0x31), u8(0x32)}) {
        ASSERT_EQ(write(pty.master(), &b, 1), 1);
        EXPECT_EQ(pty.receive(1), std::vector<u8>{b});
    }
    EXPECT_EQ(line->lines.load() & slave_rts, 0u);
    EXPECT_EQ(line->rts_changes[1].load(), 2u);
    EXPECT_EQ(line->rts_changes[0].load(), 0u);  // set here, not through the shim

    kill(plug.pid(), SIGTERM);
    EXPECT_TRUE(plug.wait(10).exited(0));
    EXPECT_NE(read_file(dir.path() + "/plug.err").find("7 bytes sent back, RTS changed 2 times"),
              std::string::npos)
        << read_file(dir.path() + "/plug.err");
    munmap(map, sizeof(SharedLine));
}

// A pty without a line file keeps what a pty has: no modem lines.
TEST(LineShim, APtyWithoutALineFileHasNoModemLines) {
    TempDir dir;
    PtyPair pty;
    StartedProgram plug = start_plug(dir, pty);
    EXPECT_TRUE(plug.wait(10).exited(1));
    EXPECT_NE(read_file(dir.path() + "/plug.err").find("has no modem lines"), std::string::npos)
        << read_file(dir.path() + "/plug.err");
}

}  // namespace
