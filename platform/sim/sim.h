// The simulated machine: a virtual clock, 8250/16550 UARTs on the I/O bus,
// the far end of each serial line, and a keyboard whose keys are scripted.
//
// Virtual time advances only through the program's own activity: every
// register access costs kAccessCost and every read of the tick count
// kTickReadCost. Each of the program's waits says what it waits for (a
// UART's bit, a calendar second, a key) and moves the clock on to the
// next thing that will happen (a byte arriving, a CTS change, a
// transmitter becoming free, the next tick, an event) until it is there,
// so long time-outs cost no real time and every run of the same scenario
// is identical.
//
// The busy parts of a line (bytes in flight, CTS changes the far end
// schedules) are not clock events: each UART keeps its own short queue and
// brings itself up to date when it is accessed, and the clock asks it for
// its next change only when a wait moves time on. The clock's event queue is
// for the rare things (a key press, a test's own actions).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/screen_model.h"
#include "platform/uart_register_file.h"

namespace sim {

using Nanos = int64_t;
constexpr Nanos kNever = INT64_MAX;
constexpr Nanos kMicrosecond = 1000LL;
constexpr Nanos kMillisecond = 1000000LL;
constexpr Nanos kSecond = 1000000000LL;
constexpr Nanos kAccessCost = 1000;  // one I/O access on the bus, ~1 us
// The BIOS tick count is a word in memory, not a register: reading it is a
// memory cycle, an order of magnitude quicker than an ISA bus cycle.
constexpr Nanos kTickReadCost = 100;

// The time in nanoseconds at which BIOS tick n begins (18.2065 Hz:
// 1193180 / 65536 per second), and the tick in progress at time t.
Nanos tick_start(s32 n);
s32 tick_at(Nanos t);

// The time one byte takes on the line: 10 bit times (start, 8 data, stop).
Nanos byte_time(u32 baud);
// A UART's receiver samples the stop bit at its middle and has the byte
// from then on: half a bit before the line is free again.
Nanos stop_bit_lead(u32 baud);

// Something whose state changes at times it knows in advance, without a
// clock event (a UART's transmitter, the line changes queued for it).
struct WakeSource {
    virtual ~WakeSource() = default;
    // Bring the state up to `now`; wake_at is then the time of the next
    // change after it.
    virtual void settle(Nanos now) = 0;
    // The next change the source knows of (kNever when none); kept up to
    // date by the source, so that the clock only calls settle when due.
    Nanos wake_at = kNever;
};

class VirtualClock : public platform::Clock {
public:
    VirtualClock();
    ~VirtualClock() override;
    Nanos now() const { return now_; }
    s32 ticks() override;
    s32 calendar_seconds() override;  // epoch + virtual seconds
    long long ns_until_tick(s32 tick) override { return tick_start(tick) - now_; }
    // Moves time on to the start of `second`, running what falls due.
    void await_calendar(s32 second) override;
    void set_epoch(s32 seconds) { epoch_ = seconds; }
    s32 epoch() const { return epoch_; }
    // Virtual time follows the wall clock: a wait sleeps until the next
    // thing happens instead of jumping to it (for watching a demo).
    void set_realtime(bool on);
    bool realtime() const { return realtime_; }

    // Runs fn when virtual time reaches `when` (at the next access or wait
    // if it has already). Events due at the same time run in the order
    // they were scheduled.
    void at(Nanos when, std::function<void()> fn);
    // Moves time on by d (or to t), running the events that fall due.
    void advance(Nanos d);
    void advance_to(Nanos t);

    // One access (a bus cycle unless cost says otherwise): moves the clock
    // on by its cost and runs the events that fall due.
    void access(Nanos cost = kAccessCost);
    // A device's wait (PortDevice::await) moves time on step by step: to
    // the next thing that will happen anywhere (a line change of any UART,
    // an event, the next tick), which the wait then looks at. Settles what
    // is due first.
    Nanos next_change();
    // Moves time on to t, at the wall clock's pace when realtime; counted
    // as an idle jump.
    void wait_until(Nanos t);
    // Realtime: the virtual time the wall clock has reached (never before
    // now); otherwise now.
    Nanos wall_now() const;

