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

// A stage of the host's, by its name in the stage table; "none" for any other.
const char* run_stage_name(RunStage s) {
    const protocol::StageInfo& row = protocol::stage_info(s);
    return row.host ? row.name : "none";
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
