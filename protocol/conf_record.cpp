#include "protocol/conf_record.h"

#include "protocol/line_speeds.h"

namespace protocol {

void conf_record(u8 speed_index, u8 (&rec)[kConfRecordBytes]) {
    for (int i = 0; i < kConfDataBytes; ++i) rec[1 + i] = kConfData[i];
    rec[kConfSpeedAt] = speed_index;
    frame_record(rec, kConfDataBytes);
}

ConfRecordForm read_conf_record(const u8* rec, size_t len) {
    if (!frame_ok(rec, len)) return ConfRecordForm::BadCheck;
    if (len != kConfRecordBytes) return ConfRecordForm::Unknown;
    for (int i = 0; i < kConfDataBytes; ++i)
        if (1 + i != kConfSpeedAt && rec[1 + i] != kConfData[i]) return ConfRecordForm::Unknown;
    return rec[kConfSpeedAt] > kLastSpeedIndex ? ConfRecordForm::Unknown : ConfRecordForm::Taken;
}

}  // namespace protocol
