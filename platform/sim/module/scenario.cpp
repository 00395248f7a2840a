/*
 * Turns the text of a scenario into per-module settings and a list of Esc presses. load_scenario
 * reads a file or FIFO into one string, bounded by kScenarioLimit, and hands it to parse_scenario,
 * which resets the result and feeds a single Parser line by line. The parser dispatches on a
 * line's first word, and its handlers write to the modules chosen by the latest module line, so
 * the order of lines matters. The first error stops the parse, and its message gains the line
 * number in the parser and the path in load_scenario.
 */
#include "platform/sim/module/scenario.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/dosfile.h"
#include "platform/stream_read.h"

namespace modsim {

namespace {

// Longest delay a scenario may ask for: far beyond every time limit of the
// host, small enough to add to virtual times safely.
constexpr double kMaxSeconds = 100000.0;

// What a stage allows is looked up in the stage table, so the checks below keep no stage lists of
// their own.
bool answered(Stage s) { return stage_info(s).answered; }
bool raises_cts(Stage s) { return stage_info(s).raises_cts; }
bool paced(Stage s) { return stage_info(s).paced; }
bool received(Stage s) { return stage_info(s).received; }
bool many(Stage s) { return stage_info(s).many; }

// One instance must see the whole scenario, because the module selection carries over from line to
// line. Handlers check a line to its end before storing anything from it, so a rejected line
// leaves the modules and the Esc list as they were.
class Parser {
public:
    // Settings that come before any module line apply to every module.
    Parser(Scenario* out, std::string* error) : out_(out), error_(error) {
        for (bool& m : targets_) m = true;
    }

    bool line(int number, const std::string& raw) {
        number_ = number;
        // Without a '#', find gives npos and substr keeps the whole line. A '#' ends the line even
        // in the middle of a word, as there is no quoting.
        std::string text = raw.substr(0, raw.find('#'));
        std::istringstream in(text);
        std::string w;
        words_.clear();
        while (in >> w) words_.push_back(w);
        next_ = 0;
        if (words_.empty()) return true;
        std::string key = word();
        if (key == "module") return module_line();
        if (key == "flash-type") return flash_type();
        if (key == "flash-size") return flash_size();
        if (key == "erase") return erase();
        if (key == "delay") return delay();
        if (key == "cts") return cts();
        if (key == "fault") return fault();
        if (key == "esc") return esc();
        return fail("unknown setting \"" + key + "\"");
    }

private:
    // An empty string means the line has run out: words split by >> are never empty, so handlers
    // can report a missing argument by testing for it.
    std::string word() { return next_ < words_.size() ? words_[next_++] : std::string(); }
    bool more() const { return next_ < words_.size(); }
    bool fail(const std::string& what) {
        *error_ = "line " + std::to_string(number_) + ": " + what;
        return false;
    }
    // Must come after the handler has taken its last word, or it would report a valid argument as
    // unexpected.
    bool done() {
        if (!more()) return true;
        return fail("unexpected \"" + words_[next_] + "\"");
    }

    // Accepts w only if all of it is a number within lo to hi; otherwise *v is left alone. It sets
    // no error message, so callers can word their own or, as record does, treat the word as
    // something else.
    bool integer(const std::string& w, long lo, long hi, long* v, int base = 10) {
        if (w.empty()) return false;
        char* end = nullptr;
        // strtol reports overflow through errno but does not clear it on success, so an old value
        // would reject a good number.
        errno = 0;
        long x = strtol(w.c_str(), &end, base);
        if (errno || *end || x < lo || x > hi) return false;
        *v = x;
        return true;
    }
    // Rounds to the nearest nanosecond: "1.5" gives 1500000000. The upper limit of 100000 seconds
    // gives 1e14, well inside 64 bits.
    bool seconds(const std::string& w, sim::Nanos* v) {
        if (w.empty()) return fail("a time in seconds is missing");
        char* end = nullptr;
        double x = strtod(w.c_str(), &end);
        // The range tests alone would let "nan" through, since both comparisons are false for it.
        if (*end || !std::isfinite(x) || x < 0 || x > kMaxSeconds)
            return fail("\"" + w + "\" is not a time in seconds (0 to 100000)");
        *v = static_cast<sim::Nanos>(std::llround(x * 1e9));
        return true;
    }
    bool stage(const std::string& w, Stage* s) {
        if (w.empty()) return fail("a stage name is missing");
        if (!stage_from_name(w, s)) return fail("unknown stage \"" + w + "\"");
        return true;
    }
    template <class F>
    void each(F f) {
        for (int i = 0; i < kMaxModules; ++i)
            if (targets_[i]) f(out_->module[i]);
    }

