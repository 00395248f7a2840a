// The EEPROM parameter message: the checks of a current-format parameter,
// the framing around the body in Buffer, and the end-of-download byte.
#include "common/outcome/outcome.h"
#include "eeprom/pc_eepro.h"
#include "protocol/parameter_message.h"
#include "uart/pc_uart.h"

namespace {

constexpr int kAckSeconds = 10;

}  // namespace

void put_e2p_header(u16 Offset, u16 Length, u8 Ident) {
    u8* h = e2p.Buffer + kE2pMsgIndex;
    h[0] = static_cast<u8>(Offset & 0xFF);
    h[1] = static_cast<u8>(Offset >> 8);
    h[2] = static_cast<u8>(Length & 0xFF);
    h[3] = static_cast<u8>(Length >> 8);
    h[4] = Ident;
}

void send_e2p_message(u16 nLength) {
    u8* b = e2p.Buffer;
    const int nLengthMessage = protocol::parameter_bytes_before_check(nLength);
    b[0] = protocol::kParameterMessageCode;
    b[1] = static_cast<u8>((nLength + protocol::kParameterLengthExtra) & 0xFF);
    b[nLengthMessage - 1] = 0;  // pad byte
    u8 nCheckSum = 0;
    for (int i = 0; i < nLengthMessage; ++i) nCheckSum ^= b[i];
    b[nLengthMessage] = nCheckSum;
    EnterRecord(outcome.CurrentRecord + 1);
    send_msg(b, static_cast<s16>(nLengthMessage + 1));
    // A module that does not acknowledge is dropped by the link; the
    // message still counts as sent.
    receive_ACK(kAckSeconds);
    CountParameter();
    for (int i = 0; i <= nLengthMessage; ++i) pc_Display("Buffer[%d] = %x", i, b[i]);
}

void send_end_of_download() {
    e2p.Buffer[0] = protocol::kEndOfDownload;
    send_msg(e2p.Buffer, 1);  // not acknowledged
}

Bool pc_ControlAndSendParameter(u16 nOffset, u16 nSize, s16 nNbElement, u16 nSizeRead,
                                s16 nNbElementRead) {
    Bool bResult = 1;
    if (nSizeRead != nSize) {
        pc_DisplayError("-------------------------------\nERROR : The size is false\n");
        bResult = 0;
    }
    if (nNbElementRead > nNbElement) {
        pc_DisplayError("-------------------------------\nERROR : Too value(s)\n");
        bResult = 0;
    } else if (nNbElementRead < nNbElement) {
        pc_DisplayError("-------------------------------\nERROR : Miss value(s)\n");
        bResult = 0;
    }
    if (!bResult) return 0;

    // Written at a byte offset: request class 4.
    put_e2p_header(protocol::eeprom_write_offset(nOffset), nSize, 0);
    pc_Display("Send the parameter");
    if (protocol::parameter_bytes_before_check(nSize) > protocol::kMaxParameterBeforeCheck) {
        pc_DisplayError("-------------------------------\nERROR : Parameter is too large\n");
        return 0;
    }
    send_e2p_message(nSize);
    return 1;
}
