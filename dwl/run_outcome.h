// The end of a run for people and for scripts. At the normal end, once the
// screen is done: one line per failed module on standard error with its
// reason, the ports' reports of the start of the run repeated above them,
// and a line when the image was cut short. At the normal end and at an
// abort: the report file named by DWL_REPORT (docs/report.md).
#pragma once
#include "dwl/pc_dwl.h"

// Before the command line is read: the arguments and the start time.
void NoteRunStart(int argc, char** argv);
// Once the command line is accepted: the job.
void NoteJob(const MainLocals& m);
// The normal end, after "Exit.trc", with the elapsed time the screen showed.
void ReportNormalEnd(s32 elapsed_seconds);
// The abort end (the abort test).
void ReportAbortEnd();

// The report file's text (JSON), for the state the run is in.
std::string RunReportText(bool aborted, s32 elapsed_seconds);
