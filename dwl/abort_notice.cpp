#include "dwl/abort_notice.h"

#include "dwl/outcome/outcome.h"
#include "dwl/run_outcome.h"
#include "platform/dosfile.h"
#include "platform/platform.h"

std::string AbortEndText() {
    std::string where = run_stage_name(outcome.CurrentStage);
    if (outcome.CurrentRecord > 0) where += ", record " + std::to_string(outcome.CurrentRecord);
    return "the run was aborted by the operator (Esc or Ctrl-C) at stage " + where +
           ": nothing more was sent, no " + kExitFileName + " was written, exit status 0";
}

void TellAbortEnd() {
    platform::Progress p;
    p.stage = run_stage_name(outcome.CurrentStage);
    p.kind = platform::ProgressKind::Aborted;
    platform::report_progress(p);
    platform::finish_screen();  // the text goes below the screen's
    std::string text = ProgramName() + ": " + AbortEndText() + "\n";
    platform::DosFile* err = platform::DosFile::standard_error();
    err->write(text.c_str());
    err->flush();
}
