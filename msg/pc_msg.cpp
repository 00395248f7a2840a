// The EEPROM parameters known by name: for each, the message type that
// writes it and the one that reads it, the body size and the field list
// that turns the data lines of an older-format parameter file into body
// bytes. Constant data; rows are found by name.
#include "msg/pc_msg.h"

// clang-format off
namespace {

// Field lists, in body order: name, text conversion, count * 8 + kind.
const param_t VersHardDesc[] = {{"VersHard", "%c", 34}};
const param_t VersSoftDesc[] = {{"VersSoft", "%c", 34}};
const param_t DesKeyDesc[] = {{"DesKey", "%c", 74}};
const param_t AntennaGainDesc[] = {{"AntennaGain", "%d", 1}};
const param_t E2pChkSumWrittenDesc[] = {{"E2pChkSumWritten", "%d", 1}};
const param_t E2pChkSumDesc[] = {{"E2pChkSum", "%d", 1}};
const param_t L1cNbWakeFrameDesc[] = {{"L1cNbWakeFrame", "%lx", 1}};
const param_t L1cNbSleepFrameDesc[] = {{"L1cNbSleepFrame", "%lx", 1}};
const param_t L1cNbTxFrameDesc[] = {{"L1cNbTxFrame", "%lx", 1}};
const param_t EParamPwRampDesc[] = {
    {"PowerMin", "%u", 1}, {"PowerMax", "%u", 1}, {"DebNMin", "%d", 1},
    {"DebCourbe", "%d", 1}, {"Pad1", "%d", 3}, {"Pad2", "%d", 3},
    {"PowerMin", "%u", 1}, {"PowerMax", "%u", 1}, {"DebNMin", "%d", 1},
    {"DebCourbe", "%d", 1}, {"Pad1", "%d", 3}, {"Pad2", "%d", 3},
    {"PowerMin", "%u", 1}, {"PowerMax", "%u", 1}, {"DebNMin", "%d", 1},
    {"DebCourbe", "%d", 1}, {"Pad1", "%d", 3}, {"Pad2", "%d", 3},
    {"PowerMin", "%u", 1}, {"PowerMax", "%u", 1}, {"DebNMin", "%d", 1},
    {"DebCourbe", "%d", 1}, {"Pad1", "%d", 3}, {"Pad2", "%d", 3},
    {"PowerMin", "%u", 1}, {"PowerMax", "%u", 1}, {"DebNMin", "%d", 1},
    {"DebCourbe", "%d", 1}, {"Pad1", "%d", 3}, {"Pad2", "%d", 3},
};
const param_t NewEParamPwRampDesc[] = {
    {"TxEnStop(G11):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8", "%lx", 4},
    {"TxEnStop(G12):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8", "%lx", 4},
    {"TxEnStop(G13):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8", "%lx", 4},
    {"TxEnStop(G14):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8", "%lx", 4},
    {"TxEnStop(G15):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8", "%lx", 4},
    {"TxEnStop(G16):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8", "%lx", 4},
    {"TxEnStop(G17):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8", "%lx", 4},
    {"TxEnStop(G18):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8", "%lx", 4},
    {"TxEnStop(G19):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8", "%lx", 4},
};
const param_t rr_ScanModeDesc[] = {{"rr_ScanMode", "%d", 1}};
const param_t v24_NominalModeDesc[] = {{"v24_NominalMode", "%d", 1}};
const param_t v24_FramingDesc[] = {{"v24_Framing", "%d", 1}};
const param_t FoiOffsetDesc[] = {{"FoiOffset", "%d", 1}};
const param_t ThinDacSumDesc[] = {{"ThinDacSum", "%lu", 1}};
const param_t RoughDacOffsetDesc[] = {{"RoughDacOffset", "%d", 1}};
const param_t NbThinDacValueDesc[] = {{"NbThinDacValue", "%d", 1}};
const param_t v24_SpeedDesc[] = {{"v24_Speed", "%d", 1}};
const param_t v24_OptionsDesc[] = {{"v24_Options", "%d", 1}};
const param_t Tp_MrDesc[] = {{"Tp_Mr", "%d", 1}};
const param_t Cap_memDesc[] = {{"Cap_mem", "%d", 1}};
const param_t ThinDacValueDesc[] = {{"ThinDacValue", "%u", 1}};
const param_t RoughDacValueDesc[] = {{"RoughDacValue", "%d", 1}};
const param_t v24_SerialOnDesc[] = {{"v24_SerialOn", "%d", 1}};
const param_t PwrVsAgcSlopeDesc[] = {{"PwrVsAgcSlope", "%u", 1}};
const param_t AgcVsPwrSlopeDesc[] = {{"AgcVsPwrSlope", "%u", 1}};
const param_t VoltageOrderDesc[] = {{"VoltageOrder", "%d", 1}};
const param_t BoardGainDesc[] = {{"BoardGain", "%d", 1}};
const param_t TxPwrRampNbPtsDesc[] = {{"TxPwrRampNbPts", "%d", 1}};
const param_t HardCapabilityDesc[] = {{"HardCapability", "%d", 1}};
const param_t PowerMinBaseDesc[] = {{"PowerMinBase", "%u", 1}};
const param_t ParamPwRampDesc[] = {
    {"PowerMin", "%u", 1}, {"PowerMax", "%u", 1}, {"DebNMin", "%d", 1},
    {"DebCourbe", "%d", 1}, {"Pad1", "%d", 3}, {"Pad2", "%d", 3},
    {"PowerMin", "%u", 1}, {"PowerMax", "%u", 1}, {"DebNMin", "%d", 1},
    {"DebCourbe", "%d", 1}, {"Pad1", "%d", 3}, {"Pad2", "%d", 3},
    {"PowerMin", "%u", 1}, {"PowerMax", "%u", 1}, {"DebNMin", "%d", 1},
    {"DebCourbe", "%d", 1}, {"Pad1", "%d", 3}, {"Pad2", "%d", 3},
    {"PowerMin", "%u", 1}, {"PowerMax", "%u", 1}, {"DebNMin", "%d", 1},
    {"DebCourbe", "%d", 1}, {"Pad1", "%d", 3}, {"Pad2", "%d", 3},
    {"PowerMin", "%u", 1}, {"PowerMax", "%u", 1}, {"DebNMin", "%d", 1},
    {"DebCourbe", "%d", 1}, {"Pad1", "%d", 3}, {"Pad2", "%d", 3},
    {"PowerMin", "%u", 1}, {"PowerMax", "%u", 1}, {"DebNMin", "%d", 1},
    {"DebCourbe", "%d", 1}, {"Pad1", "%d", 3}, {"Pad2", "%d", 3},
    {"PowerMin", "%u", 1}, {"PowerMax", "%u", 1}, {"DebNMin", "%d", 1},
    {"DebCourbe", "%d", 1}, {"Pad1", "%d", 3}, {"Pad2", "%d", 3},
    {"PowerMin", "%u", 1}, {"PowerMax", "%u", 1}, {"DebNMin", "%d", 1},
    {"DebCourbe", "%d", 1}, {"Pad1", "%d", 3}, {"Pad2", "%d", 3},
    {"PowerMin", "%u", 1}, {"PowerMax", "%u", 1}, {"DebNMin", "%d", 1},
    {"DebCourbe", "%d", 1}, {"Pad1", "%d", 3}, {"Pad2", "%d", 3},
    {"PowerMin", "%u", 1}, {"PowerMax", "%u", 1}, {"DebNMin", "%d", 1},
    {"DebCourbe", "%d", 1}, {"Pad1", "%d", 3}, {"Pad2", "%d", 3},
    {"PowerMin", "%u", 1}, {"PowerMax", "%u", 1}, {"DebNMin", "%d", 1},
    {"DebCourbe", "%d", 1}, {"Pad1", "%d", 3}, {"Pad2", "%d", 3},
};
const param_t NewParamPwRampDesc[] = {
    {"TxEnStop(D0):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8", "%lx", 4},
    {"TxEnStop(D1):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8", "%lx", 4},
    {"TxEnStop(D2):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8", "%lx", 4},
    {"TxEnStop(D3):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8", "%lx", 4},
    {"TxEnStop(D4):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8", "%lx", 4},
    {"TxEnStop(D5):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8", "%lx", 4},
    {"TxEnStop(D6):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8", "%lx", 4},
    {"TxEnStop(D7):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8", "%lx", 4},
    {"TxEnStop(D8):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8", "%lx", 4},
    {"TxEnStop(D9):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8", "%lx", 4},
    {"TxEnStop(D10):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8", "%lx", 4},
    {"TxEnStop(D11):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8", "%lx", 4},
    {"TxEnStop(D12):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8", "%lx", 4},
    {"TxEnStop(D13):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8", "%lx", 4},
    {"TxEnStop(D14):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8", "%lx", 4},
    {"TxEnStop(D15):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8", "%lx", 4},
    {"TxEnStop(G5):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8", "%lx", 4},
    {"TxEnStop(G6):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8", "%lx", 4},
    {"TxEnStop(G7):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8", "%lx", 4},
    {"TxEnStop(G8):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8", "%lx", 4},
    {"TxEnStop(G9):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8", "%lx", 4},
    {"TxEnStop(G10):4 TxEnStart:4 DebCourbe:4 PowerMax:12 PowerMin:8", "%lx", 4},
};
const param_t RtkMbxStateDesc[] = {
    {"Mbx 1", "%lu", 1},
    {"Mbx 2", "%lu", 1},
};
const param_t RtkTaskStateDesc[] = {{"RtkTaskState", "%lu", 1}};
const param_t DiagStateDesc[] = {
    {"L3RR", "%lu", 1},
    {"L3MM", "%lu", 1},
    {"L3CC", "%lu", 1},
    {"L3SS", "%lu", 1},
    {"L3SM", "%lu", 1},
    {"L3UT", "%lu", 1},
    {"LAPD", "%lu", 1},
    {"SCEN", "%lu", 1},
    {"E2P", "%lu", 1},
    {"SIM", "%lu", 1},
    {"HAP", "%lu", 1},
    {"KID", "%lu", 1},
    {"KIT", "%lu", 1},
    {"KAC", "%lu", 1},
    {"MMI", "%lu", 1},
    {"SPV", "%lu", 1},
    {"MSR", "%lu", 1},
    {"HTM", "%lu", 1},
    {"HAC", "%lu", 1},
    {"UTC", "%lu", 1},
    {"SEQ", "%lu", 1},
    {"L1C", "%lu", 1},
    {"HWL", "%lu", 1},
    {"RTK", "%lu", 1},
};
const param_t RxSPErrorTresDesc[] = {{"Speech Thr", "%d", 1}};
const param_t FacchTresDesc[] = {{"Facch Thr", "%d", 1}};
const param_t E2pTstPatternDesc[] = {{"E2p Tst pattern", "%x", 1}};
const param_t ToiDriftDesc[] = {{"ToiDrift", "%lu", 1}};
const param_t ProdNumberDesc[] = {
    {"Year", "%u", 1},
    {"ModuleNumber", "%u", 1},
    {"Ident", "%d", 1},
    {"Week", "%d", 1},
    {"BenchElectNumber", "%d", 1},
    {"BenchElectResult", "%d", 1},
    {"BenchElectError", "%d", 1},
    {"BenchRfNumber", "%d", 1},
    {"BenchRfResult", "%d", 1},
    {"BenchRfError", "%d", 1},
    {"ModuleInfo", "%d", 1},
    {"Spare1", "%d", 1},
    {"Spare2", "%d", 1},
    {"Spare3", "%d", 1},
};
const param_t TaOffsetDesc[] = {{"TaOffset", "%d", 1}};
const param_t PwrFreqOffsetDesc[] = {{"PwrFreqOffset", "%d", 1}};
const param_t Freq1ThresDesc[] = {{"FreqThres", "%u", 1}};
const param_t TxEnStartDesc[] = {{"TxEnStart", "%d", 1}};
const param_t TxEnStopDesc[] = {{"TxEnStop", "%d", 1}};
const param_t MonoBandDesc[] = {{"MonoBand", "%d", 1}};
const param_t MsCm3Desc[] = {{"MsCm3", "%d", 42}};
const param_t L1cNbDcPlgFrameDesc[] = {{"L1cNbDcPlgFrame", "%lx", 1}};
const param_t v24_ExtOptionsDesc[] = {{"v24_ExtOptions", "%lx", 1}};
const param_t BoardGain2Desc[] = {{"BoardGain2", "%d", 1}};
const param_t TaOffset2Desc[] = {{"TaOffset2", "%d", 1}};
const param_t BearerCfgDesc[] = {{"BearerCfg", "%x", 1}};
const param_t ImeiDesc[] = {{"Imei", "%d", 74}};
const param_t MsCm2Desc[] = {{"MsCm2", "%d", 34}};
const param_t SurpriseDesc[] = {{"Surprise", "%d", 74}};
const param_t E2pNetModeDesc[] = {{"E2pNetMode", "%d", 1}};
const param_t ImsiDesc[] = {{"Imsi", "%d", 74}};
const param_t RequiredPatchesDesc[] = {{"RequiredPatches", "%x", 1}};
const param_t EnabledFtrDesc[] = {{"EnabledFtr", "%lx", 1}};
const param_t OnTimeDesc[] = {{"OnTime", "%u", 1}};
const param_t UnanswCallCntDesc[] = {{"UnanswCallCnt", "%d", 1}};
const param_t ReportSsDesc[] = {{"ReportSs", "%d", 1}};
const param_t SmPduDesc[] = {{"SmPdu", "%d", 1}};
const param_t SmVpDesc[] = {{"SmVp", "%d", 1}};
const param_t SmPidDesc[] = {{"SmPid", "%d", 1}};
const param_t SmDcsDesc[] = {{"SmDcs", "%d", 1}};
const param_t LastCallTimeDesc[] = {{"LastCallTime", "%lu", 1}};
const param_t TotalCallTimeDesc[] = {{"TotalCallTime", "%lu", 1}};
const param_t SmsCbStatDesc[] = {{"SmsCbStat", "%d", 1}};
const param_t LockPwdDesc[] = {{"LockPwd", "%c", 74}};
const param_t FuncPwdDesc[] = {{"FuncPwd", "%c", 58}};
const param_t Modem2Desc[] = {{"Modem2", "%d", 1}};
const param_t SmsConvTabDesc[] = {{"SmsConvTab", "%d", 1}};
const param_t AtRetCodeDesc[] = {{"AtRetCode", "%d", 1}};
const param_t SettingsDesc[] = {
    {"Spare", "%d", 1},
    {"EchoCancel", "%d", 1},
    {"RingTone", "%d", 1},
    {"KeyTone", "%d", 1},
    {"SpkLevel", "%d", 1},
    {"RingLevel", "%d", 1},
    {"KeyLevel", "%d", 1},
    {"MsgTone", "%d", 1},
    {"AutoAnswer", "%d", 1},
    {"MicGain", "%d", 1},
    {"DigitalGain", "%d", 1},
    {"SpeakerOut", "%d", 1},
    {"MicIn", "%d", 1},
    {"SpkMax", "%d", 1},
    {"SideTone", "%d", 1},
    {"SpkMin", "%d", 1},
    {"Status", "%lu", 1},
};
const param_t LanguageDesc[] = {{"Language", "%d", 1}};
const param_t ModemDesc[] = {{"Modem", "%d", 1}};
const param_t ReportDesc[] = {{"Report", "%d", 1}};
const param_t NewMsgIndDesc[] = {{"NewMsgInd", "%d", 1}};
const param_t GreetingDesc[] = {{"Greeting", "%c", 394}};
const param_t E2pLndDesc[] = {{"E2pLnd", "%d", 90}};
const param_t AdrSCDesc[] = {{"AdrSC", "%d", 98}};
const param_t LndStackDesc[] = {{"LndStack", "%d", 962}};
const param_t BattLevDesc[] = {{"BattLev", "%d", 1}};
const param_t VoiceMailDesc[] = {{"VoiceMail", "%c", 98}};
const param_t MissedIndexDesc[] = {{"MissedIndex", "%d", 82}};
const param_t MissedCallsDesc[] = {{"MissedCalls", "%d", 962}};
const param_t NckPwdDesc[] = {{"NckPwd", "%c", 66}};
const param_t SckPwdDesc[] = {{"SckPwd", "%c", 66}};
const param_t SrckPwdDesc[] = {{"SrckPwd", "%c", 66}};
const param_t NetStrDesc[] = {{"NetStr", "%d", 26}};
const param_t SbNetStrDesc[] = {{"SbNetStr", "%d", 1}};
const param_t NetAttemptDesc[] = {{"NetAttempt", "%d", 1}};
const param_t IdxBattTrcDesc[] = {{"IdxBattTrc", "%d", 1}};
const param_t BatteryTraceDesc[] = {{"BatteryTrace", "%x", 514}};
const param_t AoCCcmDesc[] = {{"AoCCcm", "%d", 26}};
const param_t LastCallPartyDesc[] = {{"LastCallParty", "%d", 98}};
const param_t ContrastDesc[] = {{"Contrast", "%d", 1}};
const param_t SmFoDesc[] = {{"SmFo", "%d", 1}};
const param_t CugInfoDesc[] = {{"CugInfo", "%d", 1}};
const param_t CugIndexDesc[] = {{"CugIndex", "%u", 82}};
const param_t ProdTestResDesc[] = {{"ProdTestRes", "%lx", 1}};
const param_t AtWindDesc[] = {{"AtWind", "%x", 1}};
const param_t EchoCanTapsDesc[] = {{"EchoCanTaps", "%u", 1}};
const param_t EchoCanConvThDesc[] = {{"EchoCanConvTh", "%d", 1}};
const param_t EchoCanDbtSDesc[] = {{"EchoCanDbtS", "%d", 1}};
const param_t EchoCanFarSDesc[] = {{"EchoCanFarS", "%u", 1}};
const param_t EchoCanDelayDesc[] = {{"EchoCanDelay", "%u", 1}};
const param_t NbErrorStoredDesc[] = {{"NbErrorStored", "%u", 1}};
const param_t FirstErrorStoredDesc[] = {{"FirstErrorStored", "%lu", 1}};

}  // namespace

