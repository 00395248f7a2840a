// Setting a serial line: a setting that a signal interrupted is made again,
// and a setting that waits for the output to leave waits a bounded time, so
// that a device that has stopped sending cannot hold the program.
#pragma once
#include <termios.h>

#include <string>

#include "platform/linux/serial_sys.h"
#include "platform/types.h"

namespace platform {
namespace linux_serial {

// The least time the output is given to leave: room for a UART's FIFO and
// shift register, and for a USB adapter's next packets.
constexpr long long kDrainFloorUs = 500000;
// A line whose rate cannot be read is taken to run at the slowest rate the
// downloader sets: a longer wait, never a cut one.
constexpr u32 kDrainRateWhenUnknown = 1200;

// tcsetattr, made again when a signal interrupted it.
int set_line(SerialSys& sys, int fd, int when, const struct termios& settings);

// A driver may accept a setting and ignore a part of it. What the line read
// back after a set_line that succeeded (now) kept of its own in place of
// the speed, the frame (CSIZE, PARENB, CSTOPB), RTS/CTS flow control and
// CLOCAL and CREAD of settings, for a report ("9600 baud, its own RTS/CTS
// flow control"); "" when it took them all.
std::string settings_not_taken(const struct termios& now, const struct termios& settings);

// Discards the output not yet sent and sets settings at once: for a line
// whose device will not send it (and whose close would otherwise wait for
// it, up to the driver's closing wait of 30 s).
void set_line_discarding_output(SerialSys& sys, int fd, const struct termios& settings);

// How long queued bytes may take to leave at baud (0: unknown): twice
// their time on the line (a USB adapter sends in packets, with gaps), and
// never less than kDrainFloorUs.
long long drain_limit_us(long long queued, u32 baud);

// Sets settings once the output already written has left, as TCSADRAIN
// does, giving it drain_limit_us for the bytes queued now at the line's
// present rate. Output still there after that will not leave: it is
// discarded and the settings are made at once. Returns whether the output
// left.
bool set_line_after_drain(SerialSys& sys, int fd, const struct termios& settings);

}  // namespace linux_serial
}  // namespace platform
