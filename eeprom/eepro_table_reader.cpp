// The reader of the older, table-driven parameter format: an item line
// "W<name>" (or "R<name>" for the read message) names a row of MsgE2prom,
// and the data lines after it give the row's fields in list order.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/config/line_reader.h"
#include "eeprom/pc_eepro.h"
#include "msg/pc_msg.h"
#include "platform/platform.h"

namespace {

constexpr size_t kWordChars = sizeof e2p.OutString - 1;  // 9
constexpr int kMaxSubFields = 16;
const char kEndOfDownload[] = "END OF EEPROM DOWNLOAD";

enum class Word { Found, None, TooLong };

bool ends_word(char c) { return c == ' ' || c == '\n' || c == '\r' || c == 0; }

// The next word of a data line from position nIndex on, into OutString.
// Words are separated by spaces (a tab belongs to its word). A word longer
// than OutString holds is refused rather than cut, so that no value is
// silently changed; the position is 16 bits wide, so every value of a line
// is reachable.
Word next_word(const char* line, u16* nIndex) {
    size_t i = *nIndex;
    while (line[i] == ' ') ++i;
    if (ends_word(line[i])) return Word::None;
    size_t n = 0;
    while (!ends_word(line[i + n])) ++n;
    *nIndex = static_cast<u16>(i + n);
    if (n > kWordChars) return Word::TooLong;
    memcpy(e2p.OutString, line + i, n);
    e2p.OutString[n] = 0;
    return Word::Found;
}

// The report of a field that could not be read: the line, or the word.
u8 field_failed(const char* what) {
    pc_DisplayError("ERROR : Echec lecture parametre : %s\n", what);
    return 0;
}

// Fetches the next word and reports a line that lacks it or a word that is
// too long.
bool fetch_word(u16* nIndex) {
    const u16 nStart = *nIndex;
    switch (next_word(e2p.InString, nIndex)) {
        case Word::Found: return true;
        case Word::None: field_failed(e2p.InString); return false;
        case Word::TooLong: {
            char word[sizeof e2p.InString];
            size_t i = nStart;
            while (e2p.InString[i] == ' ') ++i;
            size_t n = *nIndex - i;
            memcpy(word, e2p.InString + i, n);
            word[n] = 0;
            field_failed(word);
            return false;
        }
    }
    return false;
}

// A decimal word as atoi reads it: leading blanks and a sign, digits up to
// the first other character, 0 without digits. Kept modulo 2^32.
u32 decimal_value(const char* p) {
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    u32 v = 0;
    while (isdigit(static_cast<unsigned char>(*p))) v = v * 10u + static_cast<u32>(*p++ - '0');
    return negative ? 0u - v : v;
}

// A hexadecimal word, with or without 0x. False when it holds none.
bool hex_value(const char* word, u32* value) {
    char* end = nullptr;
    *value = static_cast<u32>(strtoull(word, &end, 16));
    return end != word;
}

// The value of a packed word's sub-field: hexadecimal when the word's second
// character is an x, else decimal; 16 bits.
u32 subfield_value(const char* word) {
    u32 v = 0;
    if (word[0] && (word[1] == 'x' || word[1] == 'X'))
        hex_value(word, &v);
    else
        v = decimal_value(word);
    return v & 0xFFFF;
}

void store_le(u8* dst, u32 value, int width) {
    for (int i = 0; i < width; ++i) dst[i] = static_cast<u8>(value >> (8 * i));
}

// A text field of n characters: the line from its first character, cut at
// its end and at a remark ("%", whose preceding character goes too and whose
// positions become spaces); the last byte is always 0. Positions past the
// end of the line are 0.
void store_text(u8* dst, size_t n) {
    if (n > sizeof e2p.InString - 1) n = sizeof e2p.InString - 1;
    if (n == 0) return;
    char* text = e2p.InString;
    const size_t len = strlen(text);
    for (size_t i = len; i < n; ++i) text[i] = 0;
    for (size_t i = 0; i < n; ++i)
        if (text[i] == '\n' || text[i] == '\r') text[i] = 0;
    for (size_t i = 0; i < n; ++i) {
        if (text[i] != '%') continue;
        if (i > 0) text[i - 1] = 0;
        for (size_t k = i; k < n; ++k) text[k] = ' ';
        break;
    }
    text[n - 1] = 0;
    memcpy(dst, text, n);
}

int type_width(const char* type) {
    switch (pc_strSwitchN(0, type, "%d", "%dx", "%u", "%x", "%lu", "%lx", nullptr)) {
        case 1:
        case 2: return 1;
        case 3:
        case 4: return 2;
        case 5:
        case 6: return 4;
        default: return 0;
    }
}

// A packed word: one data line per sub-field, as its ParamName lists them
// ("Label:width ..."), the first listed in the top bits. The first line is
// already in InString.
u8 read_packed(const param_t& field, u8* dst, DosFile* FileLog) {
    const u8 ParamSize = static_cast<u8>(type_width(field.ParamType));
    const char* Name = field.ParamName;
    const char* List = Name[0] ? Name + 1 : Name;  // colons count from the 2nd character
    int NbData = 0;
    for (const char* p = List; *p; ++p)
        if (*p == ':') ++NbData;
    if (ParamSize == 0 || NbData == 0 || NbData > kMaxSubFields) return field_failed(Name);

    u32 DataSize[3][kMaxSubFields] = {};  // value, width, mask of each sub-field
    u16 nIndex = 0;
    if (!fetch_word(&nIndex)) return 0;
    u32 value = subfield_value(e2p.OutString);
    int i = 0;
    for (const char* p = strchr(List, ':'); p; p = strchr(p + 1, ':')) {
        long width = strtol(p + 1, nullptr, 0);
        u32 FieldSize = width < 0 ? 0 : static_cast<u32>(width);
        u32 FieldMask = FieldSize >= 32 ? 0xFFFFFFFFu : (1u << FieldSize) - 1u;
        DataSize[0][i] = value;
        DataSize[1][i] = FieldSize;
        DataSize[2][i] = FieldMask;
        if (++i == NbData) break;
        if (!fscanUncomment(FileLog, e2p.InString, 0)) {
            // Not counted, and not in the error stream: on the screen.
            platform::cprintf("Echec lecture parametre : %s\n", e2p.InString);
            return 0;
        }
        nIndex = 0;
        if (!fetch_word(&nIndex)) return 0;
        value = subfield_value(e2p.OutString);
    }

    u32 Res = 0;
    u32 FieldPos = 0;
    for (int k = i - 1; k >= 0; --k) {
        if (FieldPos < 32) Res |= (DataSize[0][k] & DataSize[2][k]) << FieldPos;
        FieldPos += DataSize[1][k];
    }
    store_le(dst, Res, ParamSize);
    return ParamSize;
}

}  // namespace

