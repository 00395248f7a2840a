// One serial device of the machine behind the register interface of an
// 8250/16550 UART, so that the polled UART logic runs unchanged on it.
//
//  - LCR, DLL and DLM are kept as a UART keeps them. When a write to LCR
//    closes the divisor latch, the line is set to 8N1, raw, no flow control,
//    at the divisor clock's rate / divisor; the rate hook (230400 baud) sets
//    its rate directly until DLL is written again. The registers and bits
//    are those of uart_regs.h.
//  - THR writes go to the device. LSR data ready and RBR come from a
//    one-byte read-ahead; LSR THR empty and transmitter empty say the driver
//    can take a byte.
//  - MSR CTS is the CTS line (DSR, RI and DCD likewise). Delta CTS says CTS
//    changed since the previous MSR read:
//    where the driver counts line changes (TIOCGICOUNT), from its counter,
//    which also sees a change too short for two reads to catch; elsewhere
//    from the level seen at the previous read. Mixing the two would report
//    one change twice (a USB adapter's counter lags its level), so a port
//    uses one. A counter whose count of changes contradicts the level for
//    kCounterTrustUs has stopped counting (the 8250 driver after a line
//    setting, if it could not be woken): that change is reported and the
//    port compares levels from then on.
//  - A poll loop does not spin for long: an LSR read that repeats the
//    previous one waits up to kDataWaitUs (kLongWaitStepUs with the timed
//    waits) in the kernel for a byte (or for room to send), returning as
//    soon as one comes; an MSR read that
//    repeats the previous one with nothing new sleeps as ModemWaitPlan says
//    (no event wakes on a line change).
//  - With WaitStrategy::LineTimed (the default) a byte costs one system
//    call where nothing else can have changed: the driver surely has room
//    for kSureRoomWrites bytes after it last showed room (a write it
//    refuses after all is retried), an LSR read that is not part of a loop
//    reports input as of the last look if that was within kInputLookUs (a
//    loop's next read looks), and where the counter is trusted MSR asks
//    only for it, the level following from its parity, checked against
//    the driver's level every kLevelCheckUs.
//  - Given a WriteBehind (many ports whose write calls weigh too much for
//    the loop, see WriteBehinds), THR writes are queued there and reach
//    the driver from its thread; LSR THR empty then says the queue has
//    room. A line setting and the end of the port wait until the queue is
//    out.
//  - Where the driver's receive FIFO trigger can be set (rx_trig_bytes),
//    it is 1 byte for the run, so that an answer is not held for the
//    FIFO's time-out; every end of the program puts it back.
//  - A device that stops working (unplugged, or whose output queue, with
//    no room for a byte, has not gone down for kTransmitStallUs) is
//    reported once and from then on behaves as an absent UART: every
//    register reads 0xFF.
#pragma once
#include <cstdio>
#include <string>

#include "platform/linux/line_restore.h"
#include "platform/linux/modem_wait.h"
#include "platform/linux/serial_sys.h"
#include "platform/platform.h"
#include "platform/uart_regs.h"

namespace platform {
namespace linux_serial {

constexpr int kDataWaitUs = 2000;
constexpr long long kCounterTrustUs = 100000;
// A driver with no room for a byte whose output queue has not gone down
// for this long has stopped sending: the device is lost. A working line
// sends a byte within a few byte times (a USB adapter within its latency
// timer, at most 16 ms); the bound is small against the 5 s a message may
// take, which a port held here would spend for every other port.
constexpr long long kTransmitStallUs = 200000;
constexpr int kSureRoomWrites = 32;
constexpr long long kInputLookUs = 1000;
constexpr long long kLevelCheckUs = 50000;
class WriteBehind;
class WriteBehinds;

class LinuxSerialPort : public PortDevice {
public:
    // Takes over fd, an open terminal device (see open_exclusive). Saves
    // its settings for the restore paths, asks the driver for low latency,
    // and sets the line raw, 8N1, no flow control, at its present rate.
    // label names the port in reports ("serial 2: /dev/ttyUSB1").
    LinuxSerialPort(SerialSys& sys, int fd, std::string label, std::FILE* report = stderr,
                    WaitStrategy strategy = WaitStrategy::LineTimed);
    // Puts the line back as it was found and closes the device.
    ~LinuxSerialPort() override;
    LinuxSerialPort(const LinuxSerialPort&) = delete;
    LinuxSerialPort& operator=(const LinuxSerialPort&) = delete;

    u8 read(u8 offset) override;
    void write(u8 offset, u8 value) override;
    void set_rate(u32 baud) override;
    // THR writes go through `behind` from now on; it must outlive the port.
    void use_write_behind(WriteBehind& behind);
    // The THR writes this port makes itself are weighed by `set` (which
    // may then hand it a WriteBehind); it must outlive the port.
    void weigh_writes_for(WriteBehinds& set) { weighed_by_ = &set; }

