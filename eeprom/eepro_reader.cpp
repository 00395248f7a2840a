// The reader of the current parameter file format: a header line
// "W<name> <offset> <size> <elements>" and the value lines under it, each
// ending with its type keyword. One parameter per call; the checks and the
// sending are pc_ControlAndSendParameter's.
#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "eeprom/pc_eepro.h"

namespace {

constexpr int kMaxFields = 150;
constexpr size_t kFieldChars = sizeof e2p.strTabSplitLine[0] - 1;  // 255
constexpr size_t kNameChars = 40;
constexpr size_t kTextChars = sizeof e2p.strBufferLine - 1;  // 16382

const char kDashes[] = "-------------------------------\n";

enum TypeKeyword { kNone, kU8, kS8, kU16, kS16, kU32, kS32, kU64, kAscii };

// The raw lines of the parameter being read, kept for the failure report.
// What does not fit is left out of the report.
struct ParamText {
    size_t length = 0;
    void clear() {
        length = 0;
        e2p.strBufferLine[0] = 0;
    }
    void append(const char* line) {
        size_t n = strlen(line);
        if (n > kTextChars - length) n = kTextChars - length;
        memcpy(e2p.strBufferLine + length, line, n);
        length += n;
        e2p.strBufferLine[length] = 0;
    }
    void cut_to(size_t n) {
        length = n;
        e2p.strBufferLine[length] = 0;
    }
};

// The body bytes of the parameter, from index 7 of Buffer on. A byte that
// would fall beyond the buffer is not stored; the parameter is then refused.
struct BodyWriter {
    size_t position = kE2pDataIndex;
    bool overflow = false;
    void put(u8 value) {
        if (position < sizeof e2p.Buffer)
            e2p.Buffer[position] = value;
        else
            overflow = true;
        ++position;
    }
    void put_le(u32 value, int width) {
        for (int i = 0; i < width; ++i) put(static_cast<u8>(value >> (8 * i)));
    }
    void put_zeros(size_t n) {
        for (size_t i = 0; i < n; ++i) put(0);
    }
};

// One optionally signed decimal number as scanf's %d reads it (leading white
// space skipped, at least one digit). Kept modulo 2^32; the caller keeps 16
// bits of it.
bool scan_decimal(const char*& p, u32* value) {
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    u32 v = 0;
    while (isdigit(static_cast<unsigned char>(*p))) v = v * 10u + static_cast<u32>(*p++ - '0');
    *value = negative ? 0u - v : v;
    return true;
}

// The header line, read as "W%s %d %d %d". The name is cut to 40
// characters (it is only used in reports). False unless all four items
// are there.
bool read_header(const char* strLine, char* strName, u16* nOffset, u16* nSize, s16* nNbElement) {
    const char* p = strLine + 1;  // after the W
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    if (!*p) return false;
    size_t n = 0;
    while (p[n] && !isspace(static_cast<unsigned char>(p[n]))) ++n;
    size_t kept = n < kNameChars ? n : kNameChars;
    memcpy(strName, p, kept);
    strName[kept] = 0;
    p += n;
    u32 v[3];
    for (u32& x : v)
        if (!scan_decimal(p, &x)) return false;
    *nOffset = static_cast<u16>(v[0]);
    *nSize = static_cast<u16>(v[1]);
    *nNbElement = static_cast<s16>(static_cast<u16>(v[2]));
    return true;
}

// Bytes and elements a pad keyword adds; 0 for any other word.
int pad_width(const char* field) {
    switch (pc_strSwitchN(0, field, "%p8", "%p16", "%p32", nullptr)) {
        case 1: return 1;
        case 2: return 2;
        case 3: return 4;
        default: return 0;
    }
}

int value_width(int keyword) {
    switch (keyword) {
        case kU8:
        case kS8: return 1;
        case kU16:
        case kS16: return 2;
        case kU32:
        case kS32: return 4;
        default: return 0;
    }
}

// A value field: hexadecimal after "0x" or "0X", else decimal (signed for
// the 8-bit keywords, unsigned above; a minus sign gives the two's
// complement either way). False when the field does not begin with a
// number at all.
bool read_value(const char* field, int width, u32* value) {
    char* end = nullptr;
    if (field[0] == '0' && (field[1] == 'x' || field[1] == 'X')) {
        *value = static_cast<u32>(strtoull(field, &end, 16));
    } else if (width == 1) {
        *value = static_cast<u32>(strtoll(field, &end, 10));
    } else {
        *value = static_cast<u32>(strtoull(field, &end, 10));
    }
    return end != field;
}

// An "%ascii" line: the text runs from the line's first character to its
// first "%", at most nSize characters; the character just before that "%"
// becomes 0, the rest of the declared size is 0, and one uncounted 0
// follows it.
void store_ascii(const char* strLine, u16 nSize, BodyWriter& body) {
    size_t k = 0;
    const size_t start = body.position;
    while (k < nSize && strLine[k] && strLine[k] != '%') body.put(static_cast<u8>(strLine[k++]));
    if (strLine[k] == '%' && k > 0) {
        body.position = start + k - 1;
        body.put(0);
    }
    body.put_zeros(nSize - k);
    body.put(0);  // uncounted; falls on the pad byte
}

// One value line of the parameter: its pad keywords (zeros after the
// values), then its values by the type keyword that ends it, into body and
// counted in *nSizeRead and *nNbElementRead. False when the type keyword is
// unknown.
bool read_value_line(char* strLine, u16 nSize, const char* strParameterName, BodyWriter& body,
                     u16* nSizeRead, s16* nNbElementRead) {
    int n = pc_strSplit(strLine, ' ');
    char(*field)[256] = e2p.strTabSplitLine;
    int nPadSize = 0, nPadElement = 0;
    for (int i = n - 2; i >= 0 && n > 2; --i) {
        int w = pad_width(field[i]);
        if (!w) continue;
        pc_Display("Pad %s", field[i]);
        ++nPadElement;
        nPadSize += w;
        --n;
        memcpy(field[i], field[i + 1], sizeof field[i]);
    }

    const char* strType = field[n - 1];
    bool known = true;
    int keyword = pc_strSwitchN(0, strType, "%u8", "%s8", "%u16", "%s16", "%u32", "%s32", "%u64",
                                "%ascii", nullptr);
    if (int width = value_width(keyword)) {
        for (int i = 0; i < n - 1; ++i) {
            u32 value = 0;
            if (!read_value(field[i], width, &value)) {
                // Counted like any value, so the checks still pass; 0 is sent.
                pc_DisplayWarning(
                    "WARNING: The value %s of the parameter %s isn't a number, 0 is sent\n",
                    field[i], strParameterName);
            }
            pc_Display("Value %s = %x", field[i], value);
            body.put_le(value, width);
            *nSizeRead = static_cast<u16>(*nSizeRead + width);
            ++*nNbElementRead;
        }
    } else if (keyword == kU64) {
        pc_DisplayError("ERROR : The format u64 is no treated");
    } else if (keyword == kAscii) {
        store_ascii(strLine, nSize, body);
        *nSizeRead = nSize;
        *nNbElementRead = 1;
    } else {
        known = false;
        pc_DisplayError("ERROR : Type Parameter unknow %s\n", strParameterName);
    }
    body.put_zeros(static_cast<size_t>(nPadSize));
    *nSizeRead = static_cast<u16>(*nSizeRead + nPadSize);
    *nNbElementRead = static_cast<s16>(*nNbElementRead + nPadElement);
    return known;
}

// A parameter that was not sent: its name in the log, under a line of
// dashes, and its lines as read on the screen.
void report_unsent_parameter(DosFile* OutFileLog, const char* strParameterName) {
    if (OutFileLog) {
        OutFileLog->write(kDashes);
        platform::dos_fprintf(OutFileLog, "Parameter %s\n", strParameterName);
        OutFileLog->flush();
    }
    pc_DisplayError("%s", e2p.strBufferLine);
}

}  // namespace