int pc_ReadNextItem(DosFile* FileLog, char* Msg, u8 Scan) {
    return fscanUncomment(FileLog, Msg, Scan);
}

int FindE2PromMsg(const char* String) {
    if (!String || !String[0]) return -1;
    const int nHalf = MsgE2promSize / 2;
    const int nStart = String[0] == 'R' ? nHalf : 0;
    for (int i = 0; i < nHalf; ++i)
        if (strcasecmp(MsgE2prom[nStart + i].MsgName, String + 1) == 0) return nStart + i;
    return -1;
}

u8 fscanParam(u8 IndiceMsg, u8 IndiceParam, u8* dst, DosFile* FileLog, const tab_Msg_t* Msg) {
    const param_t& field = Msg[IndiceMsg].Param[IndiceParam];
    if (!pc_ReadNextItem(FileLog, e2p.InString, 0)) return field_failed(e2p.InString);

    const int K = field.KindOfParam;
    if (K % 8 == KIND_PACKED) return read_packed(field, dst, FileLog);
    const u8 NbData = K % 8 == KIND_ARRAY ? static_cast<u8>(K / 8) : 1;

    if (strcmp(field.ParamType, "%c") == 0) {
        // The line's first word plays no part in a text.
        store_text(dst, NbData);
        return NbData;
    }
    const int width = type_width(field.ParamType);
    if (width == 0) return field_failed(field.ParamType);
    const bool bHex = field.ParamType[1] == 'x' || field.ParamType[1] == 'l';

    u16 IndexString = 0;
    for (int e = 0; e < NbData; ++e) {
        // A line with fewer values than the field needs is refused.
        if (!fetch_word(&IndexString)) return 0;
        u32 data_u32 = 0;
        if (bHex) {
            if (!hex_value(e2p.OutString, &data_u32)) return field_failed(e2p.OutString);
        } else {
            data_u32 = decimal_value(e2p.OutString);
        }
        store_le(dst, data_u32, width);
        dst += width;
    }
    return static_cast<u8>(width);
}

u8 pc_ActionE2prom(const char* Msg, DosFile* FileLog) {
    if (!Msg) return 0;
    if (strcmp(Msg, kEndOfDownload) == 0) {
        send_end_of_download();
        return 0;  // no row bears that name
    }
    const int r = FindE2PromMsg(Msg);
    if (r < 0) return 0;
    const tab_Msg_t& row = MsgE2prom[r];

    put_e2p_header(row.MsgTyp, row.MsgSize, 0);
    // Bytes this reader does not fill (padding fields, a read message's
    // body, the end of a body longer than its fields) go out as 0.
    size_t nClear = static_cast<size_t>(row.MsgSize) + 1;
    if (nClear > static_cast<size_t>(kE2pDataCapacity)) nClear = kE2pDataCapacity;
    memset(e2p.Buffer + kE2pDataIndex, 0, nClear);

    const int nClass = row.MsgTyp >> 12;
    if (nClass == 2 || nClass == 4) {
        size_t nPosition = kE2pDataIndex;
        for (u8 i = 0; i < row.NbOfParam; ++i) {
            if (row.Param[i].KindOfParam % 8 == KIND_PADDING) {
                ++nPosition;
                continue;
            }
            u8 ParamSize =
                fscanParam(static_cast<u8>(r), i, e2p.Buffer + nPosition, FileLog, MsgE2prom);
            if (ParamSize == 0) return 0;
            nPosition += ParamSize;
        }
    }
    if (protocol::parameter_bytes_before_check(row.MsgSize) > protocol::kMaxParameterBeforeCheck) {
        pc_DisplayError("ERROR : E2p parameter too large, abort.\n");
        return 0;
    }
    send_e2p_message(row.MsgSize);
    return 1;
}
