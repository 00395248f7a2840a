#include "dwl/stage_common.h"

#include "dwl/base/run_config.h"
#include "platform/platform.h"

s16 FrameRecord(u8* rec, u8 n) {
    u8 check = n;
    for (int i = 1; i <= n; ++i) check ^= rec[i];
    rec[0] = n;
    rec[1 + n] = check;
    return static_cast<s16>(n + 2);
}

void DropAllPorts(const char* reason, const char* file) {
    platform::cprintf("%s %s\n", reason, file);
    for (int k = 0; k < run.NumberCom && k < 16; ++k) run.IOError |= static_cast<u16>(1u << k);
}
