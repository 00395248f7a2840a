#include "dwl/outcome/outcome.h"

#include "dwl/config/run_config.h"

OutcomeState outcome;

// Leaves run.IOError alone; reset_run_config clears that.
void reset_outcome_state() { outcome = OutcomeState{}; }

namespace {

bool in_run(int k) { return !module_failed(k); }

}  // namespace

const char* run_stage_name(RunStage s) {
    switch (s) {
        case RunStage::None: return "none";
        case RunStage::Conf: return "conf";
        case RunStage::Downloader: return "downloader";
        case RunStage::Speed: return "speed";
        case RunStage::Start: return "start";
        case RunStage::FlashType: return "flash-type";
        case RunStage::Erase: return "erase";
        case RunStage::Binary: return "binary";
        case RunStage::SizeDate: return "size-date";
        case RunStage::End: return "end";
        case RunStage::Checksum: return "checksum";
        case RunStage::Eeprom: return "eeprom";
    }
    return "none";
}

void EnterStage(RunStage s) {
    outcome.CurrentStage = s;
    // Otherwise a failure before the new stage's first record would carry the old stage's number.
    outcome.CurrentRecord = 0;
    for (int k = 0; k < run_port_count(); ++k)
        if (in_run(k)) outcome.Module[k].Reached = s;
}

void EnterRecord(s32 n) { outcome.CurrentRecord = n; }

void FailModule(int k, const char* text) {
    if (k < 0 || k >= kMaxPorts) return;
    run.IOError = static_cast<u16>(run.IOError | (1u << k));
    ModuleOutcome& m = outcome.Module[k];
    if (m.Failed) return;
    m.Failed = true;
    m.FailStage = outcome.CurrentStage;
    m.FailRecord = outcome.CurrentRecord;
    m.FailedByAbort = text == nullptr;
    m.FailText = text ? text : "no answer: the download was aborted";
    while (!m.FailText.empty() && (m.FailText.back() == '\n' || m.FailText.back() == ' '))
        m.FailText.pop_back();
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
