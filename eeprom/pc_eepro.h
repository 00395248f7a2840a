// pc_eepro: EEPROM parameter programming from a parameter file.
#pragma once
#include "platform/dosfile.h"
#include "platform/types.h"

using platform::DosFile;

#pragma pack(push, 1)
struct E2pMsg_t {
    u16 Offset;
    u16 Length;
    u8 Ident;
    u8 Data;
};
#pragma pack(pop)

struct EepromState {
    u8 Buffer[2048] = {};
    s16 nNbError = 0;
    s16 nNbWarning = 0;
    DosFile* pErrorFile = nullptr;
    DosFile* pFileTrc = nullptr;
    char MsgString[1025] = {};
    char strBufferLine[16383] = {};
    char strTabSplitLine[150][256] = {};
    char InString[1024] = {};
    char OutString[10] = {};
};
extern EepromState e2p;
void reset_eepro_state();

void GetE2promParam(DosFile* OutFileLog);
Bool pc_analyseParamFile(DosFile* pFile, DosFile* OutFileLog, u8* pbEndOfFile);
int pc_strSplit(char* strLine, char cSeparateur);
int pc_strSwitchN(int TestType, const char* strTest, ...);
Bool pc_ControlAndSendParameter(u16 nOffset, u16 nSize, s16 nNbElement, u16 nSizeRead,
                                s16 nNbElementRead);
int FindE2PromMsg(const char* String);
struct tab_Msg_t;
u8 fscanParam(u8 IndiceMsg, u8 IndiceParam, u8* dst, DosFile* FileLog, const tab_Msg_t* Msg);
u8 pc_ActionE2prom(const char* Msg, DosFile* FileLog);
int pc_ReadNextItem(DosFile* FileLog, char* Msg, u8 Scan);
void pc_DisplayError(const char* strFormat, ...) __attribute__((format(printf, 1, 2)));
void pc_DisplayWarning(const char* strFormat, ...) __attribute__((format(printf, 1, 2)));
void pc_Display(const char* strFormat, ...) __attribute__((format(printf, 1, 2)));
