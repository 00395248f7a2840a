// A pseudo-terminal pair standing in for a serial line: the device under
// test opens the slave, the test plays the far end on the master.
//
// The test also keeps a slave descriptor of its own (`probe`), opened
// before the device is, which it never reads: it only asks how many bytes
// wait in the line's input (FIONREAD), so that a test can wait until the
// far end's bytes have really arrived.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/types.h"

class PtyPair {
public:
    PtyPair() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) std::abort();
        char name[128];
        if (ptsname_r(master_, name, sizeof name) != 0) std::abort();
        slave_path_ = name;
        probe_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (probe_ < 0) std::abort();
    }
    ~PtyPair() { hang_up(); }

    // The far end goes away: the slave side sees a hang-up.
    void hang_up() {
        if (probe_ >= 0) ::close(probe_);
        if (master_ >= 0) ::close(master_);
        probe_ = master_ = -1;
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& slave_path() const { return slave_path_; }
    int master() const { return master_; }
    int probe() const { return probe_; }

    // The line's settings as the device left them (a pty pair shares them).
    struct termios settings() const {
        struct termios t = {};
        ::tcgetattr(probe_, &t);
        return t;
    }

    // Leaves the line as a terminal has it (cooked, echoing, 9600 baud), so
    // that a test can see whether a device put those settings back.
    bool make_cooked() const {
        struct termios t = settings();
        t.c_lflag |= ICANON | ECHO | ISIG;
        t.c_iflag |= ICRNL;
        t.c_oflag |= OPOST | ONLCR;
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        return ::tcsetattr(probe_, TCSANOW, &t) == 0;
    }

    speed_t out_speed() const {
        struct termios t = settings();
        return cfgetospeed(&t);
    }

    // Bytes waiting in the line's input, for the device to read.
    int queued_input() const {
        int n = 0;
        ::ioctl(probe_, FIONREAD, &n);
        return n;
    }

    void send(const std::vector<u8>& bytes) const {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t r = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (r > 0) done += static_cast<size_t>(r);
        }
    }

    // Waits until at least n bytes wait in the line's input.
    bool wait_queued(int n, int timeout_ms = 2000) const {
        for (int waited = 0; waited < timeout_ms; ++waited) {
            if (queued_input() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return queued_input() >= n;
    }

    // Reads n bytes from the far end, or fewer if they do not come in time.
    std::vector<u8> receive(size_t n, int timeout_ms = 2000) const {
        std::vector<u8> out;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
            struct pollfd p = {master_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            u8 buf[512];
            size_t want = std::min(sizeof buf, n - out.size());
            ssize_t r = ::read(master_, buf, want);
            if (r > 0) out.insert(out.end(), buf, buf + r);
        }
        return out;
    }

private:
    int master_ = -1;
    int probe_ = -1;
    std::string slave_path_;
};

// What a device wrote to its report stream.
class ReportCapture {
public:
    ReportCapture() : f_(std::tmpfile()) {}
    ~ReportCapture() { std::fclose(f_); }
    std::FILE* stream() const { return f_; }
    std::string text() const {
        std::fflush(f_);
        long end = std::ftell(f_);
        std::string s(static_cast<size_t>(end), '\0');
        std::rewind(f_);
        size_t n = std::fread(&s[0], 1, s.size(), f_);
        s.resize(n);
        std::fseek(f_, 0, SEEK_END);
        return s;
    }

private:
    std::FILE* f_;
};
