// Serial lines behind the SerialSys seam, for the benchmark of the
// real-port back end and for tests that run the link on it.
//
// Each model port is a tty as LinuxSerialPort sees it:
//  - written bytes wait in the driver's output queue (4096 bytes) and leave
//    one after the other, 10 bit times each at the line's rate, the first
//    the transmit-start latency after its write; on a USB adapter they
//    leave with the next packet (every 1 ms full speed, 125 us high speed);
//  - the far end is the simulated radio module (modsim::RadioModule, the
//    one dwl-sim and dwl-module run), started at the image records or the
//    parameter messages, behind a byte adapter: the module takes each byte
//    in the middle of its stop bit, checks it and answers (its answer
//    delay and faults from its scenario), and each CTS change it makes
//    reaches the line its reaction time later (fixed, or with a share that
//    varies from change to change), as dwl-module's line adds it;
//  - the driver shows a CTS change in TIOCMGET at once (native UART: the
//    MSR register) and counts it in TIOCGICOUNT after the interrupt
//    latency; a USB adapter shows both with its next status packet; a
//    wait in the kernel for a change (TIOCMIWAIT) ends when it is counted;
//  - a received byte is readable after the interrupt latency and the
//    receive path (the tty's flip buffer, pushed by a kernel worker); with
//    the 16550A's receive trigger above 1 a lone byte waits the FIFO's
//    time-out of 4 byte times (rx_trig_bytes sets the trigger); on USB it
//    comes with the next packet;
//  - the pacing is checked: a byte written before the CTS change that the
//    byte before it caused is a pacing violation, counted per port;
//  - every call costs the caller the time the real call costs, and a call
//    that waits (poll, a drain) sleeps until the thing it waits for, as an
//    interrupt would end the wait.
//
// Two clocks. Real time (the benchmark): the machine's monotonic clock,
// calls that cost what this machine's cost (CallCosts::measure), spent
// spinning. Virtual time (the tests): a clock of the model's own that
// moves only by the calls' costs, a clock read's, and the sleeps and polls
// (which jump to what they wait for), so that a run's results are exact
// and the same in every run; it belongs to one thread (the write-behind
// threads would make the order of calls the machine's: their tests run in
// real time).
//
// Nothing runs in the background: every event has its time from the moment
// the byte that causes it is written, and each call looks at the clock.
// In real time calls may come from several threads (a write-behind thread
// writes while the loop asks for the lines); each port has its own lock, a
// spin lock as a driver's is, and each call's cost is spent outside it, as
// real calls on different ports run side by side; a write ends a waiting
// poll, which then looks again.
#pragma once
#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/serial_sys.h"
#include "platform/types.h"
#include "tests/support/strict_serial_sys.h"

namespace modsim {
class RadioModule;
}

namespace linemodel {

enum class Adapter { NativeUart, UsbFullSpeed, UsbHighSpeed };
enum class Time { Real, Virtual };

struct PortOptions {
    Adapter adapter = Adapter::NativeUart;
    long long irq_latency_ns = 3000;  // line change or byte to the driver
    // The receive path: a byte from the driver to a reader (the tty's flip
    // buffer is pushed by a kernel worker, a thread wake-up).
    long long rx_push_ns = 30000;
    // From the write call to the start bit of a byte on an idle line (the
    // 8250 driver starts its transmitter from the THR-empty interrupt).
    long long tx_start_ns = 2000;
    int rx_trigger = 8;               // bytes; 16550A as Linux sets it
    bool rx_trigger_writable = true;  // false: as for a user who is not root
    int out_queue_bytes = 4096;
    // The module: its scenario (dwl-sim's form, docs/simulator.md, for
    // module 1; a delay it sets wins over answer_delay_ns below), then what
    // the paced and silent settings add to it.
    std::string scenario;
    // False: its CTS never changes (a CtsStuck fault on the start record).
    bool paced = true;
    // From a message's last stop bit to its answer's start bit: a record
    // written into FLASH before the 0x06 (the answer delay of every stage).
    long long answer_delay_ns = 300000;
    bool silent = false;  // never answers (stops at its first message, unanswered)
    // From the middle of the stop bit (where the module's UART has the
    // byte) to its CTS change reaching the line: the module's firmware
    // reacting.
    long long module_reaction_ns = 0;
    // On top of it, a share that varies from change to change: uniform in
    // 0 to this (a module whose firmware is busy now and then), drawn from
    // the port's own sequence, the same in every run.
    long long module_jitter_ns = 0;
    long long noise_at_byte = -1;      // this byte received (from 0) arrives with a bit flipped
    long long stall_after_bytes = -1;  // the line stops sending after these (-1: never)
    long long cts_chatter_ns = 0;      // CTS also flips on its own this often (0: never)
    bool keep_data = true;             // keep the record data received
    // In place of a module, a loopback plug: every byte sent comes back
    // (TX wired to RX) and CTS follows RTS (set_modem_outputs); on USB the
    // RTS change is a control request of one packet time, and the CTS
    // change comes with the next status packet.
    bool loopback_plug = false;
    // The UART's clock as an 8250 driver knows it (uartclk; its TIOCGSERIAL
    // baud_base is a sixteenth of it), 0: none told and any rate taken. A
    // setting above a sixteenth of it is taken with the rate the line had,
    // as that driver does.
    long long uart_clock_hz = 0;
};

// What the real calls cost the caller, in nanoseconds.
struct CallCosts {
    long long write_ns = 0, read_ns = 0, poll_ns = 0, ioctl_ns = 0;
    long long msr_read_ns = 0;  // TIOCMGET on a native UART: the register read on top
    // Measures them on a pseudo-terminal of this machine (the tty layer's
    // share of a serial port's calls); the register read is taken as 1 us.
    static CallCosts measure();
    // Fixed figures of that kind (measured so on the workplace's machine,
    // docs/performance.md), for virtual time.
    static CallCosts typical();
};

struct PortStats {
    long long bytes_received = 0;
    int records_ok = 0;   // image records the module took
    int records_bad = 0;  // records and parameter messages it refused (check byte wrong)
    int parameter_messages = 0;
    int answers = 0;
    int cts_changes = 0;
    long long calls = 0;  // system calls the host made on this port
    long long modem_waits = 0;  // of which waits in the kernel for a line change
    // The line idle before a byte, in ns, split by the byte's place in
    // its pair (paced lines: the first waits for the CTS change, the
    // second should follow it back to back).
    long long idle_before_first_ns = 0, idle_before_second_ns = 0;
    std::vector<long long> idle_first_ns;  // per pair: the line idle before its first byte
    std::vector<u8> data;                   // record data (keep_data)
    std::vector<long long> cts_seen_ns;     // per change: visible to first look that saw it
    std::vector<long long> answer_seen_ns;  // per answer: readable to read
    // Bytes written before the CTS change they had to wait for.
    int pacing_violations = 0;
};

class LineModel : public testsys::StrictSerialSys {
public:
    // Real time.
    explicit LineModel(CallCosts costs = CallCosts());
    LineModel(Time time, CallCosts costs = CallCosts::typical());
    ~LineModel() override;

