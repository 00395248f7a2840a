// The installed back end and the free functions that forward to it.
#include "platform/platform.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace platform {

namespace {
// Holds a copy of the four pointers, not the objects: whoever installs a back end must keep them
// alive while it is current. A null member is allowed, and the forwarding functions then fall back
// to a neutral result.
Platform g_current;
u32 g_random_state = 1;
s32 g_screen_tick = 0;  // the tick the screen last heard of
// The keyboard that holds the escape hook, so that the watch is stopped on
// that very one even if another platform was installed since.
struct EscapeWatch {
    Keyboard* keyboard = nullptr;
    AbortHook hook = nullptr;
} g_escape;

void null_write(const char*) {}

// Takes 32 bits because the end of a window can lie past 0xFFFF. The longest text, "0x" with eight
// digits and the terminator, needs 11 of the 16 bytes.
std::string hex(u32 value) {
    char buf[16];
    snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(value));
    return buf;
}

}  // namespace

// kPortRegisters is a u32, so the sum is made in 32 bits and cannot wrap: 0xFFF8 + 7 = 0xFFFF
// fits, 0xFFF9 + 7 = 0x10000 does not.
bool window_fits(u16 base) { return base + (kPortRegisters - 1) <= 0xFFFF; }

// The smaller base is subtracted from the larger, so the order of the arguments does not matter.
// 0x100 and 0x107 are 7 apart and share an address; 0x100 and 0x108 only touch.
bool windows_overlap(u16 a, u16 b) {
    return (a < b ? b - a : a - b) < static_cast<int>(kPortRegisters);
}

std::string port_windows_refusal(const u16* bases, int count) {
    for (int k = 0; k < count; ++k) {
        if (!window_fits(bases[k]))
            return "port " + std::to_string(k + 1) + " at " + hex(bases[k]) +
                   ": its UART registers run past 0xFFFF";
        // Comparing with the earlier ports alone covers each pair once and makes k the first port
        // that conflicts.
        for (int j = 0; j < k; ++j)
            if (windows_overlap(bases[j], bases[k]))
                return "ports " + std::to_string(j + 1) + " and " + std::to_string(k + 1) + " at " +
                       hex(bases[j]) + " and " + hex(bases[k]) + ": their UART registers overlap";
    }
    return "";
}

bool IoBus::attach(u16 base, PortDevice* device, std::string* why) {
    std::string problem;
    if (!window_fits(base)) {
        problem =
            "registers " + hex(base) + " to " + hex(base + kPortRegisters - 1) + " run past 0xFFFF";
    } else {
        // A base already attached overlaps itself at distance 0, so replacing a device takes a
        // detach first.
        for (const auto& other : devices_)
            if (windows_overlap(other.first, base)) {
                problem = "registers " + hex(base) + " to " + hex(base + kPortRegisters - 1) +
                          " overlap those of the device at " + hex(other.first);
                break;
            }
    }
    if (!problem.empty()) {
        if (why) *why = problem;
        return false;
    }
    devices_[base] = device;
    rebuild();
    return true;
}

// The rebuild is what takes the device's pointer out of the decoded pages; without it, accesses
// would still reach the device.
void IoBus::detach(u16 base) {
    devices_.erase(base);
    descriptions_.erase(base);
    rebuild();
}

void IoBus::rebuild() {
    for (auto& page : pages_) page.clear();
    for (const auto& [base, device] : devices_) {
        // A window may straddle two pages: base 0x3FC puts offsets 0 to 3 at the end of page 3 and
        // offsets 4 to 7 at the start of page 4.
        for (u32 offset = 0; offset < kPortRegisters; ++offset) {
            u32 a = base + offset;  // within 0xFFFF: attach saw to it
            auto& page = pages_[a >> 8];
            if (page.empty()) page.resize(256);
            page[a & 0xFF] = Decoded{device, static_cast<u8>(offset)};
        }
    }
}

PortDevice* IoBus::device_at(u16 base) const {
    auto it = devices_.find(base);
    return it == devices_.end() ? nullptr : it->second;
}

u8 IoBus::in(u16 address) {
    const auto& page = pages_[address >> 8];
    if (page.empty()) return 0xFF;
    const Decoded& d = page[address & 0xFF];
    // A page exists as soon as one device touches it, so its other entries hold a null device and
    // must read as an empty bus too.
    return d.device ? d.device->read(d.offset) : 0xFF;
}

void IoBus::out(u16 address, u8 value) {
    const auto& page = pages_[address >> 8];
    if (page.empty()) return;
    const Decoded& d = page[address & 0xFF];
    if (d.device) d.device->write(d.offset, value);
}

std::string IoBus::description(u16 base) const {
    auto it = descriptions_.find(base);
    return it == descriptions_.end() ? std::string() : it->second;
}

IoBus::DeviceNames IoBus::device_names(u16 base) const {
    auto it = device_names_.find(base);
    return it == device_names_.end() ? DeviceNames{} : it->second;
}

void IoBus::set_rate(u16 base, u32 baud) {
    if (PortDevice* d = device_at(base)) d->set_rate(baud);
}

void IoBus::await(u16 base, Awaited what, long long within_ns, const std::atomic<s8>* abort) {
    // Decoded as a register access is: a wait costs no map search either.
    const auto& page = pages_[base >> 8];
    if (page.empty()) return;
    const Decoded& d = page[base & 0xFF];
    // Offset 0 means that base is the device's own base; an address further inside a window
    // returns at once instead of waiting on that device.
    if (d.device && d.offset == 0) d.device->await(what, within_ns, abort);
}