    u32 rate() const { return line_rate_; }  // the rate the line is set to
    // The driver's counter is in use (it answered and has not been caught
    // contradicting the level).
    bool counts_cts_changes() const { return counting_; }
    bool reports_modem_lines() const { return modem_lines_; }
    bool low_latency_requested() const { return low_latency_; }
    const std::string& driver() const { return driver_; }  // "" when unknown
    bool lost() const { return lost_; }
    const std::string& label() const { return label_; }
    WaitStrategy strategy() const { return plan_.strategy(); }
    const ModemWaitPlan& wait_plan() const { return plan_; }
    bool writes_behind() const { return behind_ != nullptr; }
    // Returns once what was queued behind is with the driver, or the port
    // is lost (a device that stopped taking bytes).
    void drain_writes() { behind_drain(); }
    // The receive trigger set for the run (1), or -1 when it was left.
    int rx_trigger() const { return rx_trigger_set_ ? 1 : -1; }

private:
    enum class Access { Other, LsrRead, MsrRead };
    struct ModemSample {
        int bits = 0;         // TIOCM_* levels
        int cts_changes = 0;  // the driver's counter, when it keeps one
    };

    u8 read_lsr();
    u8 read_msr();
    u8 read_rbr();
    void write_thr(u8 value);
    void write_lcr(u8 value);
    void apply_line(u32 baud);
    // After a line setting: what the driver kept of its own, reported.
    void report_what_the_line_kept(u32 baud, const struct termios& settings);
    void poll_device(short events, int wait_us);
    bool read_ahead(bool readable);
    bool transmit_stalled();
    void set_rx_trigger(dev_t rdev);
    bool line_timed() const { return plan_.strategy() != WaitStrategy::Backoff; }
    ModemSample sample_modem();
    bool cts_changed(const ModemSample& s);
    void take_modem_baseline();
    void lose(const char* what, int error);
    // Bytes in the write-behind queue (0 without one); a write of its that
    // failed loses the port here.
    int behind_queued();
    void behind_drain();

    SerialSys& sys_;
    int fd_;
    std::string label_;
    std::FILE* report_;
    std::string driver_;
    SavedLineId saved_;
    struct termios original_ = {};
    struct serial_struct original_serial_ = {};
    bool latency_changed_ = false;
    bool lost_ = false;
    bool counting_ = false;
    bool modem_lines_ = false;
    bool low_latency_ = false;

    u8 lcr_ = uart_regs::kLcr8N1, dll_ = 0, dlm_ = 0, ier_ = 0, mcr_ = 0, scr_ = 0;
    u32 forced_rate_ = 0;  // from the rate hook, until DLL is written
    u32 line_rate_ = 0;
    u32 refused_rate_ = 0;  // a rate already reported as impossible
    u32 untaken_rate_ = 0;  // a rate the line was reported not to have taken in full

    bool have_byte_ = false;  // the read-ahead
    u8 byte_ = 0;
    u8 rbr_ = 0;            // what RBR reads when nothing new came
    bool tx_room_ = false;  // the driver has room (surely, or at the last look)
    int writes_since_room_ = 0;
    long long stall_since_us_ = -1;  // no room, and the queue no shorter, since
    int stall_queue_ = 0;            // the queue then (TIOCOUTQ), or INT_MAX
    long long input_look_us_ = -1;   // the last look for input

    bool rx_trigger_set_ = false;
    int rx_trigger_before_ = -1;
    std::string rx_trigger_path_;

    int last_bits_ = 0;          // modem lines at the previous MSR read
    int last_cts_changes_ = 0;   // the counter at the previous MSR read
    bool baseline_cts_ = false;  // a level and a count known to agree
    int baseline_changes_ = 0;
    long long disagree_since_us_ = -1;  // counter and level disagree since
    long long level_checked_us_ = -1;   // the last TIOCMGET, with the counter trusted
    u8 last_msr_ = 0;
    ModemWaitPlan plan_;
    Access last_access_ = Access::Other;
    WriteBehind* behind_ = nullptr;
    int behind_id_ = -1;
    WriteBehinds* weighed_by_ = nullptr;
};

// The termios speed constant for a rate, or B0 when there is none.
speed_t speed_constant(u32 baud);
// The rate of a termios speed constant, or 0 when it is none of the above.
u32 baud_of(speed_t speed);

// Whether a driver that answers TIOCGICOUNT counts CTS changes in it. Some
// answer with a CTS count that never moves (cp210x, mos7840, cdc_acm).
bool driver_counts_cts(const std::string& driver);

}  // namespace linux_serial
}  // namespace platform