    Nanos next_event_time() const;  // kNever when none
    void add_wake_source(WakeSource* source);
    void remove_wake_source(WakeSource* source);
    // How often a wait made time jump (or sleep); for benchmarks.
    uint64_t idle_jumps() const { return jumps_; }

private:
    struct Event {
        Nanos when;
        uint64_t seq;
        std::function<void()> fn;
    };
    static bool later(const Event& a, const Event& b);
    void run_due();
    void update_tick();
    Nanos now_ = 0;
    s32 epoch_ = 0;
    s32 tick_ = 0;
    Nanos next_tick_at_;
    Nanos next_event_at_ = kNever;
    uint64_t event_seq_ = 0;
    uint64_t jumps_ = 0;
    bool realtime_ = false;
    long long wall_anchor_ns_ = 0;  // wall clock at virtual time 0 (realtime)
    std::vector<Event> events_;     // a heap on (when, seq)
    std::vector<WakeSource*> wake_sources_;
};

// How a receiver listening at listen_baud sees a byte sent at sent_baud:
// the sender's waveform (start bit, 8 data bits LSB first, stop bit, idle
// high) sampled at the receiver's bit centres. Equal rates give the byte.
u8 garble(u8 byte, u32 sent_baud, u32 listen_baud);

// The device at the far end of one serial line (a radio module, or a
// scripted peer in a test).
struct FarEnd {
    virtual ~FarEnd() = default;
    // The far end's receiver has taken one byte from the host's UART: its
    // value, the line rate it was sent at, and the virtual time it was
    // taken, the middle of its stop bit (stop_bit_lead before the end of
    // the frame; the host's next byte starts at the end at the earliest).
    // A far end listening at another rate hears garble(byte, baud, its rate).
    // Called when the host next touches this UART or the clock next looks
    // ahead, never before `at`; answers are scheduled relative to `at`.
    virtual void on_byte(u8 byte, u32 baud, Nanos at) = 0;
};

// One register access, for tests that check a register sequence.
struct RegAccess {
    Nanos at;
    u16 base;
    u8 offset;
    bool write;
    u8 value;      // the value written, or the value the read returned
    u32 baud = 0;  // not 0: a rate-hook call (offset and value are 0)
};

// The register access log shared by the UARTs of a machine: off until a
// test turns it on, bounded (accesses beyond the limit are counted only).
class RegisterLog {
public:
    void enable(size_t limit = 100000) {
        on_ = true;
        limit_ = limit;
    }
    void disable() { on_ = false; }
    bool on() const { return on_; }
    void add(const RegAccess& a) {
        if (entries_.size() < limit_)
            entries_.push_back(a);
        else
            ++dropped_;
    }
    const std::vector<RegAccess>& entries() const { return entries_; }
    size_t dropped() const { return dropped_; }
    void clear() {
        entries_.clear();
        dropped_ = 0;
    }

private:
    bool on_ = false;
    size_t limit_ = 0;
    size_t dropped_ = 0;
    std::vector<RegAccess> entries_;
};

class Uart16550;

// What a far end does to its line: the bytes it sends and the level of the
// host's CTS, each at a time that may lie ahead. The simulated UART's Line
// below, or a real serial line (dwl-module).
struct FarLine {
    virtual ~FarLine() = default;
    // A byte sent at baud, complete at the host at `at` (the end of its
    // stop bit).
    virtual void send(u8 byte, u32 baud, Nanos at) = 0;
    virtual void set_cts(bool level, Nanos at) = 0;
};

// The far end's side of a line. Times may lie in the future (the change
// is queued) or in the past (it takes effect at the next access).
class Line : public FarLine {
public:
    explicit Line(Uart16550& uart) : uart_(uart) {}
    // A byte the far end sends, sent at baud, complete in the host UART at
    // `at` (the end of its stop bit). If the host UART's rate differs, it
    // receives garble(byte, baud, its rate). A byte arriving while RBR is
    // still full overwrites it (overrun), as on a UART without FIFO.
    void send(u8 byte, u32 baud, Nanos at) override;
    void set_cts(bool level, Nanos at) override;
    void toggle_cts(Nanos at);  // relative to the last level set
    // The CTS level the far end has last asked for (pending changes
    // included).
    bool cts() const;
    u32 host_rate() const;  // the rate the host UART is programmed for
    VirtualClock& clock();

private:
    Uart16550& uart_;
};

// An 8250/16550 without FIFO, its registers and bits as in uart_regs.h.
// The registers that hold what was written (LCR, DLL/DLM behind DLAB, IER,
// MCR, SCR, the rate hook) are the register file the real port uses too
// (uart_register_file.h); this class adds the line: RBR/THR, LSR (data
// ready, overrun, THR empty, transmitter empty) and MSR (CTS, and delta
// CTS, cleared by reading MSR).
//
// The transmitter is a holding register (THR) in front of a shift register
// that puts one byte on the line in 10 bit times at the programmed rate. A
// byte written while the shift register is idle moves into it at once, so
// THR-empty rises again straight away and the next byte can wait in THR
// while this one is on the line; it starts the moment the stop bit before
// it ends. A byte written while THR still holds one replaces it, as on an
// 8250 (the byte already on the line is not touched). Transmitter-empty is
// set only when both registers are empty. A byte goes at the rate set when
// it enters the shift register. Starts at divisor 12 (9600 baud), CTS low.
//
// The far end's receiver takes a byte at the middle of its stop bit, where
// a real UART samples it, so a module's CTS change after a byte comes half
// a bit before the line is free. This UART sets data ready only when the
// far end's stop bit ends, half a bit late: the host's next steps after an
// answer (a new rate, the next message) then never start before the far
// end has finished sending it, which a real PC's slower file and screen
// work makes sure of, and the simulated PC, where those take no time, would
// not.
class Uart16550 : public platform::PortDevice, public WakeSource {
public:
    Uart16550(VirtualClock& clock, u16 base, RegisterLog* log = nullptr);
    ~Uart16550() override;
    u8 read(u8 offset) override;
    void write(u8 offset, u8 value) override;
    void set_rate(u32 baud) override;  // rate hook (230400)
    // Moves virtual time on until the UART shows `what`, the time is up or
    // the abort flag is set; the logic's next read then finds it.
    void await(platform::Awaited what, long long within_ns,
               const std::atomic<s8>* abort) override;
    void settle(Nanos now) override;