// Swaps only the service pointers. An Esc hook stays on the keyboard it was set on until
// set_escape_hook() is called again.
Platform install(const Platform& p) {
    Platform old = g_current;
    g_current = p;
    return old;
}

const Platform& current() { return g_current; }

u8 inportb(u16 address) { return g_current.bus ? g_current.bus->in(address) : 0xFF; }

void outportb(u16 address, u8 value) {
    if (g_current.bus) g_current.bus->out(address, value);
}

std::string port_description(u16 base) {
    return g_current.bus ? g_current.bus->description(base) : std::string();
}

IoBus::DeviceNames port_device_names(u16 base) {
    return g_current.bus ? g_current.bus->device_names(base) : IoBus::DeviceNames{};
}

std::string host_name() {
    // Zero-filled, and gethostname() is given one byte less, so the text stays terminated even
    // when a long name is cut.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

void set_line_rate(u16 base, u32 baud) {
    if (g_current.bus) g_current.bus->set_rate(base, baud);
}

// A read that finds a new tick lets the screen refresh a clock it shows:
// the logic's long waits (the erasure) read the ticks and nothing else.
s32 bios_ticks() {
    if (!g_current.clock) return 0;
    s32 t = g_current.clock->ticks();
    // Tests for a different tick, not a later one, so a newly installed clock that counts from a
    // lower value still refreshes the screen.
    if (t != g_screen_tick && g_current.screen) {
        // Stored before the call, so that a screen which itself calls bios_ticks() does not
        // recurse on the same tick.
        g_screen_tick = t;
        g_current.screen->tick();
    }
    return t;
}

void await(u16 base, Awaited what, s32 until_tick, const std::atomic<s8>* abort) {
    if (!g_current.bus) return;
    // Turns the tick limit into a duration for the device. With a limit but no clock, or with the
    // tick already begun, the wait ends here and the caller goes back to reading the register.
    long long within_ns = kWaitForever;
    if (until_tick != kNoTickLimit) {
        if (!g_current.clock) return;
        within_ns = g_current.clock->ns_until_tick(until_tick);
        if (within_ns <= 0) return;
    }
    g_current.bus->await(base, what, within_ns, abort);
}

s32 calendar_time() { return g_current.clock ? g_current.clock->calendar_seconds() : 0; }

void await_calendar(s32 second) {
    if (g_current.clock) g_current.clock->await_calendar(second);
}

std::string ctime_text(s32 seconds) {
    time_t t = seconds;
    struct tm tmv;
    localtime_r(&t, &tmv);
    char buf[64];
    // The fixed 24-character form of ctime(): "Wed Jan  2 02:03:55 1980".
    strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &tmv);
    return buf;
}

// The classic C library generator, so that a seed gives the same sequence
// on every machine.
void seed_random(u32 seed) { g_random_state = seed; }

int next_random() {
    // The u32 arithmetic wraps modulo 2^32, as the generator needs. From state 1 the new state is
    // 1103527590, and its upper half gives 16838.
    g_random_state = g_random_state * 1103515245u + 12345u;
    return static_cast<int>((g_random_state >> 16) & 0x7FFF);
}

void clrscr() {
    if (g_current.screen) g_current.screen->clear();
}

void gotoxy(int column, int row) {
    if (g_current.screen) g_current.screen->gotoxy(column, row);
}

// Shared by the printing functions, which differ only in the Screen method they pass; the call
// through the pointer still reaches the back end's override. Text beyond 4095 characters is cut.
static void format_and(void (Screen::*method)(const char*), const char* format, va_list args) {
    char buf[4096];
    vsnprintf(buf, sizeof buf, format, args);
    if (g_current.screen)
        (g_current.screen->*method)(buf);
    else
        null_write(buf);
}

void vcprintf(const char* format, va_list args) { format_and(&Screen::write, format, args); }

void cprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    format_and(&Screen::write, format, args);
    va_end(args);
}

void cprintf_progress(const char* format, ...) {
    va_list args;
    va_start(args, format);
    format_and(&Screen::write_progress, format, args);
    va_end(args);
}

bool kbhit() { return g_current.keyboard ? g_current.keyboard->key_pressed() : false; }

void await_key(const std::atomic<s8>* abort) {
    // Without a keyboard this returns at once, so a caller that loops on kbhit() must check
    // keyboard_interactive() first.
    if (g_current.keyboard) g_current.keyboard->await_key(kWaitForever, abort);
}

void report_progress(const Progress& p) {
    if (g_current.screen) g_current.screen->progress(p);
}

void finish_screen() {
    if (g_current.screen) g_current.screen->finish();
}

bool keyboard_interactive() { return g_current.keyboard && g_current.keyboard->interactive(); }

// Moves the watch in a fixed order: the old keyboard is released first if it is not the one to be
// watched now, then the new one gets the hook. Setting another hook on the same keyboard replaces
// it without a removal between. With no keyboard installed the hook is not remembered, and the
// next call returns nullptr.
AbortHook set_escape_hook(AbortHook hook) {
    AbortHook previous = g_escape.hook;
    Keyboard* target = hook ? g_current.keyboard : nullptr;
    if (g_escape.keyboard && g_escape.keyboard != target)
        g_escape.keyboard->set_escape_hook(nullptr);
    g_escape = EscapeWatch{};
    if (target) {
        target->set_escape_hook(hook);
        g_escape = EscapeWatch{target, hook};
    }
    return previous;
}

}  // namespace platform
