// The machine services the downloader logic needs, in place of the DOS and
// BIOS services it was designed for: byte-wide I/O ports, the BIOS tick
// count, the calendar clock, the text screen and the keyboard.
//
// Each service is a small struct of operations; a back end (real Linux
// machine, simulator, test fixture) fills a Platform with its own objects
// and installs it. The logic only calls the free functions at the bottom.
#pragma once
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "platform/types.h"

namespace platform {

// What a wait of the logic on one UART waits for: a register's bit.
enum class Awaited : u8 {
    Cts,        // MSR CTS high
    CtsChange,  // MSR delta CTS: CTS changed since MSR was last read
    ThrEmpty,   // LSR THR empty
    DataReady,  // LSR data ready
};

// A wait's time limit in nanoseconds from now, on the back end's own time
// (virtual or monotonic): kWaitForever for none, 0 or less when passed.
constexpr long long kWaitForever = INT64_MAX;

// One device on the I/O bus, decoding the 8 register offsets above its base
// address (a UART). Offsets are 0..7.
//
// The logic waits for the transmit holding register to be empty with no
// time limit of its own, so every device must either free THR (LSR bit 5)
// within a bounded time or from then on read as an absent UART (0xFF, in
// which THR reads empty): the simulated UART frees it after the frame
// time, a real port that stalls is dropped and reads 0xFF.
struct PortDevice {
    virtual ~PortDevice() = default;
    virtual u8 read(u8 offset) = 0;
    virtual void write(u8 offset, u8 value) = 0;
    // Rate hook: the line rate is being forced to a value the divisor cannot
    // express (230400 baud on a 1.8432 MHz UART). Called after the register
    // sequence that programs the UART.
    virtual void set_rate(u32 baud) { (void)baud; }
    // The logic has just read the register that shows `what` and not found
    // it; returns once it may be there, within_ns has passed, or *abort
    // (when given) is set, so that the logic reads the register again. It
    // may return sooner (the logic looks and waits again), never later; it
    // reads no register the logic could tell (MSR's delta bits stay). A
    // device that cannot wait returns at once: the logic then polls.
    virtual void await(Awaited what, long long within_ns, const std::atomic<s8>* abort) {
        (void)what, (void)within_ns, (void)abort;
    }
};

// Which I/O addresses belong to a port: the 8 registers of its UART, base
// to base + 7. The logic computes register addresses in 16 bits, so a
// window must end at 0xFFFF at the latest: a base of 0xFFF9 to 0xFFFF would
// wrap its upper registers onto 0x0000 and is refused. Two windows that
// share an address (the same base included) cannot both have their
// device: one would answer for the other's registers.
constexpr u32 kPortRegisters = 8;
bool window_fits(u16 base);
bool windows_overlap(u16 a, u16 b);
// Why ports 1 to count, at bases[0] to bases[count - 1], cannot each have
// their own 8 registers ("ports 1 and 2 at 0x100 and 0x104: their UART
// registers overlap", "port 2 at 0xFFFC: its UART registers run past
// 0xFFFF"), naming the first port that cannot; "" when they all can.
std::string port_windows_refusal(const u16* bases, int count);

// The I/O address space. An address with no device reads 0xFF and ignores
// writes, as an empty ISA bus does.
class IoBus {
public:
    // Claims base .. base+7 for the device. Refused (false, nothing
    // attached, *why says why when given) when that window does not fit
    // the address space or overlaps the window of a device already there.
    bool attach(u16 base, PortDevice* device, std::string* why = nullptr);
    void detach(u16 base);
    PortDevice* device_at(u16 base) const;  // device whose base is exactly this
    u8 in(u16 address);
    void out(u16 address, u8 value);
    void set_rate(u16 base, u32 baud);
    // The device at base waits (PortDevice::await); none there: at once.
    void await(u16 base, Awaited what, long long within_ns, const std::atomic<s8>* abort);
    // What the device at base is, for the run's reports ("/dev/ttyUSB0",
    // "simulated module 2"); "" when nothing said.
    void describe(u16 base, const std::string& text) { descriptions_[base] = text; }
    std::string description(u16 base) const;
    // The device file the port at base runs on and its by-path name, for
    // the report; empty when it has none (a simulated module).
    struct DeviceNames {
        std::string device, by_path;
    };
    void name_device(u16 base, const DeviceNames& names) { device_names_[base] = names; }
    DeviceNames device_names(u16 base) const;

private:
    std::map<u16, PortDevice*> devices_;  // by base address
    std::map<u16, std::string> descriptions_;
    std::map<u16, DeviceNames> device_names_;
    // The decoding of every address, 256 addresses to a page, a page only
    // where a device is: rebuilt on attach and detach, so that an access
    // (millions per simulated download) costs two loads, not a map search.
    struct Decoded {
        PortDevice* device = nullptr;
        u8 offset = 0;
    };
    std::array<std::vector<Decoded>, 256> pages_;
    void rebuild();
};

// Time sources. ticks() is the BIOS tick count: 18.2 per second
// (1193180 / 65536), monotonic, never wrapping at midnight.
struct Clock {
    virtual ~Clock() = default;
    virtual s32 ticks() = 0;
    virtual s32 calendar_seconds() = 0;  // seconds since the epoch, like time()
    // Nanoseconds from now until tick `tick` begins (0 or less once it
    // has), on the time the clock counts; without reading the tick count
    // as the logic would. A clock that cannot tell says 0: a wait on a
    // device then returns at once and the logic polls the tick count.
    virtual long long ns_until_tick(s32 tick) {
        (void)tick;
        return 0;
    }
    // The logic has read the calendar clock and found it short of
    // `second`; returns once it may read `second` or later, so that the
    // logic reads it again. It may return sooner, never later. A clock
    // that cannot wait returns at once: the logic then polls.
    virtual void await_calendar(s32 second) { (void)second; }
};

// What the run is doing, for an operator's status line outside the 80 x 25
// layout (a back end may ignore it). Mostly how far a stage that sends a
// file has gone: the record figures give the pace the protocol allows at
// the line's rate before any is measured: per record, the file's bytes it
// carries and the bytes it costs on the line both ways (framing, answer);
// 0 when not known. Or a wait with no bytes to count (the erasure, whose
// elapsed time the line shows), or the abort, which ends the run.
enum class ProgressKind : u8 {
    Sending,  // stage is what is being sent ("Image")
    Erasing,  // the modules are erasing their FLASH; stage names the wait
    Aborted,  // the operator aborted the run during stage
};
struct Progress {
    const char* stage = "";  // what is being sent ("Image")
    u32 done = 0;            // bytes of it sent so far
    u32 total = 0;           // bytes it sends in all
    u32 baud = 0;            // the line's rate
    u32 record_bytes = 0;
    u32 record_cost = 0;
    ProgressKind kind = ProgressKind::Sending;
    int modules = -1;  // modules still in the run; -1 when not known
};

// The 80 x 25 text screen. Columns and rows count from 1.
struct Screen {
    virtual ~Screen() = default;
    virtual void clear() = 0;
    virtual void gotoxy(int column, int row) = 0;
    virtual void write(const char* text) = 0;
    // Per-record progress (the downloader's spinner, the running address of
    // the image transfer): a back end writing into a log may thin it out.
    virtual void write_progress(const char* text) { write(text); }
    // Where the sending stands; not part of the screen's text.
    virtual void progress(const Progress& p) { (void)p; }
    // The tick count has moved on (the logic is waiting, or working): a
    // status line that shows a clock may refresh it.
    virtual void tick() {}
    // The run is over: whatever is still pending is written out and the
    // cursor left below the text, so that what follows is not inside it.
    virtual void finish() {}
};

// The keyboard: a test whether a key is waiting, without reading it.
struct Keyboard {
    virtual ~Keyboard() = default;
    virtual bool key_pressed() = 0;
    // Abort hook: called (possibly from another thread or a signal handler)
    // when the operator presses Esc. nullptr removes it.
    // Installing a hook is where a back end starts watching for Esc (raw
    // terminal mode, say); removing it puts everything back.
    virtual void set_escape_hook(void (*hook)()) { (void)hook; }
    // False when nobody can press a key (standard input is not a terminal,
    // a simulated keyboard with no keys scripted): a wait for a key must
    // not wait then.
    virtual bool interactive() { return true; }
    // The logic has tested for a key and found none; returns once a key
    // may be waiting, within_ns has passed (kWaitForever: no limit) or
    // *abort (when given) is set, so that the logic tests again. It may
    // return sooner, never later. A keyboard that cannot wait returns at
    // once: the logic then polls.
    virtual void await_key(long long within_ns, const std::atomic<s8>* abort) {
        (void)within_ns, (void)abort;
    }
};

struct Platform {
    IoBus* bus = nullptr;
    Clock* clock = nullptr;
    Screen* screen = nullptr;
    Keyboard* keyboard = nullptr;
};

// Installs the back end that the free functions below use. The previous one
// is returned so that a test can put it back.
Platform install(const Platform& p);
const Platform& current();

// ---- what the logic calls ----
u8 inportb(u16 address);
void outportb(u16 address, u8 value);
void set_line_rate(u16 base, u32 baud);
// The description of the device at a port's base address ("" if none).
std::string port_description(u16 base);
// The device file and by-path name of the port at base (IoBus::device_names).
IoBus::DeviceNames port_device_names(u16 base);
// This machine's host name; "" when it has none.
std::string host_name();

s32 bios_ticks();
s32 calendar_time();
// The logic's wait for the calendar clock to reach `second`
// (Clock::await_calendar): it reads calendar_time() again after it.
void await_calendar(s32 second);

// One wait of the logic on the UART at base: returns once `what` may be
// there, the tick count has reached until_tick (kNoTickLimit: no limit),
// or *abort is set (nullptr: the wait does not end on the abort flag). The
// logic reads the register after it, so it may return early.
constexpr s32 kNoTickLimit = INT32_MAX;
void await(u16 base, Awaited what, s32 until_tick, const std::atomic<s8>* abort);
// The 24-character local-time text of ctime(), without its newline.
std::string ctime_text(s32 seconds);

// Pseudo-random generator, seeded from the clock by the caller.
void seed_random(u32 seed);
int next_random();  // 0 .. 32767

void clrscr();
void gotoxy(int column, int row);
void cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void vcprintf(const char* format, va_list args);
void cprintf_progress(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool kbhit();
// The logic's wait for a key (Keyboard::await_key), no time limit: returns
// once a key may be waiting or *abort is set (nullptr: the wait does not
// end on the abort flag); the logic tests kbhit() again after it.
void await_key(const std::atomic<s8>* abort);
void report_progress(const Progress& p);
void finish_screen();
// False when nobody can press a key (no keyboard, or one that is not
// interactive): a wait for a key must not wait then.
bool keyboard_interactive();

// The Esc watch: from now on Esc on the current keyboard calls hook
// (asynchronously). nullptr stops the watch on the keyboard that had it.
// Returns the hook in force before.
using AbortHook = void (*)();
AbortHook set_escape_hook(AbortHook hook);
// Ctrl-C / Ctrl-Break (SIGINT): from now on the signal calls hook, from the
// signal handler, and the program goes on; an interrupted system call is
// restarted. clear_break_hook() puts back what the signal did before: its
// earlier disposition (unless a handler was put in after the break hook's:
// that one stays), or, once something has a restorer for the fatal signals
// (platform/fatal_signals.h), their handler.
void set_break_hook(AbortHook hook);
void clear_break_hook();
// How many Ctrl-C the break hook has taken so far: a blocking wait below
// the logic (a stream being read) ends when it changes.
unsigned break_count();

}  // namespace platform