    bool module_line() {
        if (!more()) return fail("module needs \"all\" or module numbers 1 to 16");
        // Collected apart from targets_, so each module line replaces the earlier selection
        // instead of adding to it. Repeated numbers do no harm, and "all" together with numbers
        // still means all.
        bool chosen[kMaxModules] = {};
        while (more()) {
            std::string w = word();
            long n = 0;
            if (w == "all") {
                for (bool& m : chosen) m = true;
            } else if (integer(w, 1, kMaxModules, &n)) {
                chosen[n - 1] = true;
            } else {
                return fail("\"" + w + "\" is not a module number (1 to 16) or \"all\"");
            }
        }
        for (int i = 0; i < kMaxModules; ++i) targets_[i] = chosen[i];
        return true;
    }

    bool flash_type() {
        std::string w = word();
        long code = 0;
        // The prefix is cut off here and the rest read in base 16, so "0x1F" gives 31. Everything
        // else is read as decimal: "010" is ten, not octal eight.
        bool hex = w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X');
        if (!integer(hex ? w.substr(2) : w, 0, 255, &code, hex ? 16 : 10))
            return fail("flash-type needs a type code 0 to 255");
        if (!done()) return false;
        each([&](ModuleConfig& m) { m.flash_type = static_cast<u8>(code); });
        return true;
    }

    bool flash_size() {
        std::string w = word();
        long k = 0;
        if (!integer(w, 1, 65536, &k)) return fail("flash-size needs kilobytes, 1 to 65536");
        if (!done()) return false;
        each([&](ModuleConfig& m) { m.flash_kbytes = static_cast<u32>(k); });
        return true;
    }

    bool erase() {
        sim::Nanos t = 0;
        if (!seconds(word(), &t) || !done()) return false;
        each([&](ModuleConfig& m) { m.erase_time = t; });
        return true;
    }

    bool delay() {
        Stage probe;
        // With one argument that is no stage name, as in "delay 2.5", the time goes to every stage
        // that has an answer. A lone stage name falls through to the second form, which then
        // reports the missing time. Later lines win, so a general delay placed after one for a
        // single stage overwrites it.
        if (words_.size() == 2 && !stage_from_name(words_[1], &probe)) {  // every answer
            sim::Nanos t = 0;
            if (!seconds(word(), &t)) return false;
            each([&](ModuleConfig& m) {
                for (int s = 0; s < kStageCount; ++s)
                    if (answered(static_cast<Stage>(s))) m.answer_delay[s] = t;
            });
            return true;
        }
        Stage s;
        if (!stage(word(), &s)) return false;
        if (!answered(s)) return fail(std::string("stage ") + stage_name(s) + " has no answer");
        sim::Nanos t = 0;
        if (!seconds(word(), &t) || !done()) return false;
        each([&](ModuleConfig& m) { m.answer_delay[static_cast<int>(s)] = t; });
        return true;
    }

    // The stages after which CTS is raised are named from the stage table.
    bool fail_no_cts_after(Stage s) {
        std::string after;
        // Builds the list for the message, with ", " before each name but the first.
        for (int i = 0; i < kStageCount; ++i) {
            if (!raises_cts(static_cast<Stage>(i))) continue;
            after += (after.empty() ? "" : ", ") + std::string(stage_name(static_cast<Stage>(i)));
        }
        return fail(std::string("CTS is not raised after stage ") + stage_name(s) + " (only " +
                    after + ")");
    }

    bool cts() {
        Stage s;
        if (!stage(word(), &s)) return false;
        if (!raises_cts(s)) return fail_no_cts_after(s);
        sim::Nanos t = 0;
        if (!seconds(word(), &t) || !done()) return false;
        each([&](ModuleConfig& m) { m.cts_delay[static_cast<int>(s)] = t; });
        return true;
    }

    // Reads an optional message number, 1 when absent. A word that is not a number in range stays
    // unread for the caller: in "fault STAGE silent" it is the fault kind, while after "esc after
    // STAGE" done() rejects it. The upper limit keeps the value within an int.
    bool record(Stage s, int* r) {
        *r = 1;
        if (!more()) return true;
        long n = 0;
        if (!integer(words_[next_], 1, 1000000000L, &n)) return true;  // not a number
        ++next_;
        // An explicit 1 is accepted for a stage with a single message, since it means the same as
        // leaving it out.
        if (n != 1 && !many(s))
            return fail(std::string("stage ") + stage_name(s) + " has only one message");
        *r = static_cast<int>(n);
        return true;
    }

