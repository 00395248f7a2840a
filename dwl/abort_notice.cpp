#include "dwl/abort_notice.h"

#include "common/outcome/outcome.h"
#include "dwl/run_outcome.h"
#include "platform/dosfile.h"
#include "platform/platform.h"

namespace {

// "binary, record 3": the stage the run was in, and its record if one was
// being sent.
std::string abort_place() {
    std::string where = run_stage_name(outcome.CurrentStage);
    if (outcome.CurrentRecord > 0) where += ", record " + std::to_string(outcome.CurrentRecord);
    return where;
}

}  // namespace

std::string AbortEndText() {
    return "the run was aborted by the operator (Esc or Ctrl-C) at stage " + abort_place() +
           ": nothing more was sent, no " + kExitFileName + " was written, exit status 0";
}

void TellAbortEnd() {
    std::string where = abort_place();
    platform::Progress p;
    p.stage = where.c_str();
    p.kind = platform::ProgressKind::Aborted;
    platform::report_progress(p);
    platform::finish_screen();  // the text goes below the screen's
    std::string text = ProgramName() + ": " + AbortEndText() + "\n";
    platform::DosFile* err = platform::DosFile::standard_error();
    err->write(text.c_str());
    err->flush();
}
