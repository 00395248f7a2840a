// A real port's line as termios sets it: taken over when the port opens
// (saved first for every restore path, low latency asked for, the receive
// trigger at 1 byte), set raw 8N1 at each rate the registers ask for, and
// put back as it was found when the port closes.
#pragma once
#include <linux/serial.h>
#include <sys/types.h>
#include <termios.h>

#include <string>

#include "platform/linux/line_restore.h"
#include "platform/linux/serial_device.h"
#include "platform/types.h"

namespace platform {
namespace linux_serial {

// The termios speed constant for a rate, or B0 when there is none.
speed_t speed_constant(u32 baud);
// The rate of a termios speed constant, or 0 when it is none of the above.
u32 baud_of(speed_t speed);

class TermiosLine {
public:
    explicit TermiosLine(SerialDevice& device) : device_(device) {}

    // Saves the line's settings for the restore paths and asks the driver
    // for low latency. False (the device lost) when the settings cannot be
    // read.
    bool take_over();
    // Where the driver's receive FIFO trigger can be set (rx_trig_bytes of
    // the character device rdev), sets it to 1 byte for the run, so that
    // an answer is not held for the FIFO's time-out; saved first.
    void set_rx_trigger(dev_t rdev);
    // A rate the line can run at; one it cannot is reported once and the
    // line stays as it is.
    bool can_run_at(u32 baud);
    // Sets the line raw, 8N1, no flow control, at baud, once the bytes
    // already written have left, and discards its input. What the driver
    // kept of its own is reported once per rate. False when it was not set
    // (refused: reported once per rate; or the device lost).
    bool set(u32 baud);
    // Puts the line back as it was found; a lost device's output is not
    // waited for.
    void give_back();
    // Every later restore puts the line back at once (a lost device).
    void never_drain() { linux_serial::never_drain(saved_); }
    // Every later restore sets the modem outputs back to bits (as found,
    // before a change), however the program ends.
    void keep_modem_outputs(int bits);

    u32 rate() const { return rate_; }  // the rate the line is set to
    u32 found_rate() const;             // the rate it had when taken over (0: none known)
    bool low_latency() const { return low_latency_; }
    bool rx_trigger_set() const { return rx_trigger_set_; }

private:
    void report_what_the_line_kept(u32 baud, const struct termios& settings);

    SerialDevice& device_;
    SavedLineId saved_;
    struct termios original_ = {};
    struct serial_struct original_serial_ = {};
    bool latency_changed_ = false;
    bool low_latency_ = false;
    bool rx_trigger_set_ = false;
    int rx_trigger_before_ = -1;
    int modem_outputs_ = -1;  // as found, when the program changes them
    std::string rx_trigger_path_;
    u32 rate_ = 0;
    u32 refused_rate_ = 0;  // a rate already reported as impossible
    u32 untaken_rate_ = 0;  // a rate the line was reported not to have taken in full
};

}  // namespace linux_serial
}  // namespace platform