    void attach(FarEnd* far) { far_ = far; }
    Line& line() { return line_; }
    // baud: the divisor clock / divisor, or the hooked rate. As on the chip,
    // a divisor byte takes effect when written, latch open or not.
    u32 rate() const { return regs_.rate(); }
    u16 divisor() const { return regs_.divisor(); }
    u8 lcr() const { return regs_.lcr(); }
    u16 base() const { return base_; }
    // Inspection for tests, without the side effects of a register read.
    bool cts() const { return cts_; }
    bool data_ready() const { return data_ready_; }
    // Bytes written to THR while it still held one: the held one is lost.
    uint64_t tx_overwritten() const { return tx_overwritten_; }

private:
    friend class Line;
    struct Pending {
        Nanos at;
        bool is_byte;
        u8 byte;   // is_byte: the byte sent by the far end
        bool cts;  // !is_byte: the new CTS level
        u32 baud;  // is_byte: the rate it was sent at
    };
    void queue(const Pending& p);
    void catch_up(Nanos now);
    void update_next_due();
    Nanos frame_time();  // byte_time(rate()), cached
    Nanos next_tx_change() const;
    void apply(const Pending& p);
    void start_shifting(Nanos at);  // THR into the shift register
    u8 line_status();
    void log(u8 offset, bool write, u8 value);
    bool shows(platform::Awaited what) const;
    VirtualClock& clock_;
    u16 base_;
    RegisterLog* log_;
    FarEnd* far_ = nullptr;
    Line line_;
    uart_regs::RegisterFile regs_{0, 0x0C};
    u8 rbr_ = 0;
    bool data_ready_ = false;
    bool overrun_ = false;
    bool cts_ = false;
    bool delta_cts_ = false;
    bool far_cts_ = false;   // the level after every queued change
    bool thr_full_ = false;  // THR holds a byte the shift register has not taken
    u8 thr_ = 0;
    bool shifting_ = false;  // a byte on the line
    bool taken_ = false;     // the far end has it (from the middle of its stop bit)
    u8 tsr_ = 0;
    u32 tsr_baud_ = 0;
    Nanos tsr_taken_ = 0;  // the middle of its stop bit
    Nanos tsr_done_ = 0;   // the end of its stop bit
    uint64_t tx_overwritten_ = 0;
    u32 frame_rate_ = 0;  // the rate frame_ns_ was computed for
    Nanos frame_ns_ = 0;
    std::vector<Pending> pending_;  // by time; pending_head_ is the first
    size_t pending_head_ = 0;
};

// Keys for the simulated keyboard, pressed at chosen virtual times. Esc
// (27) also calls the escape hook, when one is installed. A pressed key
// stays in the buffer (nothing here reads keys).
class SimKeyboard : public platform::Keyboard {
public:
    static constexpr int kEsc = 27;
    explicit SimKeyboard(VirtualClock& clock) : clock_(clock) {}
    bool key_pressed() override;
    // Moves time on until a key is in the buffer, within_ns has passed or
    // *abort is set.
    void await_key(long long within_ns, const std::atomic<s8>* abort) override;
    void set_escape_hook(void (*hook)()) override { hook_ = hook; }
    bool interactive() override { return scripted_ > 0; }
    void press_at(Nanos when, int key);
    void press_now(int key);
    bool hook_installed() const { return hook_ != nullptr; }

private:
    VirtualClock& clock_;
    void (*hook_)() = nullptr;
    std::vector<int> buffer_;
    int scripted_ = 0;
};

// A whole simulated PC: bus, clock, UARTs, screen model and keyboard.
// install() makes it the current platform; the destructor puts back the
// platform that was current before.
class SimMachine {
public:
    SimMachine();
    ~SimMachine();
    SimMachine(const SimMachine&) = delete;
    SimMachine& operator=(const SimMachine&) = delete;
    void install();
    // A UART at base, attached to the bus; the one already there when there
    // is one. A base whose registers the bus refuses (beyond 0xFFFF, or
    // overlapping another UART's) throws std::invalid_argument with the
    // bus's reason: the caller checks its ports first.
    Uart16550& add_uart(u16 base);
    Uart16550* uart(u16 base);
    VirtualClock& clock() { return clock_; }
    SimKeyboard& keyboard() { return keyboard_; }
    platform::ScreenModel& screen() { return screen_; }
    platform::IoBus& bus() { return bus_; }
    // Screen output also goes to this screen (the terminal, in dwl-sim).
    void mirror_screen_to(platform::Screen* other);
    // The program tests this keyboard for keys instead of the machine's own
    // (in dwl-sim, one that also hears the terminal); nullptr: its own.
    void use_keyboard(platform::Keyboard* keys);
    // Register accesses of every UART, once enable_register_log is called.
    void enable_register_log(size_t limit = 100000) { log_.enable(limit); }
    const std::vector<RegAccess>& register_log() const { return log_.entries(); }
    size_t register_log_dropped() const { return log_.dropped(); }
    void clear_register_log() { log_.clear(); }

private:
    VirtualClock clock_;
    platform::IoBus bus_;
    platform::ScreenModel screen_;
    std::unique_ptr<platform::TeeScreen> tee_;
    SimKeyboard keyboard_;
    platform::Keyboard* keys_ = nullptr;  // see use_keyboard
    RegisterLog log_;
    std::vector<std::unique_ptr<Uart16550>> uarts_;
    platform::Platform previous_;
    bool installed_ = false;
};

}  // namespace sim
