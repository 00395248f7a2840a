// pc_uart: programs the UARTs of the configured ports, waits for CTS, and
// carries the messages: one message to all ports at once with CTS pacing,
// one answer byte from each port. A port whose exchange fails gets its bit
// in run.IOError and is skipped from then on; nothing here stops the run.
#include "uart/pc_uart.h"

#include <cstdarg>
#include <cstdio>

#include "common/config/run_config.h"
#include "common/outcome/outcome.h"
#include "platform/bios_tick.h"
#include "platform/platform.h"
#include "platform/uart_regs.h"
#include "protocol/answers.h"
#include "protocol/line_speeds.h"
#include "uart/abort_key/pc_kbhdl.h"

using platform::Awaited;
using platform::bios_ticks;
using platform::cprintf;
using platform::gotoxy;
using platform::inportb;
using platform::outportb;
using namespace uart_regs;

UartState uart;

void reset_uart_state() { uart = UartState{}; }

namespace {

constexpr u8 kLcrDlab8N1 = kLcrDlab | kLcr8N1;  // 0x83

constexpr s32 kMessageBudget = 90;  // ticks, about 5 seconds

// The divisors all fit in DLL: init_COM writes DLM 0.
constexpr bool divisors_fit_dll() {
    for (const LineSpeed& s : kLineSpeeds)
        if (s.divisor > 0xFF) return false;
    return true;
}
static_assert(divisors_fit_dll(), "init_COM writes DLM 0");

// Port k fails: the message (none when the run is being aborted) is
// printed where the cursor stands and kept as the module's reason.
void fail(int k, const char* format = nullptr, ...) __attribute__((format(printf, 2, 3)));
void fail(int k, const char* format, ...) {
    if (!format) return FailModule(k, nullptr);
    char text[128];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    cprintf("%s", text);
    FailModule(k, text);
}

bool esc() { return EscPressed.load() != 0; }

// Port k's UART is waited on for `what` until the tick count reaches
// until_tick or the abort key is pressed; the loop around it looks again.
void await(int k, platform::Awaited what, s32 until_tick) {
    platform::await(run.ComBase[k], what, until_tick, &EscPressed);
}

// Cannot wrap past 0xFFFF: the bus refuses a port whose registers would
// (platform::window_fits), so no device answers at such a base.
u16 reg(int k, u8 offset) { return static_cast<u16>(run.ComBase[k] + offset); }

// An answer byte other than ACK: port k fails with what it names. Each
// text holds one %d, the module's number, and the other answers' two
// (protocol/answers.h checks both).
void fail_on_answer(int k, u8 answer) {
    if (const protocol::FailureAnswer* row = protocol::failure_answer(answer)) {
        gotoxy(55, 15);
        fail(k, row->text, k + 1);
    } else {
        gotoxy(40, 15);
        fail(k, protocol::kOtherAnswerText, answer, k + 1);
    }
}

}  // namespace

void init_COM(int speed) {
    for (int k = 0; k < run_port_count(); ++k) {
        outportb(reg(k, kLcr), kLcrDlab8N1);
        // Index 8, 230400 baud, has no divisor on the 1.8432 MHz clock: DLL
        // keeps its value and the platform's rate hook reaches the rate.
        u16 divisor = speed >= 0 && speed < kSpeedCount ? kLineSpeeds[speed].divisor : 0;
        if (divisor) outportb(reg(k, kDll), static_cast<u8>(divisor));
        outportb(reg(k, kDlm), 0x00);
        outportb(reg(k, kLcr), inportb(reg(k, kLcr)) & static_cast<u8>(~kLcrDlab));
        (void)inportb(reg(k, kRbr));  // a byte left over from the previous speed
        if (speed == kLastSpeedIndex)
            platform::set_line_rate(run.ComBase[k], kLineSpeeds[speed].baud);
    }
}

void CTS_Check(s8 Rate_Control) {
    uart.CheckCTS = Rate_Control;
    for (int k = 0; k < run_port_count(); ++k) uart.CheckCPT[k] = Rate_Control;
}

void WaitCTS(s8 Secondes) {
    s32 deadline = bios_ticks() + Secondes * kTicksPerSecond;
    for (int k = 0; k < run_port_count(); ++k) {
        if (module_failed(k)) continue;
        bool cts;
        for (;;) {
            cts = inportb(reg(k, kMsr)) & kMsrCts;
            if (cts || esc() || bios_ticks() > deadline) break;
            await(k, Awaited::Cts, deadline + 1);
        }
        if (!cts && bios_ticks() > deadline) fail(k, "Time out CTS serial %d.\n", k + 1);
    }
}

void send_msg(const u8* buf, s16 len) {
    s32 deadline = bios_ticks() + kMessageBudget;
    for (s16 i = 0; i < len && !esc(); ++i) {
        for (int k = 0; k < run_port_count(); ++k) {
            if (module_failed(k)) continue;
            if (uart.CheckCTS != 0 && --uart.CheckCPT[k] == 0) {
                // The module toggles CTS once per CheckCTS bytes it has taken.
                while (!(inportb(reg(k, kMsr)) & kMsrDeltaCts) && !esc() &&
                       bios_ticks() <= deadline)
                    await(k, Awaited::CtsChange, deadline + 1);
                uart.CheckCPT[k] = uart.CheckCTS;
            }
            if (bios_ticks() > deadline) {
                fail(k, "Time out while waiting CTS change\n");
                deadline = bios_ticks() + kMessageBudget;
            }
            // No limit of its own: every back end either frees THR or
            // reads as an absent UART (0xFF), in which THR reads empty.
            while (!(inportb(reg(k, kLsr)) & kLsrThrEmpty))
                platform::await(run.ComBase[k], Awaited::ThrEmpty, platform::kNoTickLimit, nullptr);
            outportb(reg(k, kThr), buf[i]);
        }
    }
}

void receive_ACK(s8 secondes) {
    s32 deadline = bios_ticks() + secondes * kTicksPerSecond;
    for (int k = 0; k < run_port_count(); ++k) {
        if (module_failed(k)) continue;
        bool ready;
        for (;;) {
            ready = inportb(reg(k, kLsr)) & kLsrDataReady;
            if (ready || bios_ticks() >= deadline || esc()) break;
            await(k, Awaited::DataReady, deadline);
        }
        if (ready) {
            u8 answer = inportb(reg(k, kRbr));
            if (answer == protocol::kAck) continue;
            fail_on_answer(k, answer);
        } else if (!esc()) {
            gotoxy(55, 15);
            fail(k, "Time out while waiting Ack serial = %d.\n", k + 1);
        } else {
            fail(k);
        }
    }
}

int receive_Type_Flash(s8 NoCom, s8 Secondes) {
    s32 deadline = bios_ticks() + Secondes * kTicksPerSecond;
    if (NoCom < 0 || NoCom >= kMaxPorts) return -1;  // no such port: nothing can come
    if (module_failed(NoCom)) return 0;
    bool ready;
    for (;;) {
        ready = inportb(reg(NoCom, kLsr)) & kLsrDataReady;
        if (ready || bios_ticks() >= deadline || esc()) break;
        await(NoCom, Awaited::DataReady, deadline);
    }
    if (ready) return inportb(reg(NoCom, kRbr));
    if (!esc())
        fail(NoCom, "Time out while waiting Type of Flash\n");
    else
        fail(NoCom);
    return -1;
}
