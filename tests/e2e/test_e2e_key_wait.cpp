// dwl-sim on a terminal in a folder where the trace cannot be written: the
// run waits for a key from the person at the terminal, and that wait takes
// the real time it takes, in the run's elapsed time too (virtual time used
// to race through it: "End of download : 4988434 secondes.").
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/sim_run.h"

using namespace e2e;

namespace {

TEST(E2eKeyWait, TheKeyWaitOfAFolderWithoutTraceTakesRealTime) {
    SimRun r;
    r.file("img.bin", pattern(300));
    r.file("dwltgt.bin", pattern(40));
    r.file("COM.CNF", "100\n");
    ASSERT_EQ(mkdir(r.path("dwl.trc").c_str(), 0755), 0) << "a trace that cannot be opened";
    int fd = -1;
    pid_t pid = forkpty(&fd, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(r.dir().c_str()) != 0) _exit(126);
        execl(DWL_SIM_BINARY, DWL_SIM_BINARY, "-C", "0", "-BIN", "img.bin", (char*)nullptr);
        _exit(127);
    }
    auto t0 = std::chrono::steady_clock::now();
    std::string screen;
    bool key_sent = false;
    char buf[4096];
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            screen.append(buf, static_cast<size_t>(n));
        }
        auto waited = std::chrono::steady_clock::now() - t0;
        if (!key_sent && screen.find("PLEASE ANY KEY TO DOWNLOAD") != std::string::npos &&
            waited > std::chrono::milliseconds(500)) {
            ASSERT_EQ(write(fd, "x", 1), 1);
            key_sent = true;
        }
        if (waited > std::chrono::seconds(20)) {
            kill(pid, SIGKILL);
            break;
        }
    }
    double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    int status = 0;
    waitpid(pid, &status, 0);
    close(fd);
    ASSERT_TRUE(key_sent) << screen;
    ASSERT_TRUE(WIFEXITED(status)) << screen;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string end = "End of download : ";
    size_t at = screen.find(end);
    ASSERT_NE(at, std::string::npos) << screen;
    long seconds = strtol(screen.c_str() + at + end.size(), nullptr, 10);
    EXPECT_LE(seconds, static_cast<long>(real) + 1) << screen;
}

}  // namespace