    // A new port, its module at the image records; its device path for
    // open_exclusive ("/model/ttyS0", ...).
    std::string add_port(const PortOptions& options);
    PortStats& stats(int port);
    const modsim::RadioModule& module(int port) const;
    int rx_trigger(int port) const;
    // A write call costs ns from now on (another machine's, a busier one).
    void set_write_ns(long long ns) { write_ns_.store(ns); }
    // The module goes on to the parameter messages (CTS changes once, then
    // after every byte).
    void enter_parameters(int port);
    bool virtual_time() const { return time_ == Time::Virtual; }

    int open(const char* path, int flags) override;
    int close(int fd) override;
    ssize_t read(int fd, void* buf, size_t n) override;
    ssize_t write(int fd, const void* buf, size_t n) override;
    int poll(struct pollfd* fds, nfds_t n, int timeout_us) override;
    int flock(int fd, int operation) override;
    int fstat(int fd, struct stat* st) override;
    int tcgetattr(int fd, struct termios* t) override;
    int tcsetattr(int fd, int when, const struct termios* t) override;
    int tcflush(int fd, int queue) override;
    int set_after_drain(int fd, const struct termios* t, int limit_us) override;
    int set_exclusive(int fd) override;
    int get_exclusive(int fd, int* on) override;
    int clear_exclusive(int fd) override;
    int modem_lines(int fd, int* bits) override;
    int set_modem_outputs(int fd, int bits, bool on) override;
    int output_queue(int fd, int* bytes) override;
    int interrupt_counts(int fd, struct serial_icounter_struct* c) override;
    int wait_modem_change(int fd, int lines, int timeout_us) override;
    int get_serial(int fd, struct serial_struct* s) override;
    int set_serial(int fd, const struct serial_struct* s) override;
    void rearm_modem_counting(int fd) override;
    std::string driver_name(dev_t rdev) override;
    std::string rx_trigger_path(dev_t rdev) override;
    int read_rx_trigger(const char* path) override;
    int write_rx_trigger(const char* path, int bytes) override;
    void sleep_us(int us) override;
    long long monotonic_us() override { return monotonic_ns() / 1000; }
    long long monotonic_ns() override;

private:
    class PortLock;
    struct Port;
    class ModuleWire;
    Port* by_fd(int fd);
    Port* by_path(const char* path);
    // The model's clock, without the cost of a read.
    long long now_ns();
    // Spends ns of the caller's time (a call's cost).
    void charge(long long ns);
    // Sleeps until t, as a device's interrupt would end a wait.
    void wake_at(long long t);
    // wake_at, or sooner when *word no longer holds `seen` (real time).
    void wake_at_or_change(long long t, std::atomic<int>* word, int seen);
    void own_clock();  // virtual time: the calling thread must be the model's

    Time time_ = Time::Real;
    std::atomic<long long> virtual_ns_{1000000000LL};
    std::thread::id owner_ = std::this_thread::get_id();
    CallCosts costs_;
    std::atomic<long long> write_ns_;  // costs_.write_ns, or as set since
    std::atomic<int> writes_{0};   // bumped by every write: a waiting poll looks again
    std::atomic<int> pollers_{0};  // polls waiting
    // Added before the run, then fixed; each port locks its own state.
    std::vector<std::unique_ptr<Port>> ports_;
};

}  // namespace linemodel