int pc_strSplit(char* strLine, char cSeparateur) {
    if (!strLine) return 0;
    size_t len = strlen(strLine);
    while (len > 0 && strLine[len - 1] == cSeparateur) strLine[--len] = 0;

    const char* p = strLine;
    while (*p == cSeparateur) ++p;
    int nField = 0;
    size_t nCount = 0;
    for (; *p; ++p) {
        if (*p == cSeparateur) {
            e2p.strTabSplitLine[nField][nCount] = 0;
            if (++nField == kMaxFields) return kMaxFields;
            while (p[1] == cSeparateur) ++p;
            nCount = 0;
        } else if (nCount < kFieldChars) {
            e2p.strTabSplitLine[nField][nCount++] = *p;
        }
        // A field longer than 255 characters keeps its first 255.
    }
    e2p.strTabSplitLine[nField][nCount] = 0;
    return nField + 1;
}

int pc_strSwitchN(int TestType, const char* strTest, ...) {
    if (!strTest) return 0;
    va_list args;
    va_start(args, strTest);
    int nFound = 0;
    for (int i = 1;; ++i) {
        const char* candidate = va_arg(args, const char*);
        if (!candidate) break;
        int diff = TestType == 0 ? strcmp(candidate, strTest) : strcasecmp(candidate, strTest);
        if (diff == 0) {
            nFound = i;
            break;
        }
    }
    va_end(args);
    return nFound;
}

