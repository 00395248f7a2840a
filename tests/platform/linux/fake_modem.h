// The modem lines and CTS change counter of a made-up driver, for the
// doubles of SerialSys that answer TIOCMGET and TIOCGICOUNT.
#pragma once
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <vector>

struct FakeModem {
    bool lines_supported = true;
    bool counter_supported = false;
    int bits = 0;       // TIOCM_* levels
    int cts_count = 0;  // the driver's CTS change counter
    int modem_reads = 0;
    int count_reads = 0;
    int rearms = 0;
    // TIOCMIWAIT: refused (as on a pseudo-terminal) unless supported; the
    // limit of each wait asked.
    bool modem_wait_supported = false;
    std::vector<int> modem_waits;
    std::vector<int> outputs_set;  // the levels after each TIOCMBIS / TIOCMBIC

    void flip_cts() { bits ^= TIOCM_CTS; }

    // TIOCMGET
    int answer_modem_lines(int* out) {
        ++modem_reads;
        if (!lines_supported) return refuse();
        *out = bits;
        return 0;
    }
    // TIOCMBIS (on) / TIOCMBIC
    int answer_set_outputs(int which, bool on) {
        if (!lines_supported) return refuse();
        bits = on ? (bits | which) : (bits & ~which);
        outputs_set.push_back(bits);
        return 0;
    }
    // TIOCGICOUNT
    int answer_interrupt_counts(struct serial_icounter_struct* c) {
        ++count_reads;
        if (!counter_supported) return refuse();
        *c = {};
        c->cts = cts_count;
        return 0;
    }

private:
    static int refuse() {
        errno = EINVAL;
        return -1;
    }
};
