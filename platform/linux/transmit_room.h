// Whether a real port's driver has room for a byte, and when a driver
// without room has stopped sending. A driver's queue holds thousands of
// bytes: after it showed room, the next kSureRoomWrites bytes surely fit
// without asking again. A driver with no room whose output queue has not
// gone down for kTransmitStallUs has stopped sending: the device is lost,
// since a THR-empty loop has no time limit of its own.
#pragma once
#include "platform/linux/serial_device.h"

namespace platform {
namespace linux_serial {

constexpr int kSureRoomWrites = 32;
// A working line sends a byte within a few byte times (a USB adapter
// within its latency timer, at most 16 ms); the bound is small against the
// 5 s a message may take, which a port held here would spend for every
// other port.
constexpr long long kTransmitStallUs = 200000;

class TransmitRoom {
public:
    explicit TransmitRoom(SerialDevice& device) : device_(device) {}

    bool known() const { return room_; }  // surely, or at the last look
    // The driver showed room (poll said POLLOUT).
    void seen() {
        room_ = true;
        writes_since_room_ = 0;
    }
    // The driver refused a byte.
    void refused() { room_ = false; }
    // The driver took a byte: room stays known for the next bytes, up to
    // kSureRoomWrites since it was seen.
    void byte_taken() {
        ++writes_since_room_;
        room_ = writes_since_room_ < kSureRoomWrites;
    }
    // There is room: whatever stall was being timed is over.
    void not_stalled() { stall_since_us_ = -1; }
    // Called while the driver has no room: true (and the device lost) once
    // its output queue has not gone down for kTransmitStallUs. A driver
    // that does not tell its queue is judged by the time without room alone.
    bool stalled();

private:
    SerialDevice& device_;
    bool room_ = false;
    int writes_since_room_ = 0;
    long long stall_since_us_ = -1;  // no room, and the queue no shorter, since
    int stall_queue_ = 0;            // the queue then (TIOCOUTQ), or INT_MAX
};

}  // namespace linux_serial
}  // namespace platform
