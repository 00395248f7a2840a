// dwl-sim's scenario files: any bytes as the scenario text, read by
// parse_scenario.
//
// Oracle:
//  - an error names a line of the text ("line N: ..."), the lines before it
//    are a scenario that reads, and the text up to that line fails with
//    the same error: the error is where the fault is;
//  - a scenario that reads holds only what the format allows: times of 0 to
//    100000 s, chips of a size a 32-bit address reaches, faults and Esc
//    presses only at stages that have them, message numbers from 1 (above
//    1 only at stages of several messages);
//  - what does not change a scenario's meaning does not change its result:
//    CR LF line ends, a remark and blank lines added at the end.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/sim/module/scenario.h"
#include "protocol/flash_types.h"

namespace {

using modsim::FaultKind;
using modsim::Stage;

// The bound is inclusive: exactly 100000 s still passes time_ok.
constexpr sim::Nanos kMaxTime = 100000 * sim::kSecond;

// What the module does at each stage, from the one stage table: what the
// loader lets a scenario change must be there.
bool answered(Stage s) { return modsim::stage_info(s).answered; }
bool raises_cts(Stage s) { return modsim::stage_info(s).raises_cts; }
bool paced(Stage s) { return modsim::stage_info(s).paced; }
bool several(Stage s) { return modsim::stage_info(s).many; }
bool received(Stage s) { return modsim::stage_info(s).received; }
bool module_stage(Stage s) { return modsim::stage_info(s).module; }
bool time_ok(sim::Nanos t) { return t >= 0 && t <= kMaxTime; }

void check_allowed(const modsim::Scenario& s) {
    for (int m = 0; m < modsim::kMaxModules; ++m) {
        const modsim::ModuleConfig& c = s.module[m];
        const protocol::FlashType* type = protocol::flash_type(c.flash_type);
        const unsigned long long k = c.flash_kbytes ? c.flash_kbytes : type ? type->kbytes : 0;
        FUZZ_CHECK(k == 0 || k * 1024 == c.chip_bytes(),
                   "module %d: a chip of %llu k does not fit a 32-bit address", m + 1, k);
        FUZZ_CHECK(time_ok(c.erase_time), "module %d: erasure time %lld ns", m + 1,
                   static_cast<long long>(c.erase_time));
        for (int st = 0; st < modsim::kStageCount; ++st) {
            FUZZ_CHECK(time_ok(c.answer_delay[st]) && time_ok(c.cts_delay[st]),
                       "module %d: a delay out of range at stage %s", m + 1,
                       modsim::stage_name(static_cast<Stage>(st)));
            FUZZ_CHECK(c.answer_delay[st] == 0 || answered(static_cast<Stage>(st)),
                       "module %d: an answer delay at %s, which has no answer", m + 1,
                       modsim::stage_name(static_cast<Stage>(st)));
            FUZZ_CHECK(c.cts_delay[st] == 0 || raises_cts(static_cast<Stage>(st)),
                       "module %d: a CTS delay at %s, which raises no CTS", m + 1,
                       modsim::stage_name(static_cast<Stage>(st)));
        }
        for (const modsim::Fault& f : c.faults) {
            const char* name = modsim::stage_name(f.stage);
            FUZZ_CHECK(module_stage(f.stage), "module %d: a fault at %s, no stage of the module's",
                       m + 1, name);
            FUZZ_CHECK(f.record >= 1 && (f.record == 1 || several(f.stage)),
                       "module %d: fault at message %d of %s", m + 1, f.record, name);
            bool fits = (f.kind == FaultKind::Silent || f.kind == FaultKind::Answer)
                            ? answered(f.stage)
                        : f.kind == FaultKind::NoCts ? raises_cts(f.stage)
                                                     : paced(f.stage);
            FUZZ_CHECK(fits, "module %d: a fault of kind %d at %s", m + 1, static_cast<int>(f.kind),
                       name);
        }
    }
    for (const modsim::EscPress& e : s.esc) {
        if (e.at_time) {
            FUZZ_CHECK(time_ok(e.time), "Esc at %lld ns", static_cast<long long>(e.time));
        } else {
            FUZZ_CHECK(module_stage(e.stage) && received(e.stage) && e.record >= 1 &&
                           (e.record == 1 || several(e.stage)),
                       "Esc after message %d of %s", e.record, modsim::stage_name(e.stage));
        }
    }
}

// Compares field by field, and faults and Esc presses in their order, so the same entries in
// another order count as a difference.
bool same(const modsim::Scenario& a, const modsim::Scenario& b) {
    for (int m = 0; m < modsim::kMaxModules; ++m) {
        const modsim::ModuleConfig& x = a.module[m];
        const modsim::ModuleConfig& y = b.module[m];
        if (x.flash_type != y.flash_type || x.flash_kbytes != y.flash_kbytes ||
            x.erase_time != y.erase_time || x.faults.size() != y.faults.size())
            return false;
        for (int st = 0; st < modsim::kStageCount; ++st)
            if (x.answer_delay[st] != y.answer_delay[st] || x.cts_delay[st] != y.cts_delay[st])
                return false;
        for (size_t i = 0; i < x.faults.size(); ++i) {
            const modsim::Fault& f = x.faults[i];
            const modsim::Fault& g = y.faults[i];
            if (f.stage != g.stage || f.record != g.record || f.kind != g.kind ||
                f.answer != g.answer)
                return false;
        }
    }
    // Equal sizes must be settled first, since the loop below indexes both lists with one counter.
    if (a.esc.size() != b.esc.size()) return false;
    for (size_t i = 0; i < a.esc.size(); ++i) {
        const modsim::EscPress& e = a.esc[i];
        const modsim::EscPress& f = b.esc[i];
        if (e.at_time != f.at_time || e.time != f.time || e.stage != f.stage ||
            e.record != f.record)
            return false;
        for (int m = 0; m < modsim::kMaxModules; ++m)
            if (e.modules[m] != f.modules[m]) return false;
    }
    return true;
}

// The text's lines as the parser counts them.
std::vector<std::string> lines_of(const std::string& text) {
    // A line end closes a line and opens none: "a\n\nb\n" gives "a", "" and "b", and an empty text
    // gives no lines. A CR stays part of its line.
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Joins the first n lines, with n at most lines.size(). The last one also gets the line end, even
// if the text had none there; n of 0 gives an empty text.
std::string joined(const std::vector<std::string>& lines, size_t n, const char* end) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += lines[i] + end;
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    const std::string text = fuzz::as_text(data, size);
    const std::vector<std::string> lines = lines_of(text);
    modsim::Scenario scenario, other;
    std::string error, other_error;
    const bool ok = modsim::parse_scenario(text, &scenario, &error);

    if (!ok) {
        unsigned long line = 0;
        int used = 0;
        FUZZ_CHECK(sscanf(error.c_str(), "line %lu: %n", &line, &used) == 1 && used > 0 &&
                       error.size() > static_cast<size_t>(used),
                   "an error that names no line: \"%s\"", error.c_str());
        // Keeps both joined calls below within the vector; a line of 0 would make line - 1 wrap
        // round. It also means an empty text must read, as it has no line to blame.
        FUZZ_CHECK(line >= 1 && line <= lines.size(), "\"%s\" in a text of %zu lines",
                   error.c_str(), lines.size());
        FUZZ_CHECK(modsim::parse_scenario(joined(lines, line - 1, "\n"), &other, &other_error),
                   "\"%s\", but the lines before it fail with \"%s\"", error.c_str(),
                   other_error.c_str());
        FUZZ_CHECK(!modsim::parse_scenario(joined(lines, line, "\n"), &other, &other_error) &&
                       other_error == error,
                   "\"%s\", but the text up to that line gives \"%s\"", error.c_str(),
                   other_error.c_str());
        return 0;
    }

    check_allowed(scenario);
    // A line that already ended in CR LF gets a second CR here, which must not matter either. The
    // parse reuses other, as does the next one, so results left from an earlier call must not add
    // to the new ones.
    FUZZ_CHECK(modsim::parse_scenario(joined(lines, lines.size(), "\r\n"), &other, &other_error) &&
                   same(scenario, other),
               "CR LF line ends change the scenario (%s)", other_error.c_str());
    // The first line end closes a last line that had none; without it the remark would be glued to
    // that line instead of standing on its own.
    FUZZ_CHECK(modsim::parse_scenario(text + "\n# remark\n\n", &other, &other_error) &&
                   same(scenario, other),
               "a remark at the end changes the scenario (%s)", other_error.c_str());
    return 0;
}
