// From the module's boot code to a running downloader at the working speed:
// the configuration record, the downloader transfer, the speed byte and the
// start record.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/outcome/outcome.h"
#include "dwl/pc_dwl.h"
#include "dwl/stage_common.h"
#include "platform/platform.h"
#include "protocol/conf_record.h"
#include "protocol/line_speeds.h"
#include "protocol/records.h"
#include "protocol/start_record.h"
#include "uart/abort_key/pc_kbhdl.h"
#include "uart/pc_uart.h"

namespace {

using protocol::kDownloaderRecordData;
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

    u8 rec[protocol::kConfRecordBytes];
    protocol::conf_record(static_cast<u8>(limit_to_8(speed)), rec);
    send_msg(rec, protocol::kConfRecordBytes);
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

    u8 rec[protocol::framed_bytes(kDownloaderRecordData)];
    u32 sent = 0;
    size_t pos = 0;
    while (pos < file.head.size() && EscPressed == 0) {
        size_t got = file.head.size() - pos;
        if (got > kDownloaderRecordData) got = kDownloaderRecordData;
        memcpy(rec + 1, file.head.data() + pos, got);
        pos += got;
        EnterRecord(static_cast<s32>(sent + 1));
        send_msg(rec, FrameRecord(rec, static_cast<u8>(got)));
        receive_ACK(1);
        platform::gotoxy(35, 9);
        platform::cprintf_progress("%c", kProgressChars[(sent / static_cast<u32>(per_char)) % 4]);
        ReportSent("Downloader", static_cast<long>(pos), static_cast<long>(file.head.size()),
                   com_speed[limit_to_8(speed)], kDownloaderRecordData);
        ++sent;
    }

    u8 end[protocol::kFrameBytes] = {0x00, 0x00};
    send_msg(end, protocol::kFrameBytes);  // not answered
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
    CTS_Check(protocol::kPacedBytes);  // from here on a CTS change before every second byte

    protocol::StartRecord fields;
    fields.locate = run.LocateAddress;
    fields.erase = static_cast<u8>(run.EraseAll | run.EraseObj | run.InitLock);
    fields.gpio = run.GPIO;
    fields.reset = run.Reset;
    fields.custom = run.Custom;
    fields.flags = static_cast<u8>(Command);
    // Seeded afresh from the clock so that every start record differs.
    u8 random[protocol::kStartRandomBytes];
    platform::seed_random(static_cast<u32>(platform::calendar_time()));
    for (u8& b : random) b = static_cast<u8>(platform::next_random());
    u8 rec[protocol::kStartRecordBytes] = {};
    protocol::start_record(fields, random, rec);
    send_msg(rec, protocol::kStartRecordBytes);  // not answered
}
