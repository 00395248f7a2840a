// A made-up device for the tests of a real port's parts: descriptor 10,
// which no call ever takes to the machine (the base fails the test on any
// call not answered here), with the modem lines of FakeModem. The clock
// moves only by sleeps and by `now_us`.
#pragma once
#include <sys/ioctl.h>

#include <cerrno>
#include <deque>
#include <sstream>
#include <string>

#include "platform/linux/serial_device.h"
#include "tests/platform/linux/fake_modem.h"
#include "tests/support/strict_serial_sys.h"

class DeviceDouble : public testsys::StrictSerialSys, public FakeModem {
public:
    static constexpr int kFd = 10;

    long long now_us = 1000000;
    // read(): each entry is one call's result: a byte (0 to 255), 0 for an
    // empty read (-256), or -errno; none left: EAGAIN.
    static constexpr int kEmpty = -256;
    std::deque<int> reads;
    // TIOCOUTQ: the bytes queued, or -1 when the driver does not tell.
    int output_queue_bytes = -1;

    void sleep_us(int us) override { now_us += us; }
    long long monotonic_us() override { return now_us; }
    long long monotonic_ns() override { return now_us * 1000; }
    ssize_t read(int, void* buf, size_t) override {
        if (reads.empty()) return fail(EAGAIN);
        int r = reads.front();
        reads.pop_front();
        if (r == kEmpty) return 0;
        if (r < 0) return fail(-r);
        *static_cast<unsigned char*>(buf) = static_cast<unsigned char>(r);
        return 1;
    }
    int output_queue(int, int* bytes) override {
        if (output_queue_bytes < 0) return fail(ENOTTY);
        *bytes = output_queue_bytes;
        return 0;
    }
    int modem_lines(int, int* out) override { return answer_modem_lines(out); }
    int interrupt_counts(int, struct serial_icounter_struct* c) override {
        return answer_interrupt_counts(c);
    }
    void rearm_modem_counting(int) override { ++rearms; }
    int wait_modem_change(int, int, int timeout_us) override {
        modem_waits.push_back(timeout_us);
        if (!modem_wait_supported) return fail(ENOTTY);
        now_us += timeout_us;
        return fail(ETIMEDOUT);
    }

private:
    static int fail(int error) {
        errno = error;
        return -1;
    }
};

// A SerialDevice on a DeviceDouble, its reports kept.
struct DeviceRig {
    DeviceDouble sys;
    char* text = nullptr;
    size_t size = 0;
    std::FILE* report = open_memstream(&text, &size);
    platform::linux_serial::SerialDevice device{sys, DeviceDouble::kFd, "serial 1: test", report};

    ~DeviceRig() {
        std::fclose(report);
        free(text);
    }
    std::string reported() {
        std::fflush(report);
        return std::string(text, size);
    }
};
