// The 8250/16550 registers as the serial link programs them and as the UART
// models (simulated, Linux) decode them: offsets from a port's base address
// (the window of platform::kPortRegisters) and the bits the link and the
// models use.
#pragma once
#include "platform/types.h"

namespace uart_regs {

// Offsets. While LCR.DLAB is set, offsets 0 and 1 are DLL and DLM.
constexpr u8 kRbr = 0;  // read: the byte received
constexpr u8 kThr = 0;  // write: the byte to send
constexpr u8 kDll = 0;
constexpr u8 kIer = 1;
constexpr u8 kDlm = 1;
constexpr u8 kIir = 2;  // read
constexpr u8 kFcr = 2;  // write
constexpr u8 kLcr = 3;
constexpr u8 kMcr = 4;
constexpr u8 kLsr = 5;
constexpr u8 kMsr = 6;
constexpr u8 kScr = 7;

// LCR: 8 data bits, no parity, 1 stop bit; the divisor latch access bit.
constexpr u8 kLcr8N1 = 0x03;
constexpr u8 kLcrDlab = 0x80;

// LSR
constexpr u8 kLsrDataReady = 0x01;
constexpr u8 kLsrOverrun = 0x02;
constexpr u8 kLsrThrEmpty = 0x20;  // THR can take a byte
constexpr u8 kLsrTxEmpty = 0x40;   // THR and the shift register are both empty

// MSR. Delta-CTS is set by a CTS change and cleared by reading MSR.
constexpr u8 kMsrDeltaCts = 0x01;
constexpr u8 kMsrCts = 0x10;
constexpr u8 kMsrDsr = 0x20;
constexpr u8 kMsrRi = 0x40;
constexpr u8 kMsrDcd = 0x80;

// IIR without an interrupt pending; the writable bits of IER and MCR.
constexpr u8 kIirNoInterrupt = 0x01;
constexpr u8 kIerMask = 0x0F;
constexpr u8 kMcrMask = 0x1F;

// The rate of divisor 1: the 1.8432 MHz clock divided by 16.
constexpr u32 kDivisorClockBaud = 115200;

}  // namespace uart_regs
