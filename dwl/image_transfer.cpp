// The image transfer and its completion: the image records, the size/date
// record, the end record and the global checksum.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/outcome/outcome.h"
#include "dwl/pc_dwl.h"
#include "dwl/stage_common.h"
#include "platform/platform.h"
#include "protocol/records.h"
#include "protocol/size_date.h"
#include "uart/abort_key/pc_kbhdl.h"
#include "uart/pc_uart.h"

TransferState xfer;

namespace {

constexpr int kImageRecordBytes = protocol::kImageRecordData;
using protocol::kSizeDateTextBytes;

// Folds one byte of the data stream into the global checksum: byte p of
// the stream goes into GlobChkSum[p mod 4]. The counter is unsigned and
// taken mod 4, so the index can never leave the array.
void fold(u8 byte) {
    protocol::fold_checksum(xfer.GlobChkSum, xfer.IndGlobChkSum, byte);
    ++xfer.IndGlobChkSum;
}

// The bytes of the image the transfer needs: up to the end of the FLASH
// it is fixed for (the chip's last 4 bytes included, to tell whether data
// was left in them), and at least the first record, which is never cut.
size_t image_bytes_needed(u32 LastAddress) {
    if (LastAddress == 0) return kImageRecordBytes;
    uint64_t end = static_cast<uint64_t>(LastAddress) + 4;
    if (end < kImageRecordBytes) end = kImageRecordBytes;
    return end > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(end);
}

// The next record's data from the image held in memory.
u8 next_record(u8* dst, size_t* pos) {
    const std::string& image = xfer.Image.head;
    size_t n = image.size() - *pos;
    if (n > kImageRecordBytes) n = kImageRecordBytes;
    memcpy(dst, image.data() + *pos, n);
    *pos += n;
    return static_cast<u8>(n);
}

}  // namespace

void Send_Binary(const char* file, u32 LastAddress) {
    EnterStage(RunStage::Erase);
    xfer.ImageTaken = TakeFile(file, image_bytes_needed(LastAddress), &xfer.Image, JobFile::Image);
    if (!xfer.ImageTaken) return;
    size_t pos = 0;
    u8 rec[protocol::framed_bytes(kImageRecordBytes)];
    u8 len = next_record(rec + 1, &pos);
    const long size = std::min(xfer.Image.length, static_cast<long>(LastAddress));
    xfer.Address = len;

    WaitCTS(10);
    receive_ACK(60);  // each module answers once its FLASH is erased
    platform::gotoxy(35, 13);
    platform::cprintf("\n\nFlash ROM Programming.        \n");
    EnterStage(RunStage::Binary);
    ReportSent("Image", 0, size, outcome.Job.Baud, kImageRecordBytes);
    s32 record = 0;

    // Address runs one record ahead: it is the end of the record in hand.
    while (xfer.Address - len <= LastAddress && len != 0 && EscPressed == 0) {
        for (int i = 1; i <= len; ++i) fold(rec[i]);
        EnterRecord(++record);
        send_msg(rec, FrameRecord(rec, len));
        receive_ACK(5);
        CountImageBytes(len);

        len = next_record(rec + 1, &pos);
        if (xfer.Address + len >= LastAddress) {
            // Cut the record at LastAddress. When Address is already past it
            // (a first record longer than LastAddress) nothing more is sent:
            // Address stays the length of the data actually read.
            len = xfer.Address < LastAddress ? static_cast<u8>(LastAddress - xfer.Address) : 0;
        }
        xfer.Address += len;
        platform::gotoxy(25, 15);
        platform::cprintf_progress("%8lX", static_cast<unsigned long>(xfer.Address));
        ReportSent("Image", xfer.Address - len, size, outcome.Job.Baud, kImageRecordBytes);
    }

    if (EscPressed == 0) NoteImageCut(xfer.Address);
}

void Send_Size_Date(const char* file, DosFile* Trc) {
    EnterStage(RunStage::SizeDate);
    // The length and date of the image the records came from; read now
    // only when the records were not sent.
    if (!xfer.ImageTaken && !(xfer.ImageTaken = TakeFile(file, 0, &xfer.Image, JobFile::Image))) return;

    char text[kSizeDateTextBytes];
    const platform::DosStamp& stamp = xfer.Image.stamp;
    protocol::size_date_text(text, xfer.Image.length,
                             {stamp.year, stamp.month, stamp.day, stamp.hour, stamp.minute});

    // Fill spaces so that the text starts on a 4-byte boundary of the stream.
    u8 fill = static_cast<u8>(protocol::size_date_fill(xfer.Address));
    u8 n = static_cast<u8>(fill + kSizeDateTextBytes);
    u8 rec[protocol::framed_bytes(protocol::kMaxSizeDateData)];
    memset(rec + 1, ' ', fill);
    memcpy(rec + 1 + fill, text, kSizeDateTextBytes);
    for (int i = 1; i <= n; ++i) fold(rec[i]);
    send_msg(rec, FrameRecord(rec, n));
    receive_ACK(5);
    xfer.Address += n;

    platform::dos_fprintf(Trc, "%s\n", text);
}

void Send_End() {
    EnterStage(RunStage::End);
    u8 end[protocol::kFrameBytes] = {0x00, 0x00};
    send_msg(end, protocol::kFrameBytes);
    receive_ACK(5);
}

void Send_Checksum(s8 NumberCom) {
    EnterStage(RunStage::Checksum);
    (void)NumberCom;  // every configured port is served by send_msg
    send_msg(xfer.GlobChkSum, protocol::kChecksumBytes);
    receive_ACK(60);
}
