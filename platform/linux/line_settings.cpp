/*
 * Applies termios settings to a line, either at once or after its queued output has had time to
 * leave. The waiting path estimates a time limit from the queue length and the present rate, then
 * tries until that deadline. When the wait fails, it falls back to flushing the queue and setting
 * the line immediately, so the new settings are attempted on both paths.
 */
#include "platform/linux/line_settings.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/linux/linux_serial_port.h"

namespace platform {
namespace linux_serial {

namespace {
constexpr long long kBitsPerByte = 10;  // start, 8 data, stop
}

int set_line(SerialSys& sys, int fd, int when, const struct termios& settings) {
    int r;
    // Only EINTR is retried; any other failure returns with errno still set for the caller.
    do {
        r = sys.tcsetattr(fd, when, &settings);
    } while (r != 0 && errno == EINTR);
    return r;
}

std::string settings_not_taken(const struct termios& now, const struct termios& settings) {
    std::string kept;
    auto add = [&kept](const std::string& part) { kept += (kept.empty() ? "" : ", ") + part; };
    auto differ = [&](tcflag_t bits) { return (now.c_cflag & bits) != (settings.c_cflag & bits); };
    if (cfgetospeed(&now) != cfgetospeed(&settings)) {
        u32 baud = baud_of(cfgetospeed(&now));
        add(baud ? std::to_string(baud) + " baud" : "another rate");
    }
    if (differ(CSIZE | PARENB | CSTOPB)) add("its own data bits, parity or stop bits");
    if (differ(CRTSCTS)) add("its own RTS/CTS flow control");
    if (differ(CLOCAL | CREAD)) add("its own CLOCAL or CREAD");
    return kept;
}

void set_line_discarding_output(SerialSys& sys, int fd, const struct termios& settings) {
    sys.tcflush(fd, TCOFLUSH);
    set_line(sys, fd, TCSANOW, settings);
}

long long drain_limit_us(long long queued, u32 baud) {
    if (baud == 0) baud = kDrainRateWhenUnknown;
    // At 9600 baud, 1200 queued bytes take 1,250,000 us, so the limit is 2.5 s; 10 bytes take
    // 10,416 us, and the floor of 500,000 us wins. The long long factors keep the product out of
    // int range trouble.
    long long on_line_us = queued * kBitsPerByte * 1000000LL / baud;
    return std::max(kDrainFloorUs, 2 * on_line_us);
}

bool set_line_after_drain(SerialSys& sys, int fd, const struct termios& settings) {
    struct termios now = {};
    // The queued bytes leave at the line's present rate, not the one in settings. A failed read
    // gives 0, which drain_limit_us replaces with its slow default.
    u32 baud = sys.tcgetattr(fd, &now) == 0 ? baud_of(cfgetospeed(&now)) : 0;
    int queued = 0;
    if (sys.output_queue(fd, &queued) != 0 || queued < 0) queued = 0;
    // Fixed once before the loop, so repeated signals cannot stretch the total wait.
    long long deadline = sys.monotonic_us() + drain_limit_us(queued, baud);
    // Another signal may end the drain before its time: it goes on for
    // what is left of it.
    for (;;) {
        long long left = deadline - sys.monotonic_us();
        if (left <= 0) break;
        int limit = static_cast<int>(std::min<long long>(left, INT_MAX));
        if (sys.set_after_drain(fd, &settings, limit) == 0) return true;
        if (errno != EINTR) break;
    }
    set_line_discarding_output(sys, fd, settings);
    return false;
}

}  // namespace linux_serial
}  // namespace platform
