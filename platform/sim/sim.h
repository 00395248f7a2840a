// The simulated machine: a virtual clock, 8250/16550 UARTs on the I/O bus,
// the far end of each serial line, and a keyboard whose keys are scripted.
//
// Virtual time advances only through the program's own activity: every
// register access and every clock read costs kAccessCost. A polling loop
// that keeps finding nothing new moves the clock on to the next thing that
// will happen (a byte arriving, a CTS change, a transmitter becoming free,
// the next tick), so long time-outs cost no real time and every run of the
// same scenario is identical.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/screen_model.h"

namespace sim {

using Nanos = int64_t;
constexpr Nanos kSecond = 1000000000LL;
constexpr Nanos kAccessCost = 1000;  // one I/O access on the bus, ~1 us

// The time in nanoseconds at which BIOS tick n begins (18.2065 Hz).
Nanos tick_start(s32 n);

class VirtualClock : public platform::Clock {
public:
    Nanos now() const { return now_; }
    s32 ticks() override;             // a polling point
    s32 calendar_seconds() override;  // a polling point
    void set_epoch(s32 seconds) { epoch_ = seconds; }
    // Virtual time follows the wall clock (for watching a demo).
    void set_realtime(bool on);

    // Runs fn when virtual time reaches when (at once if it has).
    // Events due at the same time run in the order they were scheduled.
    void at(Nanos when, std::function<void()> fn);
    // Moves time on by d, running the events that fall due.
    void advance(Nanos d);
    // A polling point: the caller has just looked at something (a register,
    // the clock). Costs kAccessCost; if `changed` is false and nothing has
    // happened since the last few polling points, time jumps to the next
    // event or tick boundary instead.
    void poll(bool changed);
    // Something happened that a poller may see (an event ran, a write).
    void activity();
    Nanos next_event_time() const;  // INT64_MAX when none

private:
    struct Event {
        Nanos when;
        uint64_t seq;
        std::function<void()> fn;
    };
    void run_due();
    Nanos now_ = 0;
    s32 epoch_ = 0;
    uint64_t seq_ = 0;
    int idle_polls_ = 0;
    bool realtime_ = false;
    long long wall_start_ns_ = 0;
    std::vector<Event> events_;  // a heap on (when, seq)
};

// How a receiver listening at listen_baud sees a byte sent at sent_baud:
// the sender's waveform (start bit, 8 data bits LSB first, stop bit, idle
// high) sampled at the receiver's bit centres. Equal rates give the byte.
u8 garble(u8 byte, u32 sent_baud, u32 listen_baud);

// The device at the far end of one serial line (a radio module, or a
// scripted peer in a test).
struct FarEnd {
    virtual ~FarEnd() = default;
    // The host's UART finished putting one byte on the line: its value,
    // the line rate it was sent at, and the virtual time its stop bit ended.
    virtual void on_byte(u8 byte, u32 baud, Nanos at) = 0;
};

// One register access, for tests that check a register sequence.
struct RegAccess {
    Nanos at;
    u16 base;
    u8 offset;
    bool write;
    u8 value;  // the value written, or the value the read returned
};

class Uart16550;

// The far end's side of a line.
class Line {
public:
    explicit Line(Uart16550& uart) : uart_(uart) {}
    // A byte the far end sends, sent at baud, complete in the host UART at
    // `at` (the end of its stop bit). If the host UART's rate differs, it
    // receives garble(byte, baud, its rate). A byte arriving while RBR is
    // still full overwrites it (overrun), as on a UART without FIFO.
    void send(u8 byte, u32 baud, Nanos at);
    void set_cts(bool level, Nanos at);
    void toggle_cts(Nanos at);
    bool cts() const;
    u32 host_rate() const;  // the rate the host UART is programmed for
    VirtualClock& clock();

private:
    Uart16550& uart_;
};

// An 8250/16550 without FIFO: RBR/THR, DLL/DLM behind DLAB, LCR, LSR
// (bit 0 data ready, bits 5 and 6 transmitter empty), MSR (bit 4 CTS,
// bit 0 delta CTS, cleared by reading MSR). IER, IIR/FCR, MCR and SCR are
// kept as plain registers. A byte written to THR leaves the transmitter
// 10 bit times later at the programmed rate; THR-empty is low meanwhile.
class Uart16550 : public platform::PortDevice {
public:
    Uart16550(VirtualClock& clock, u16 base, std::vector<RegAccess>* log = nullptr);
    u8 read(u8 offset) override;
    void write(u8 offset, u8 value) override;
    void set_rate(u32 baud) override;  // rate hook (230400)

    void attach(FarEnd* far) { far_ = far; }
    Line& line() { return line_; }
    u32 rate() const;        // baud: 115200 / divisor, or the hooked rate
    u16 divisor() const;
    u16 base() const { return base_; }

private:
    friend class Line;
    VirtualClock& clock_;
    u16 base_;
    std::vector<RegAccess>* log_;
    FarEnd* far_ = nullptr;
    Line line_;
    u8 dll_ = 0, dlm_ = 0, lcr_ = 0, ier_ = 0, mcr_ = 0, scr_ = 0;
    u8 rbr_ = 0;
    bool data_ready_ = false;
    bool overrun_ = false;
    bool cts_ = false;
    bool delta_cts_ = false;
    Nanos tx_busy_until_ = 0;
    u32 forced_rate_ = 0;  // set by the rate hook, cleared by a DLL write
};

// Keys for the simulated keyboard, pressed at chosen virtual times.
class SimKeyboard : public platform::Keyboard {
public:
    explicit SimKeyboard(VirtualClock& clock) : clock_(clock) {}
    bool key_pressed() override;  // a polling point
    void set_escape_hook(void (*hook)()) override { hook_ = hook; }
    void press_at(Nanos when, int key);  // 27 = Esc
    void press_now(int key);

private:
    VirtualClock& clock_;
    void (*hook_)() = nullptr;
    std::vector<int> buffer_;
};

// A whole simulated PC: bus, clock, UARTs, screen model and keyboard.
// install() makes it the current platform; the destructor puts back the
// platform that was current before.
class SimMachine {
public:
    SimMachine();
    ~SimMachine();
    void install();
    Uart16550& add_uart(u16 base);  // attached to the bus; one per base
    Uart16550* uart(u16 base);
    VirtualClock& clock() { return clock_; }
    SimKeyboard& keyboard() { return keyboard_; }
    platform::ScreenModel& screen() { return screen_; }
    platform::IoBus& bus() { return bus_; }
    // Screen output also goes to this screen (the terminal, in dwl-sim).
    void mirror_screen_to(platform::Screen* other);
    const std::vector<RegAccess>& register_log() const { return log_; }
    void clear_register_log() { log_.clear(); }

private:
    VirtualClock clock_;
    platform::IoBus bus_;
    platform::ScreenModel screen_;
    std::unique_ptr<platform::TeeScreen> tee_;
    SimKeyboard keyboard_;
    std::vector<RegAccess> log_;
    std::vector<std::unique_ptr<Uart16550>> uarts_;
    platform::Platform previous_;
    bool installed_ = false;
};

}  // namespace sim