Bool pc_analyseParamFile(DosFile* pFile, DosFile* OutFileLog, u8* pbEndOfFile) {
    Bool bReturn = 1;
    Bool bFirst = 1;
    u16 nOffset = 0, nSize = 0, nSizeRead = 0;
    s16 nNbElement = 0, nNbElementRead = 0;
    char strParameterName[kNameChars + 1] = "";
    char strLine[1024];
    *pbEndOfFile = 0;
    BodyWriter body;
    ParamText text;
    text.clear();

    for (;;) {
        long lPosition = pFile->tell();
        if (!pFile->gets(strLine, sizeof strLine)) {
            *pbEndOfFile = 1;
            break;
        }
        const size_t nTextBefore = text.length;
        text.append(strLine);
        size_t len = strlen(strLine);
        if (len > 0 && strLine[len - 1] == '\n') strLine[--len] = 0;
        pc_Display("Line : %s", strLine);

        if (strLine[0] == 'W') {
            if (!bFirst) {
                // The next parameter: it is the next call's first line.
                text.cut_to(nTextBefore);
                pFile->seek(lPosition);
                bReturn = 1;
                break;
            }
            nSizeRead = 0;
            if (!read_header(strLine, strParameterName, &nOffset, &nSize, &nNbElement)) return 0;
            pc_Display("Parameter %s offset %u size %u elements %d", strParameterName, nOffset,
                       nSize, nNbElement);
            bFirst = 0;
            continue;
        }
        if (strLine[0] == 0) continue;

        if (!read_value_line(strLine, nSize, strParameterName, body, &nSizeRead, &nNbElementRead))
            bReturn = 0;
    }

    if (!bReturn) return 0;
    // The end of the file before any header line: no parameter, nothing sent.
    if (bFirst && nSizeRead == 0 && nNbElementRead == 0) return 1;

    Bool bSent;
    if (body.overflow) {
        pc_DisplayError("-------------------------------\nERROR : Parameter is too large\n");
        bSent = 0;
    } else {
        bSent = pc_ControlAndSendParameter(nOffset, nSize, nNbElement, nSizeRead, nNbElementRead);
    }
    if (!bSent) {
        report_unsent_parameter(OutFileLog, strParameterName);
        return 0;
    }
    return 1;
}
