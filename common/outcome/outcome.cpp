#include "common/outcome/outcome.h"

#include "common/config/run_config.h"

OutcomeState outcome;

void reset_outcome_state() { outcome = OutcomeState{}; }

namespace {

bool in_run(int k) { return !module_failed(k); }

void changed() {
    if (outcome.Changed) outcome.Changed();
}

}  // namespace

// By RunStage; tests/dwl/test_run_stages.cpp checks them against the
// simulated modules' stage names.
constexpr const char* kRunStageNames[] = {
    "none",  "conf",   "downloader", "speed", "start",    "flash-type",
    "erase", "binary", "size-date",  "end",   "checksum", "eeprom",
};
static_assert(sizeof kRunStageNames / sizeof kRunStageNames[0] ==
                  static_cast<size_t>(RunStage::Eeprom) + 1,
              "one name per stage");

const char* run_stage_name(RunStage s) {
    size_t i = static_cast<size_t>(s);
    return i < sizeof kRunStageNames / sizeof kRunStageNames[0] ? kRunStageNames[i] : "none";
}

void EnterStage(RunStage s) {
    outcome.CurrentStage = s;
    outcome.CurrentRecord = 0;
    for (int k = 0; k < run_port_count(); ++k)
        if (in_run(k)) outcome.Module[k].Reached = s;
    changed();
}

void EnterRecord(s32 n) { outcome.CurrentRecord = n; }

void FailModule(int k, const char* text) {
    FailModuleAt(k, outcome.CurrentStage, outcome.CurrentRecord, text);
}

void FailModuleAt(int k, RunStage stage, s32 record, const char* text) {
    if (k < 0 || k >= kMaxPorts) return;
    run.IOError = static_cast<u16>(run.IOError | (1u << k));
    ModuleOutcome& m = outcome.Module[k];
    if (m.Failed) return;
    m.Failed = true;
    m.FailStage = stage;
    m.FailRecord = record;
    m.FailedByAbort = text == nullptr;
    m.FailText = text ? text : "no answer: the download was aborted";
    while (!m.FailText.empty() && (m.FailText.back() == '\n' || m.FailText.back() == ' '))
        m.FailText.pop_back();
    changed();
}

void NoteFileRead(JobFile file, long bytes, const std::string& sha256) {
    FileRead& f = outcome.Job.Files[static_cast<int>(file)];
    f.Read = true;
    f.Bytes = bytes;
    f.Sha256 = sha256;
    changed();
}

void KeepPortReport(const char* text, size_t n) { outcome.PortReports.append(text, n); }

void CountImageBytes(u32 n) {
    for (int k = 0; k < run_port_count(); ++k)
        if (in_run(k)) outcome.Module[k].ImageBytes += n;
}

void CountParameter() {
    for (int k = 0; k < run_port_count(); ++k)
        if (in_run(k)) ++outcome.Module[k].Parameters;
}
