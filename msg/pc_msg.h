// pc_msg: the description table of the EEPROM parameters known by name.
#pragma once
#include "platform/types.h"

struct param_t {
    const char* ParamName;
    const char* ParamType;
    s16 KindOfParam;  // count * 8 + kind
};

struct tab_Msg_t {
    const char* MsgName;
    u16 MsgTyp;
    u16 MsgSize;
    u8 NbOfParam;
    const param_t* Param;
};

// Kinds, bits 2..0 of KindOfParam.
enum : s16 { KIND_SINGLE = 1, KIND_ARRAY = 2, KIND_PADDING = 3, KIND_PACKED = 4 };

extern const tab_Msg_t MsgE2prom[234];
extern const u8 MsgE2promSize;
