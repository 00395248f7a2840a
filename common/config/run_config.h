// The run configuration: module globals of pc_dwl, set from the command line
// and read by every stage and by the serial link. IOError is the failure
// mask the serial link sets during the run; E2pFileName is filled just
// before the parameter programming.
#pragma once
#include "platform/types.h"
#include "protocol/line_speeds.h"
#include "protocol/port_limit.h"

struct RunConfig {
    s8 NumberCom = 1;
    u16 ComBase[kMaxPorts] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    u32 MemoryCnf = 9;
    u32 LocateAddress = 0;
    u8 EraseAll = 0;
    u8 EraseObj = 0;
    u8 InitLock = 0;
    u8 Custom = 0;
    u8 Reset = 0;
    u16 GPIO = 0;
    u16 IOError = 0;
    char E2pFileName[128] = {};
};

extern RunConfig run;
static_assert(kMaxPorts <= 16, "IOError holds one bit per port");

// The ports of the run: NumberCom, read as 0 below 0 and as kMaxPorts
// above it, so that it never indexes past the tables of ports.
inline int run_port_count() {
    return run.NumberCom < 0 ? 0 : run.NumberCom > kMaxPorts ? kMaxPorts : run.NumberCom;
}

// Whether module k (0-based) has failed: its bit in IOError.
inline bool module_failed(int k) { return (run.IOError >> k) & 1; }
// How many modules of the run have not failed.
inline int modules_in_run() {
    int n = 0;
    for (int k = 0; k < run_port_count(); ++k) n += module_failed(k) ? 0 : 1;
    return n;
}
// The baud of each speed index (com_speed[index]), a view of the speed table.
struct ComSpeeds {
    constexpr u32 operator[](int index) const { return kLineSpeeds[index].baud; }
};
inline constexpr ComSpeeds com_speed{};

// Back to the state the program starts in.
void reset_run_config();
