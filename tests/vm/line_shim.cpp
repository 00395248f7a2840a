// Modem lines for pseudo-terminals, loaded with LD_PRELOAD into QEMU and
// into the host's side of each emulated serial port (dwl-module, the
// loopback plug).
//
// A pty pair carries bytes but no modem lines: TIOCMGET fails on both
// ends, so QEMU's serial back end reads every line off and a program on
// the other end finds no CTS to pace with. This library answers TIOCMGET,
// TIOCMSET, TIOCMBIS and TIOCMBIC on the pty pairs that have a line word
// in DWL_LINE_SHIM_DIR (a 4-byte file "ptsN" for /dev/pts/N, made by
// dwl-vm-lines), as a null-modem cable would wire them: one end's RTS is
// the other's CTS, its DTR the other's DSR and DCD. Either end may be the
// master or the slave; each finds the pair by its number. Every other
// descriptor and request goes to the real ioctl.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "tests/vm/line_word.h"

namespace {

using RealIoctl = int (*)(int, unsigned long, ...);

RealIoctl real_ioctl() {
    static RealIoctl real = reinterpret_cast<RealIoctl>(dlsym(RTLD_NEXT, "ioctl"));
    return real;
}

// Unix98 pty slaves have majors 136 to 143.
bool pty_slave_number(const struct stat& st, unsigned& number) {
    if (!S_ISCHR(st.st_mode)) return false;
    unsigned major_number = major(st.st_rdev);
    if (major_number < 136 || major_number > 143) return false;
    number = (major_number - 136) * 256 + minor(st.st_rdev);
    return true;
}

// Which end of which pair the descriptor is, or false for any other file.
bool pty_end(int fd, unsigned& number, bool& master) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    if (pty_slave_number(st, number)) {
        master = false;
        return true;
    }
    if (!S_ISCHR(st.st_mode) || major(st.st_rdev) != 5 || minor(st.st_rdev) != 2) return false;
    int n = 0;
    if (real_ioctl()(fd, TIOCGPTN, &n) != 0) return false;
    number = static_cast<unsigned>(n);
    master = true;
    return true;
}

struct SharedLine {
    std::atomic<uint32_t> lines;
    std::atomic<uint32_t> rts_changes[2];
};
static_assert(sizeof(SharedLine) == sizeof(linewire::LineFile), "the line file's layout");

// The mapped line files, by pair number; a pair without one is left to the
// real ioctl (looked up again each time: the file may come later).
SharedLine* line_file(unsigned number) {
    static std::mutex lock;
    static SharedLine* files[4096] = {};
    if (number >= 4096) return nullptr;
    std::lock_guard<std::mutex> hold(lock);
    if (files[number] != nullptr) return files[number];
    const char* dir = getenv("DWL_LINE_SHIM_DIR");
    if (dir == nullptr || *dir == '\0') return nullptr;
    char path[4096];
    snprintf(path, sizeof path, "%s/pts%u", dir, number);
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    void* map = mmap(nullptr, sizeof(SharedLine), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return nullptr;
    files[number] = static_cast<SharedLine*>(map);
    return files[number];
}

int serve(SharedLine& line, bool master, unsigned long request, int* arg) {
    std::atomic<uint32_t>& word = line.lines;
    if (arg == nullptr) {
        errno = EFAULT;
        return -1;
    }
    if (request == TIOCMGET) {
        *arg = linewire::modem_bits(word.load(), master);
        return 0;
    }
    uint32_t old_word = word.load();
    uint32_t new_word;
    do {
        int own = linewire::own_bits(old_word, master);
        if (request == TIOCMSET)
            own = *arg;
        else if (request == TIOCMBIS)
            own |= *arg;
        else
            own &= ~*arg;
        new_word = linewire::with_own_bits(old_word, master, own);
    } while (!word.compare_exchange_weak(old_word, new_word));
    if ((linewire::own_bits(old_word, master) ^ linewire::own_bits(new_word, master)) & TIOCM_RTS)
        line.rts_changes[master ? 0 : 1].fetch_add(1);
    return 0;
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC) {
        unsigned number = 0;
        bool master = false;
        if (pty_end(fd, number, master)) {
            SharedLine* line = line_file(number);
            if (line != nullptr) return serve(*line, master, request, static_cast<int*>(arg));
        }
    }
    return real_ioctl()(fd, request, arg);
}
