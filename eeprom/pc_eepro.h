// pc_eepro: EEPROM parameter programming from a parameter file.
//
// A parameter file is read parameter by parameter, in the current line
// format (pc_analyseParamFile) or, where that refuses the text, in the older
// table-driven format (pc_ActionE2prom); every parameter goes to all modules
// as one EEPROM parameter message, built in place in Buffer:
//   0      0x0E
//   1      length byte: body length + 6, mod 256
//   2..6   E2pMsg_t header: Offset, Length (low byte first), Ident
//   7..    body (Length bytes), then a pad byte 0 and the XOR checksum.
// A run ends with the end-of-download byte 0x1F.
#pragma once
#include <string>

#include "platform/dosfile.h"
#include "platform/types.h"
#include "protocol/parameter_message.h"

using platform::DosFile;

// The message header at index 2 of Buffer. The code stores its fields byte
// by byte, low byte first (put_e2p_header), so the wire layout does not
// depend on the host; this record documents that layout.
#pragma pack(push, 1)
struct E2pMsg_t {
    u16 Offset;  // request class in bits 15..12, offset or identifier below
    u16 Length;  // number of body bytes
    u8 Ident;
    u8 Data;  // first body byte
};
#pragma pack(pop)
static_assert(sizeof(E2pMsg_t) == 6, "E2pMsg_t is 6 bytes on the wire");

// Where the parts of a message lie in Buffer.
constexpr int kE2pMsgIndex = protocol::kParameterHeaderAt;  // the E2pMsg_t header
constexpr int kE2pDataIndex = protocol::kParameterDataAt;   // first body byte
constexpr int kE2pBufferSize = 2048;
// Body bytes a parameter file may store: index 7 to the end of Buffer.
constexpr int kE2pDataCapacity = kE2pBufferSize - kE2pDataIndex;  // 2041

struct EepromState {
    u8 Buffer[kE2pBufferSize] = {};
    s16 nNbError = 0;
    s16 nNbWarning = 0;
    DosFile* pErrorFile = nullptr;        // the trace log, or standard error
    char MsgString[1025] = {};            // item word handed to the older reader
    char strBufferLine[16383] = {};       // parameter text, for the failure report
    char strTabSplitLine[150][256] = {};  // fields of the current value line
    char InString[1024] = {};             // data line of the older reader
    char OutString[10] = {};              // current word of that line
    // Why the parameter programming did not do its job (the file could not
    // be read, or the download stopped); empty when it ran to its end.
    std::string Unfinished;
};
extern EepromState e2p;
void reset_eepro_state();

// ---- driver ----
void GetE2promParam(DosFile* OutFileLog);

// ---- current line format ----
Bool pc_analyseParamFile(DosFile* pFile, DosFile* OutFileLog, u8* pbEndOfFile);
int pc_strSplit(char* strLine, char cSeparateur);
int pc_strSwitchN(int TestType, const char* strTest, ...);

// ---- message framing ----
Bool pc_ControlAndSendParameter(u16 nOffset, u16 nSize, s16 nNbElement, u16 nSizeRead,
                                s16 nNbElementRead);
// Stores the E2pMsg_t header at index 2 of Buffer, low byte first.
void put_e2p_header(u16 Offset, u16 Length, u8 Ident);
// Frames the message whose header and body are in Buffer (length byte,
// pad byte 0, checksum), sends it and waits for every module's answer.
// The body length must be at most 247.
void send_e2p_message(u16 nLength);
// The single byte that ends a parameter programming run.
void send_end_of_download();

// ---- older, table-driven format ----
struct tab_Msg_t;
int FindE2PromMsg(const char* String);
u8 fscanParam(u8 IndiceMsg, u8 IndiceParam, u8* dst, DosFile* FileLog, const tab_Msg_t* Msg);
u8 pc_ActionE2prom(const char* Msg, DosFile* FileLog);
int pc_ReadNextItem(DosFile* FileLog, char* Msg, u8 Scan);

// ---- reports ----
void pc_DisplayError(const char* strFormat, ...) __attribute__((format(printf, 1, 2)));
void pc_DisplayWarning(const char* strFormat, ...) __attribute__((format(printf, 1, 2)));
void pc_Display(const char* strFormat, ...) __attribute__((format(printf, 1, 2)));
