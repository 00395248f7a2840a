// The calls of another SerialSys, except that nothing waits: a sleep
// returns at once and a poll does not wait. Ports on it look without ever
// sleeping, a whole core: the benchmark's reference for the fastest a host
// can react (the floor of a USB adapter), and the tests' fastest sender.
#pragma once
#include "tests/support/strict_serial_sys.h"

namespace linemodel {

class SpinningSys : public testsys::ForwardingSerialSys {
public:
    explicit SpinningSys(platform::linux_serial::SerialSys& under) : ForwardingSerialSys(under) {}

    void sleep_us(int) override {}
    int poll(struct pollfd* fds, nfds_t n, int) override {
        return ForwardingSerialSys::poll(fds, n, 0);
    }
    int wait_modem_change(int fd, int lines, int) override {
        return ForwardingSerialSys::wait_modem_change(fd, lines, 0);
    }
};

}  // namespace linemodel