    bool fault() {
        Fault f;
        if (!stage(word(), &f.stage)) return false;
        if (!record(f.stage, &f.record)) return false;
        std::string kind = word();
        const char* name = stage_name(f.stage);
        // Both kinds change what is sent as the answer, so both need a stage that has one. The
        // byte after "answer" is hexadecimal even without a prefix: "15" is 21.
        if (kind == "silent" || kind == "answer") {
            if (!answered(f.stage)) return fail(std::string("stage ") + name + " has no answer");
            f.kind = FaultKind::Silent;
            if (kind == "answer") {
                long b = 0;
                std::string w = word();
                if (!integer(w, 0, 255, &b, 16))
                    return fail("answer needs a byte in hexadecimal, 00 to FF");
                f.kind = FaultKind::Answer;
                f.answer = static_cast<u8>(b);
            }
        } else if (kind == "no-cts") {
            if (!raises_cts(f.stage)) return fail_no_cts_after(f.stage);
            f.kind = FaultKind::NoCts;
        } else if (kind == "cts-stuck") {
            if (!paced(f.stage)) return fail(std::string("CTS pacing is not on at stage ") + name);
            f.kind = FaultKind::CtsStuck;
        } else if (kind.empty()) {
            return fail("fault needs silent, answer XX, no-cts or cts-stuck");
        } else {
            return fail("unknown fault \"" + kind + "\"");
        }
        if (!done()) return false;
        // Faults add up over several lines, whereas a repeated delay, cts or erase replaces the
        // earlier value.
        each([&](ModuleConfig& m) { m.faults.push_back(f); });
        return true;
    }

    bool esc() {
        EscPress e;
        std::string how = word();
        if (how == "at") {
            if (!seconds(word(), &e.time) || !done()) return false;
            e.at_time = true;
        } else if (how == "after") {
            e.at_time = false;
            if (!stage(word(), &e.stage)) return false;
            if (!received(e.stage))
                return fail(std::string("stage ") + stage_name(e.stage) +
                            " is not a message the module receives");
            if (!record(e.stage, &e.record) || !done()) return false;
        } else {
            return fail("esc needs \"at SECONDS\" or \"after STAGE [N]\"");
        }
        // The selection is copied, so a later module line does not change which modules this press
        // belongs to.
        for (int i = 0; i < kMaxModules; ++i) e.modules[i] = targets_[i];
        out_->esc.push_back(e);
        return true;
    }

    Scenario* out_;
    std::string* error_;
    bool targets_[kMaxModules];
    // Counts from 1 and includes blank and comment lines, so it matches what an editor shows.
    int number_ = 0;
    std::vector<std::string> words_;
    size_t next_ = 0;
};

}  // namespace

bool parse_scenario(const std::string& text, Scenario* out, std::string* error) {
    *out = Scenario{};
    Parser parser(out, error);
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!parser.line(++number, line)) return false;
    }
    return true;
}

namespace {

// A pipe or FIFO (--scenario <(...)): opened as a file would be, which
// waits for a writer, then read without hanging on one that stays silent.
// 0, or the errno of what went wrong.
int read_stream_scenario(const std::string& path, std::string* text) {
    // O_NONBLOCK is left out here on purpose: with it, the open would succeed before a writer
    // exists, and the first read could then look like the end of an empty scenario. It is switched
    // on below, once a writer has come.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    int flags = fcntl(fd, F_GETFL);
    // errno is saved in failure before close, which may change it. The flags read above are kept,
    // with O_NONBLOCK added.
    int failure = flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0
                      ? errno
                      : platform::read_stream(fd, kScenarioLimit, text);
    close(fd);
    // Reporting success here relies on text holding more than kScenarioLimit bytes, so that the
    // caller's size check refuses it; a shorter text would be parsed as if complete.
    return failure == EFBIG ? 0 : failure;  // too long: said below, as for a file
}

}  // namespace

bool load_scenario(const std::string& path, Scenario* out, std::string* error) {
    std::string text;
    struct stat st;
    // stat follows symbolic links, so a link to a FIFO counts as one. If stat fails, the fopen
    // branch reports the error.
    if (stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
        if (int failure = read_stream_scenario(path, &text)) {
            *error = path + ": cannot be read: " + platform::dos_open_error_text(failure);
            return false;
        }
    } else {
        // Read errors count too: a directory opens, but reading it fails,
        // and must not pass for an empty scenario.
        FILE* f = fopen(path.c_str(), "rb");
        if (!f) {
            *error = path + ": cannot be read";
            return false;
        }
        // A scenario is a few lines: a file that goes on (/dev/zero) is
        // refused once it passes kScenarioLimit, not read until memory ends.
        char buf[4096];
        size_t n = 0;
        // Stops only once the limit is passed, so text may exceed it by up to one buffer. A file
        // of exactly 1048576 bytes fills it in 256 full reads, and one more read finds the end, so
        // it is accepted; one byte more is refused below.
        while (text.size() <= kScenarioLimit && (n = fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        // fread returns 0 both at the end and on an error, and only ferror tells them apart. It
        // has to be asked before fclose ends the stream.
        bool failed = ferror(f) != 0;
        fclose(f);
        if (failed) {
            *error = path + ": cannot be read";
            return false;
        }
    }
    if (text.size() > kScenarioLimit) {
        *error =
            path + ": longer than " + std::to_string(kScenarioLimit) + " bytes, not a scenario";
        return false;
    }
    if (!parse_scenario(text, out, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

}  // namespace modsim
