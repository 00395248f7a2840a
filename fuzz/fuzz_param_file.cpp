// Parameter files, in the current line format and in the older table-driven
// one (and any mix): any bytes as the file, programmed by GetE2promParam
// into two simulated modules that move CTS after every byte and answer
// every message with 0x06 (testsupport::EepromPeer), with a trace log.
//
// Oracle, from the described behaviour of the driver and the two readers:
//  - both modules stay in the run and receive the same messages; the last
//    one is the end-of-download byte 0x1F, sent once;
//  - every other message is a well-formed EEPROM parameter message (0x0E,
//    the length byte, a body of at most 247 bytes, pad byte 0, checksum);
//  - nothing is sent that the file did not ask for: a message written at a
//    byte offset (request class bit 14) carries the offset and size of a
//    header line of the file ("W<name> <offset> <size> <elements>"), these
//    messages come in the order of their header lines, and a table message
//    (class 1 or 2) is a row of the parameter table that a line of the file
//    names by its first word (R for the read row, any other letter for the
//    write row);
//  - nothing is lost without a word: each table message follows one
//    fall-back warning, and a fall-back that sent nothing stops the
//    download, so the fall-back warnings are the table messages plus at
//    most one, and there is one more exactly when the verdict speaks of
//    errors; a file read without any fall-back sends one message for
//    every header line, in order.
#include <strings.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dwl/pc_dwl.h"
#include "eeprom/pc_eepro.h"
#include "fuzz/fuzz_support.h"
#include "msg/pc_msg.h"
#include "platform/sim/sim.h"
#include "protocol/parameter_message.h"
#include "tests/support/eeprom_peer.h"
#include "uart/pc_uart.h"

namespace {

using Bytes = std::vector<u8>;

constexpr int kModules = 2;
using protocol::kEndOfDownload;
constexpr size_t kMaxBody = 247;
const char kFallBack[] = "isn't in new format search information in old format.\n";

struct Header {
    u16 offset = 0;
    u16 size = 0;
};

bool space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// An optionally signed decimal number after white space, kept modulo 2^32.
bool decimal(const std::string& s, size_t* i, u32* value) {
    while (*i < s.size() && space(s[*i])) ++*i;
    bool negative = *i < s.size() && s[*i] == '-';
    if (*i < s.size() && (s[*i] == '-' || s[*i] == '+')) ++*i;
    if (*i >= s.size() || s[*i] < '0' || s[*i] > '9') return false;
    u32 v = 0;
    for (; *i < s.size() && s[*i] >= '0' && s[*i] <= '9'; ++*i)
        v = v * 10 + static_cast<u32>(s[*i] - '0');
    *value = negative ? 0u - v : v;
    return true;
}

// A header line of the current format: W, a name, three numbers.
bool header_line(const std::string& line, Header* h) {
    if (line.empty() || line[0] != 'W') return false;
    size_t i = 1;
    while (i < line.size() && space(line[i])) ++i;
    size_t name = i;
    while (i < line.size() && !space(line[i])) ++i;
    if (i == name) return false;
    u32 v[3];
    for (u32& x : v)
        if (!decimal(line, &i, &x)) return false;
    h->offset = static_cast<u16>(v[0]);
    h->size = static_cast<u16>(v[1]);
    return true;
}

// The first word of a line, as the older reader takes its item word.
std::string first_word(const std::string& line) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
    size_t b = 0;
    while (b < line.size() && blank(line[b])) ++b;
    size_t e = b;
    while (e < line.size() && !blank(line[e])) ++e;
    return line.substr(b, e - b);
}

// Whether some line's first word names the table row of this message.
bool named_row(const Bytes& m, const std::vector<std::string>& words) {
    const u16 type = static_cast<u16>(m[2] | m[3] << 8);
    const u16 size = static_cast<u16>(m[4] | m[5] << 8);
    const int half = MsgE2promSize / 2;
    for (int r = 0; r < MsgE2promSize; ++r) {
        const tab_Msg_t& row = MsgE2prom[r];
        if (row.MsgTyp != type || row.MsgSize != size) continue;
        for (const std::string& w : words)
            if (w.size() > 1 && (w[0] == 'R') == (r >= half) &&
                strcasecmp(w.c_str() + 1, row.MsgName) == 0)
                return true;
    }
    return false;
}