// Write half (request class 2), then the read half (request class 1) with
// the same parameters in the same order.
const tab_Msg_t MsgE2prom[234] = {
    // ---- write ----
    {"VersHard", 0x2000, 4, 1, VersHardDesc},
    {"VersSoft", 0x2001, 4, 1, VersSoftDesc},
    {"DesKey", 0x2002, 9, 1, DesKeyDesc},
    {"AntennaGain", 0x2045, 1, 1, AntennaGainDesc},
    {"E2pChkSumWritten", 0x203F, 1, 1, E2pChkSumWrittenDesc},
    {"E2pChkSum", 0x2040, 1, 1, E2pChkSumDesc},
    {"L1cNbWakeFrame", 0x2041, 4, 1, L1cNbWakeFrameDesc},
    {"L1cNbSleepFrame", 0x2042, 4, 1, L1cNbSleepFrameDesc},
    {"L1cNbTxFrame", 0x2043, 4, 1, L1cNbTxFrameDesc},
    {"EParamPwRamp", 0x203B, 40, 30, EParamPwRampDesc},
    {"NewEParamPwRamp", 0x206E, 36, 9, NewEParamPwRampDesc},
    {"rr_ScanMode", 0x2034, 1, 1, rr_ScanModeDesc},
    {"v24_NominalMode", 0x2033, 1, 1, v24_NominalModeDesc},
    {"v24_Framing", 0x204E, 1, 1, v24_FramingDesc},
    {"FoiOffset", 0x2061, 1, 1, FoiOffsetDesc},
    {"ThinDacSum", 0x202C, 4, 1, ThinDacSumDesc},
    {"RoughDacOffset", 0x2035, 1, 1, RoughDacOffsetDesc},
    {"NbThinDacValue", 0x202B, 1, 1, NbThinDacValueDesc},
    {"v24_Speed", 0x2027, 1, 1, v24_SpeedDesc},
    {"v24_Options", 0x2028, 1, 1, v24_OptionsDesc},
    {"Tp_Mr", 0x2003, 1, 1, Tp_MrDesc},
    {"Cap_mem", 0x2004, 1, 1, Cap_memDesc},
    {"ThinDacValue", 0x2005, 2, 1, ThinDacValueDesc},
    {"RoughDacValue", 0x2006, 1, 1, RoughDacValueDesc},
    {"v24_SerialOn", 0x2026, 1, 1, v24_SerialOnDesc},
    {"PwrVsAgcSlope", 0x2007, 2, 1, PwrVsAgcSlopeDesc},
    {"AgcVsPwrSlope", 0x2008, 2, 1, AgcVsPwrSlopeDesc},
    {"VoltageOrder", 0x2009, 1, 1, VoltageOrderDesc},
    {"BoardGain", 0x200A, 1, 1, BoardGainDesc},
    {"TxPwrRampNbPts", 0x200B, 1, 1, TxPwrRampNbPtsDesc},
    {"HardCapability", 0x2062, 1, 1, HardCapabilityDesc},
    {"PowerMinBase", 0x206A, 2, 1, PowerMinBaseDesc},
    {"ParamPwRamp", 0x200C, 88, 66, ParamPwRampDesc},
    {"NewParamPwRamp", 0x206D, 88, 22, NewParamPwRampDesc},
    {"RtkMbxState", 0x200D, 8, 2, RtkMbxStateDesc},
    {"RtkTaskState", 0x200E, 4, 1, RtkTaskStateDesc},
    {"DiagState", 0x200F, 96, 24, DiagStateDesc},
    {"RxSPErrorTres", 0x2010, 1, 1, RxSPErrorTresDesc},
    {"FacchTres", 0x2011, 1, 1, FacchTresDesc},
    {"E2pTstPattern", 0x2012, 2, 1, E2pTstPatternDesc},
    {"ToiDrift", 0x204D, 4, 1, ToiDriftDesc},
    {"ProdNumber", 0x204F, 16, 14, ProdNumberDesc},
    {"TaOffset", 0x2051, 1, 1, TaOffsetDesc},
    {"PwrFreqOffset", 0x2052, 1, 1, PwrFreqOffsetDesc},
    {"Freq1Thres", 0x2053, 2, 1, Freq1ThresDesc},
    {"Freq2Thres", 0x2054, 2, 1, Freq1ThresDesc},
    {"TxEn1Start", 0x2055, 1, 1, TxEnStartDesc},
    {"TxEn1Stop", 0x2056, 1, 1, TxEnStopDesc},
    {"TxEn2Start", 0x2057, 1, 1, TxEnStartDesc},
    {"TxEn2Stop", 0x2058, 1, 1, TxEnStopDesc},
    {"MonoBand", 0x205B, 1, 1, MonoBandDesc},
    {"MsCm3", 0x205C, 5, 1, MsCm3Desc},
    {"L1cNbDcPlgFrame", 0x2060, 4, 1, L1cNbDcPlgFrameDesc},
    {"v24_ExtOptions", 0x2066, 4, 1, v24_ExtOptionsDesc},
    {"BoardGain2", 0x206B, 1, 1, BoardGain2Desc},
    {"TaOffset2", 0x206C, 1, 1, TaOffset2Desc},
    {"BearerCfg", 0x2077, 2, 1, BearerCfgDesc},
    {"Imei", 0x2013, 9, 1, ImeiDesc},
    {"MsCm2", 0x2014, 4, 1, MsCm2Desc},
    {"Surprise", 0x2059, 9, 1, SurpriseDesc},
    {"E2pNetMode", 0x2015, 1, 1, E2pNetModeDesc},
    {"Imsi", 0x2016, 9, 1, ImsiDesc},
    {"RequiredPatches", 0x2076, 2, 1, RequiredPatchesDesc},
    {"EnabledFtr", 0x2085, 4, 1, EnabledFtrDesc},
    {"OnTime", 0x2032, 2, 1, OnTimeDesc},
    {"UnanswCallCnt", 0x2017, 1, 1, UnanswCallCntDesc},
    {"ReportSs", 0x203E, 1, 1, ReportSsDesc},
    {"SmPdu", 0x2037, 1, 1, SmPduDesc},
    {"SmVp", 0x2038, 1, 1, SmVpDesc},
    {"SmPid", 0x2039, 1, 1, SmPidDesc},
    {"SmDcs", 0x203A, 1, 1, SmDcsDesc},
    {"LastCallTime", 0x2018, 4, 1, LastCallTimeDesc},
    {"TotalCallTime", 0x2019, 4, 1, TotalCallTimeDesc},
    {"SmsCbStat", 0x201A, 1, 1, SmsCbStatDesc},
    {"LockPwd", 0x201B, 9, 1, LockPwdDesc},
    {"FuncPwd", 0x201C, 7, 1, FuncPwdDesc},
    {"Modem2", 0x2044, 1, 1, Modem2Desc},
    {"SmsConvTab", 0x204C, 1, 1, SmsConvTabDesc},
    {"AtRetCode", 0x205D, 1, 1, AtRetCodeDesc},
    {"Settings", 0x201D, 20, 17, SettingsDesc},
    {"Language", 0x201E, 1, 1, LanguageDesc},
    {"Modem", 0x2031, 1, 1, ModemDesc},
    {"Report", 0x202D, 1, 1, ReportDesc},
    {"NewMsgInd", 0x2036, 1, 1, NewMsgIndDesc},
    {"Greeting", 0x201F, 49, 1, GreetingDesc},
    {"E2pLnd", 0x2020, 11, 1, E2pLndDesc},
    {"AdrSC", 0x2021, 12, 1, AdrSCDesc},
    {"LndStack", 0x2022, 120, 1, LndStackDesc},
    {"BattLev1", 0x2023, 1, 1, BattLevDesc},
    {"BattLev2", 0x2024, 1, 1, BattLevDesc},
    {"BattLev3", 0x2025, 1, 1, BattLevDesc},
    {"VoiceMail", 0x202E, 12, 1, VoiceMailDesc},
    {"MissedIndex", 0x202F, 11, 1, MissedIndexDesc},
    {"MissedCalls", 0x2030, 120, 1, MissedCallsDesc},
    {"NckPwd", 0x2046, 8, 1, NckPwdDesc},
    {"SckPwd", 0x2047, 8, 1, SckPwdDesc},
    {"SrckPwd", 0x2048, 8, 1, SrckPwdDesc},
    {"NetStr", 0x2049, 3, 1, NetStrDesc},
    {"SbNetStr", 0x204A, 1, 1, SbNetStrDesc},
    {"NetAttempt", 0x204B, 1, 1, NetAttemptDesc},
    {"IdxBattTrc", 0x203C, 1, 1, IdxBattTrcDesc},
    {"BatteryTrace", 0x203D, 128, 1, BatteryTraceDesc},
    {"AoCCcm", 0x205A, 3, 1, AoCCcmDesc},
    {"LastCallParty", 0x2050, 12, 1, LastCallPartyDesc},
    {"Contrast", 0x205E, 1, 1, ContrastDesc},
    {"SmFo", 0x205F, 1, 1, SmFoDesc},
    {"CugInfo", 0x2063, 1, 1, CugInfoDesc},
    {"CugIndex", 0x2064, 2, 1, CugIndexDesc},
    {"ProdTestRes", 0x2065, 4, 1, ProdTestResDesc},
    {"AtWind", 0x206F, 2, 1, AtWindDesc},
    {"EchoCanTaps", 0x2070, 2, 1, EchoCanTapsDesc},
    {"EchoCanConvTh", 0x2071, 1, 1, EchoCanConvThDesc},
    {"EchoCanDbtS", 0x2072, 1, 1, EchoCanDbtSDesc},
    {"EchoCanFarS", 0x2073, 2, 1, EchoCanFarSDesc},
    {"EchoCanDelay", 0x2074, 2, 1, EchoCanDelayDesc},
    {"NbErrorStored", 0x2029, 2, 1, NbErrorStoredDesc},
    {"FirstErrorStored", 0x202A, 4, 1, FirstErrorStoredDesc},
    // ---- read ----
    {"VersHard", 0x1000, 4, 1, VersHardDesc},
    {"VersSoft", 0x1001, 4, 1, VersSoftDesc},
    {"DesKey", 0x1002, 9, 1, DesKeyDesc},
    {"AntennaGain", 0x1045, 1, 1, AntennaGainDesc},
    {"E2pChkSumWritten", 0x103F, 1, 1, E2pChkSumWrittenDesc},
    {"E2pChkSum", 0x1040, 1, 1, E2pChkSumDesc},
    {"L1cNbWakeFrame", 0x1041, 4, 1, L1cNbWakeFrameDesc},
    {"L1cNbSleepFrame", 0x1042, 4, 1, L1cNbSleepFrameDesc},
    {"L1cNbTxFrame", 0x1043, 4, 1, L1cNbTxFrameDesc},
    {"EParamPwRamp", 0x103B, 40, 30, EParamPwRampDesc},
    {"NewEParamPwRamp", 0x106E, 36, 9, NewEParamPwRampDesc},
    {"rr_ScanMode", 0x1034, 1, 1, rr_ScanModeDesc},
    {"v24_NominalMode", 0x1033, 1, 1, v24_NominalModeDesc},
    {"v24_Framing", 0x104E, 1, 1, v24_FramingDesc},
    {"FoiOffset", 0x1061, 1, 1, FoiOffsetDesc},
    {"ThinDacSum", 0x102C, 4, 1, ThinDacSumDesc},
    {"RoughDacOffset", 0x1035, 1, 1, RoughDacOffsetDesc},
    {"NbThinDacValue", 0x102B, 1, 1, NbThinDacValueDesc},
    {"v24_Speed", 0x1027, 1, 1, v24_SpeedDesc},
    {"v24_Options", 0x1028, 1, 1, v24_OptionsDesc},
    {"Tp_Mr", 0x1003, 1, 1, Tp_MrDesc},
    {"Cap_mem", 0x1004, 1, 1, Cap_memDesc},
    {"ThinDacValue", 0x1005, 2, 1, ThinDacValueDesc},
    {"RoughDacValue", 0x1006, 1, 1, RoughDacValueDesc},
    {"v24_SerialOn", 0x1026, 1, 1, v24_SerialOnDesc},
    {"PwrVsAgcSlope", 0x1007, 2, 1, PwrVsAgcSlopeDesc},
    {"AgcVsPwrSlope", 0x1008, 2, 1, AgcVsPwrSlopeDesc},
    {"VoltageOrder", 0x1009, 1, 1, VoltageOrderDesc},
    {"BoardGain", 0x100A, 1, 1, BoardGainDesc},
    {"TxPwrRampNbPts", 0x100B, 1, 1, TxPwrRampNbPtsDesc},
    {"HardCapability", 0x1062, 1, 1, HardCapabilityDesc},
    {"PowerMinBase", 0x106A, 2, 1, PowerMinBaseDesc},
    {"ParamPwRamp", 0x100C, 88, 66, ParamPwRampDesc},
    {"NewParamPwRamp", 0x106D, 88, 22, NewParamPwRampDesc},
    {"RtkMbxState", 0x100D, 8, 2, RtkMbxStateDesc},
    {"RtkTaskState", 0x100E, 4, 1, RtkTaskStateDesc},
    {"DiagState", 0x100F, 96, 24, DiagStateDesc},
    {"RxSPErrorTres", 0x1010, 1, 1, RxSPErrorTresDesc},
    {"FacchTres", 0x1011, 1, 1, FacchTresDesc},
    {"E2pTstPattern", 0x1012, 2, 1, E2pTstPatternDesc},
    {"ToiDrift", 0x104D, 4, 1, ToiDriftDesc},
    {"ProdNumber", 0x104F, 16, 14, ProdNumberDesc},
    {"TaOffset", 0x1051, 1, 1, TaOffsetDesc},
    {"PwrFreqOffset", 0x1052, 1, 1, PwrFreqOffsetDesc},
    {"Freq1Thres", 0x1053, 2, 1, Freq1ThresDesc},
    {"Freq2Thres", 0x1054, 2, 1, Freq1ThresDesc},
    {"TxEn1Start", 0x1055, 1, 1, TxEnStartDesc},
    {"TxEn1Stop", 0x1056, 1, 1, TxEnStopDesc},
    {"TxEn2Start", 0x1057, 1, 1, TxEnStartDesc},
    {"TxEn2Stop", 0x1058, 1, 1, TxEnStopDesc},
    {"MonoBand", 0x105B, 1, 1, MonoBandDesc},
    {"MsCm3", 0x105C, 5, 1, MsCm3Desc},
    {"L1cNbDcPlgFrame", 0x1060, 4, 1, L1cNbDcPlgFrameDesc},
    {"v24_ExtOptions", 0x1066, 4, 1, v24_ExtOptionsDesc},
    {"BoardGain2", 0x106B, 1, 1, BoardGain2Desc},
    {"TaOffset2", 0x106C, 1, 1, TaOffset2Desc},
    {"BearerCfg", 0x1077, 2, 1, BearerCfgDesc},
    {"Imei", 0x1013, 9, 1, ImeiDesc},
    {"MsCm2", 0x1014, 4, 1, MsCm2Desc},
    {"Surprise", 0x1059, 9, 1, SurpriseDesc},
    {"E2pNetMode", 0x1015, 1, 1, E2pNetModeDesc},
    {"Imsi", 0x1016, 9, 1, ImsiDesc},
    {"RequiredPatches", 0x1076, 2, 1, RequiredPatchesDesc},
    {"EnabledFtr", 0x1085, 4, 1, EnabledFtrDesc},
    {"OnTime", 0x1032, 2, 1, OnTimeDesc},
    {"UnanswCallCnt", 0x1017, 1, 1, UnanswCallCntDesc},
    {"ReportSs", 0x103E, 1, 1, ReportSsDesc},
    {"SmPdu", 0x1037, 1, 1, SmPduDesc},
    {"SmVp", 0x1038, 1, 1, SmVpDesc},
    {"SmPid", 0x1039, 1, 1, SmPidDesc},
    {"SmDcs", 0x103A, 1, 1, SmDcsDesc},
    {"LastCallTime", 0x1018, 4, 1, LastCallTimeDesc},
    {"TotalCallTime", 0x1019, 4, 1, TotalCallTimeDesc},
    {"SmsCbStat", 0x101A, 1, 1, SmsCbStatDesc},
    {"LockPwd", 0x101B, 9, 1, LockPwdDesc},
    {"FuncPwd", 0x101C, 7, 1, FuncPwdDesc},
    {"Modem2", 0x1044, 1, 1, Modem2Desc},
    {"SmsConvTab", 0x104C, 1, 1, SmsConvTabDesc},
    {"AtRetCode", 0x105D, 1, 1, AtRetCodeDesc},
    {"Settings", 0x101D, 20, 17, SettingsDesc},
    {"Language", 0x101E, 1, 1, LanguageDesc},
    {"Modem", 0x1031, 1, 1, ModemDesc},
    {"Report", 0x102D, 1, 1, ReportDesc},
    {"NewMsgInd", 0x1036, 1, 1, NewMsgIndDesc},
    {"Greeting", 0x101F, 49, 1, GreetingDesc},
    {"E2pLnd", 0x1020, 11, 1, E2pLndDesc},
    {"AdrSC", 0x1021, 12, 1, AdrSCDesc},
    {"LndStack", 0x1022, 120, 1, LndStackDesc},
    {"BattLev1", 0x1023, 1, 1, BattLevDesc},
    {"BattLev2", 0x1024, 1, 1, BattLevDesc},
    {"BattLev3", 0x1025, 1, 1, BattLevDesc},
    {"VoiceMail", 0x102E, 12, 1, VoiceMailDesc},
    {"MissedIndex", 0x102F, 11, 1, MissedIndexDesc},
    {"MissedCalls", 0x1030, 120, 1, MissedCallsDesc},
    {"NckPwd", 0x1046, 8, 1, NckPwdDesc},
    {"SckPwd", 0x1047, 8, 1, SckPwdDesc},
    {"SrckPwd", 0x1048, 8, 1, SrckPwdDesc},
    {"NetStr", 0x1049, 3, 1, NetStrDesc},
    {"SbNetStr", 0x104A, 1, 1, SbNetStrDesc},
    {"NetAttempt", 0x104B, 1, 1, NetAttemptDesc},
    {"IdxBattTrc", 0x103C, 1, 1, IdxBattTrcDesc},
    {"BatteryTrace", 0x103D, 128, 1, BatteryTraceDesc},
    {"AoCCcm", 0x105A, 3, 1, AoCCcmDesc},
    {"LastCallParty", 0x1050, 12, 1, LastCallPartyDesc},
    {"Contrast", 0x105E, 1, 1, ContrastDesc},
    {"SmFo", 0x105F, 1, 1, SmFoDesc},
    {"CugInfo", 0x1063, 1, 1, CugInfoDesc},
    {"CugIndex", 0x1064, 2, 1, CugIndexDesc},
    {"ProdTestRes", 0x1065, 4, 1, ProdTestResDesc},
    {"AtWind", 0x106F, 2, 1, AtWindDesc},
    {"EchoCanTaps", 0x1070, 2, 1, EchoCanTapsDesc},
    {"EchoCanConvTh", 0x1071, 1, 1, EchoCanConvThDesc},
    {"EchoCanDbtS", 0x1072, 1, 1, EchoCanDbtSDesc},
    {"EchoCanFarS", 0x1073, 2, 1, EchoCanFarSDesc},
    {"EchoCanDelay", 0x1074, 2, 1, EchoCanDelayDesc},
    {"NbErrorStored", 0x1029, 2, 1, NbErrorStoredDesc},
    {"FirstErrorStored", 0x102A, 4, 1, FirstErrorStoredDesc},
};

const u8 MsgE2promSize = 234;
// clang-format on
