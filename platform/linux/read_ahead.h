// The byte a real port has read ahead of RBR: LSR data ready says one is
// there, an RBR read takes it (or reads the previous byte again, as the
// UART's register does when nothing new came). Also when input was last
// looked for, so that a read that is not part of a loop can report input
// as of a recent look instead of asking the driver again.
#pragma once
#include "platform/linux/serial_device.h"
#include "platform/types.h"

namespace platform {
namespace linux_serial {

// A look for input younger than this stands for a new one.
constexpr long long kInputLookUs = 1000;

class ReadAhead {
public:
    explicit ReadAhead(SerialDevice& device) : device_(device) {}

    bool has_byte() const { return have_byte_; }
    // One byte into the read-ahead, if one is there; false when none is.
    // With the line raw (VMIN 0) a read returns 0 both when nothing is
    // there and after a hang-up: only after poll said it is readable
    // (readable) does 0 mean the device is gone.
    bool fetch(bool readable);
    // Looks for a byte at once and notes the look.
    void look() {
        fetch(false);
        looked();
    }
    // Input was looked for now (a read, or a poll for POLLIN).
    void looked() { look_us_ = device_.sys().monotonic_us(); }
    // No look recent enough to stand for a new one.
    bool look_due() const {
        return look_us_ < 0 || device_.sys().monotonic_us() - look_us_ >= kInputLookUs;
    }
    // RBR: the byte read ahead, or the previous one when none came.
    u8 take();
    // Forgets the byte read ahead (the line's input was discarded).
    void discard() { have_byte_ = false; }

private:
    SerialDevice& device_;
    bool have_byte_ = false;
    u8 byte_ = 0;
    u8 rbr_ = 0;               // what RBR reads when nothing new came
    long long look_us_ = -1;   // the last look for input
};

}  // namespace linux_serial
}  // namespace platform
