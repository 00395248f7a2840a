// From the module's boot code to a running downloader at the working speed:
// the configuration record, the downloader transfer, the speed byte and the
// start record.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/outcome/outcome.h"
#include "dwl/pc_dwl.h"
#include "dwl/stage_common.h"
#include "platform/line_speeds.h"
#include "platform/platform.h"
#include "uart/abort_key/pc_kbhdl.h"
#include "uart/pc_uart.h"

namespace {

constexpr int kDownloaderRecordBytes = 32;
constexpr int kStartRecordBytes = 180;
constexpr int kRandomBytes = 160;
const char kProgressChars[] = "/-\\|";

s8 limit_to_8(s8 speed) {
    return speed > kLastSpeedIndex ? static_cast<s8>(kLastSpeedIndex) : speed;
}

}  // namespace

void Send_Conf(s8 speed) {
    EnterStage(RunStage::Conf);
    init_COM(kBootSpeedIndex);

    u8 format = static_cast<u8>(run.MemoryCnf & 0xFF);
    send_msg(&format, 1);  // not answered

    u8 rec[8] = {0, 0x53, static_cast<u8>(limit_to_8(speed)), 0x50, 0x00, 0x54, 0x01, 0};
    send_msg(rec, FrameRecord(rec, 6));
    receive_ACK(1);
}

void Send_Downloader(s8 speed, const char* File_Name) {
    EnterStage(RunStage::Downloader);
    init_COM(limit_to_8(speed));

    // Read whole before the first record: the modules get one version of it.
    platform::FileSnapshot file;
    // A RAM job sends its program here, the other jobs the downloader.
    JobFile role = outcome.Job.RamProgram.empty() ? JobFile::Downloader : JobFile::RamProgram;
    if (!TakeFile(File_Name, SIZE_MAX, &file, role)) return;

    // The spinner turns every 3 x speed + 1 records: every record at 1200
    // baud, every 22 at 115200.
    int per_char = 3 * speed + 1;
    if (per_char < 1) per_char = 1;

    u8 rec[kDownloaderRecordBytes + 2];
    u32 sent = 0;
    size_t pos = 0;
    while (pos < file.head.size() && EscPressed == 0) {
        size_t got = file.head.size() - pos;
        if (got > kDownloaderRecordBytes) got = kDownloaderRecordBytes;
        memcpy(rec + 1, file.head.data() + pos, got);
        pos += got;
        EnterRecord(static_cast<s32>(sent + 1));
        send_msg(rec, FrameRecord(rec, static_cast<u8>(got)));
        receive_ACK(1);
        platform::gotoxy(35, 9);
        platform::cprintf_progress("%c", kProgressChars[(sent / static_cast<u32>(per_char)) % 4]);
        ReportSent("Downloader", static_cast<long>(pos), static_cast<long>(file.head.size()),
                   com_speed[limit_to_8(speed)], kDownloaderRecordBytes);
        ++sent;
    }

    u8 end[2] = {0x00, 0x00};
    send_msg(end, 2);  // not answered
}

void Send_Speed(s8 speed) {
    EnterStage(RunStage::Speed);
    WaitCTS(5);
    init_COM(kSpeedByteIndex);
    u8 index = static_cast<u8>(speed);
    send_msg(&index, 1);
    receive_ACK(2);
}

void Send_Start(s8 speed, s8 Command) {
    EnterStage(RunStage::Start);
    init_COM(speed);
    WaitCTS(20);
    platform::gotoxy(1, 6);
    platform::cprintf("Speed       = %lu", static_cast<unsigned long>(com_speed[speed]));
    CTS_Check(2);  // from here on a CTS change before every second byte

    u8 rec[kStartRecordBytes] = {};
    rec[0] = 0xCC;
    for (int i = 0; i < 4; ++i) rec[1 + i] = static_cast<u8>(run.LocateAddress >> (8 * i));
    rec[5] = 0x00;
    rec[6] = 0xBB;
    rec[7] = static_cast<u8>(run.EraseAll | run.EraseObj | run.InitLock);
    rec[8] = 0x99;
    rec[9] = static_cast<u8>(run.GPIO >> 8);
    rec[10] = static_cast<u8>(run.GPIO & 0xFF);
    rec[11] = 0x00;
    rec[12] = 0x88;
    rec[13] = run.Reset;
    rec[14] = 0x77;
    // Seeded afresh from the clock so that every start record differs.
    platform::seed_random(static_cast<u32>(platform::calendar_time()));
    for (int i = 0; i < kRandomBytes; ++i) rec[15 + i] = static_cast<u8>(platform::next_random());
    rec[175] = 0x00;
    rec[176] = 0x66;
    rec[177] = run.Custom;
    rec[178] = 0xAA;
    rec[179] = static_cast<u8>(Command);
    send_msg(rec, kStartRecordBytes);  // not answered
}
