// dwl-vm-lines DIR N PROGRAM [ARG...]
//
// Makes N pseudo-terminal pairs for the emulated serial ports of the VM
// test, then runs PROGRAM (QEMU) in its place. Pair k (0 to N-1) has its
// master on descriptor 100 + k, which QEMU takes with -add-fd as the host
// device of a serial back end; its slave is the line's other end, named by
// the symbolic link DIR/lineK, for the host's side of the port (dwl-module
// or the loopback plug). DIR/ptsM is the pair's line file (line_word.h),
// which the shim (line_shim.cpp) maps in both programs.
//
// Each slave stays open in PROGRAM too, set raw: while no program is on a
// line, what the guest sends waits there, and is not echoed back to it as a
// terminal's cooked settings would.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/vm/line_word.h"

namespace {

int fail(const std::string& what) {
    fprintf(stderr, "dwl-vm-lines: %s: %s\n", what.c_str(), strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: dwl-vm-lines DIR N PROGRAM [ARG...]\n");
        return 2;
    }
    std::string dir = argv[1];
    int count = atoi(argv[2]);
    if (count < 1 || count > 50) {
        fprintf(stderr, "dwl-vm-lines: N must be 1 to 50\n");
        return 2;
    }
    for (int k = 0; k < count; ++k) {
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return fail("posix_openpt");
        char name[128];
        if (ptsname_r(master, name, sizeof name) != 0) return fail("ptsname");
        int slave = open(name, O_RDWR | O_NOCTTY);
        if (slave < 0) return fail(name);
        struct termios t;
        if (tcgetattr(slave, &t) != 0) return fail(name);
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL;
        if (tcsetattr(slave, TCSANOW, &t) != 0) return fail(name);
        std::string word = dir + "/pts" + (name + strlen("/dev/pts/"));
        int wfd = open(word.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (wfd < 0 || ftruncate(wfd, sizeof(linewire::LineFile)) != 0) return fail(word);
        close(wfd);
        std::string link = dir + "/line" + std::to_string(k);
        unlink(link.c_str());
        if (symlink(name, link.c_str()) != 0) return fail(link);
        if (dup2(master, 100 + k) < 0 || dup2(slave, 200 + k) < 0) return fail("dup2");
        close(master);
        close(slave);
    }
    execvp(argv[3], argv + 3);
    return fail(argv[3]);
}
