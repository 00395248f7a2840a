// The run configuration: module globals of pc_dwl, set from the command line
// and read by every stage and by the serial link. IOError is the failure
// mask the serial link sets during the run; E2pFileName is filled just
// before the parameter programming.
#pragma once
#include "platform/line_speeds.h"
#include "platform/types.h"

struct RunConfig {
    s8 NumberCom = 1;
    u16 ComBase[16] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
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
// The baud of each speed index (com_speed[index]), a view of the speed table.
struct ComSpeeds {
    constexpr u32 operator[](int index) const { return kLineSpeeds[index].baud; }
};
inline constexpr ComSpeeds com_speed{};

// Back to the state the program starts in.
void reset_run_config();