void check_framing(const Bytes& m, size_t index) {
    FUZZ_CHECK(m[0] == 0x0E, "message %zu begins with %02X", index, m[0]);
    FUZZ_CHECK(m.size() >= 9, "message %zu has %zu bytes", index, m.size());
    const size_t body = static_cast<size_t>(m[4] | m[5] << 8);
    FUZZ_CHECK(body <= kMaxBody && m.size() == body + 9,
               "message %zu: a body of %zu bytes in %zu bytes", index, body, m.size());
    FUZZ_CHECK(m[6] == 0 && m[7 + body] == 0, "message %zu: Ident %02X, pad byte %02X", index, m[6],
               m[7 + body]);
    u8 x = 0;
    for (u8 b : m) x ^= b;
    FUZZ_CHECK(x == 0, "message %zu: wrong checksum", index);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    fuzz::InScratch scratch;
    const std::string file = fuzz::as_text(data, size);
    fuzz::lay("W.EEP", file);

    reset_all_state();
    sim::SimMachine machine;
    fuzz::ScreenRecord screen;
    machine.mirror_screen_to(&screen);
    machine.install();
    using testsupport::EepromPeer;
    std::vector<std::unique_ptr<EepromPeer>> peers;
    run.NumberCom = kModules;
    for (int k = 0; k < kModules; ++k) {
        run.ComBase[k] = static_cast<u16>(0x100 + 8 * k);
        peers.push_back(std::make_unique<EepromPeer>(machine.add_uart(run.ComBase[k])));
    }
    init_COM(7);
    CTS_Check(1);  // as the run does before the parameters: a CTS change before every byte
    for (auto& p : peers) p->toggle_cts_now(machine.clock().now());
    strcpy(run.E2pFileName, "W.EEP");
    DosFile* trc = platform::dos_fopen("dwl.trc", "at");
    FUZZ_CHECK(trc, "the trace cannot be opened");
    GetE2promParam(trc);
    machine.clock().advance(20 * sim::kMillisecond);  // the last byte reaches the modules
    e2p.pErrorFile = nullptr;
    platform::dos_fclose(trc);
    const u16 failed = run.IOError;
    reset_all_state();

    FUZZ_CHECK(failed == 0, "modules that answer every message are dropped: mask %x", failed);
    const std::vector<Bytes>& sent = peers[0]->messages();
    for (auto& p : peers)
        FUZZ_CHECK(p->messages() == sent && p->partial().empty(),
                   "the modules did not receive the same whole messages");
    FUZZ_CHECK(!sent.empty() && sent.back() == Bytes{kEndOfDownload},
               "the last thing sent is not the end-of-download byte");

    std::vector<Header> headers;
    std::vector<std::string> words;
    for (const std::string& line : fuzz::dos_lines(file)) {
        Header h;
        if (header_line(line, &h)) headers.push_back(h);
        words.push_back(first_word(line));
    }
    size_t next_header = 0, class4 = 0, table = 0;
    for (size_t i = 0; i + 1 < sent.size(); ++i) {
        const Bytes& m = sent[i];
        FUZZ_CHECK(m != Bytes{kEndOfDownload}, "the end-of-download byte is sent twice");
        check_framing(m, i);
        const u16 offset = static_cast<u16>(m[2] | m[3] << 8);
        const u16 length = static_cast<u16>(m[4] | m[5] << 8);
        if (offset & 0x4000) {
            while (next_header < headers.size() &&
                   ((headers[next_header].offset | 0x4000) != offset ||
                    headers[next_header].size != length))
                ++next_header;
            FUZZ_CHECK(next_header < headers.size(),
                       "message %zu (offset %04X, %u bytes) matches no header line after the "
                       "last one sent",
                       i, offset, length);
            ++next_header;
            ++class4;
        } else {
            FUZZ_CHECK(named_row(m, words), "message %zu (type %04X) is no row the file names", i,
                       offset);
            ++table;
        }
    }

    // A file that quotes the warning itself would be counted with it.
    if (file.find("new format search") != std::string::npos) return 0;
    const std::string trace = fuzz::read("dwl.trc");
    const size_t fall_backs = fuzz::count_of(trace, kFallBack);
    const bool says_errors =
        screen.written.find("occured during the E2PROM download") != std::string::npos;
    const bool says_ok = screen.written.find("E2PROM download is OK") != std::string::npos;
    FUZZ_CHECK(says_errors != says_ok, "the verdict is unclear: \"%s\"", screen.written.c_str());
    FUZZ_CHECK(fall_backs == table + (says_errors ? 1 : 0),
               "%zu fall-back warnings, %zu table messages, and the verdict \"%s\"", fall_backs,
               table, screen.written.c_str());
    if (fall_backs == 0)
        FUZZ_CHECK(class4 == headers.size(),
                   "read without a fall-back, %zu of its %zu header lines were sent", class4,
                   headers.size());
    return 0;
}
