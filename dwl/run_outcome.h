// The end of a run for people and for scripts. At the normal end, once the
// screen is done: one line per failed module on standard error with its
// reason, the ports' reports of the start of the run repeated above them,
// and a line when the image was cut short. At the normal end and at an
// abort: the report file named by DWL_REPORT (docs/report.md).
#pragma once
#include "dwl/pc_dwl.h"

// The file a run's mask is left in for scripts, at its normal end only.
inline constexpr char kExitFileName[] = "Exit.trc";
// The status of a run that did nothing because of where it was started:
// another run holds the folder, the previous Exit.trc cannot be deleted,
// too few file descriptors. Standard error says which.
inline constexpr int kNothingDoneStatus = 255;
// The status when Exit.trc cannot be written: the mask's, unless that
// reads as success to the caller (its low 8 bits all 0).
int ExitFileFailureStatus(int status);

// Before the command line is read: the arguments and the start time.
void NoteRunStart(int argc, char** argv);
// The program's name as it was called, for its messages ("dwl").
std::string ProgramName();
// Once the command line is accepted: the job.
void NoteJob(const MainLocals& m);
// The normal end, after "Exit.trc", with the elapsed time the screen showed.
void ReportNormalEnd(s32 elapsed_seconds);
// The abort end (the abort test).
void ReportAbortEnd();

// The report file from the start of the run: once the folder is taken and
// before anything in it changes, a report that says the run is under way
// replaces the previous one (a regular file only), and a report of a
// killed run is kept ready for a fatal signal until the run writes its
// own end. The fatal signals are held meanwhile (the caller's
// platform::FatalSignalsHeld), so that no signal comes between.
void BeginRunReport();
// The run ended before its job began (the command line refused or only
// asking for help, ports or descriptors refused): the report under way is
// removed, as nothing ran, and no signal writes one any more.
void CancelRunReport();
// Where a fatal signal's line goes: the trace, or nothing (nullptr).
void NoteTrace(DosFile* Trc);

// At the normal end, before the mask is written: a job that was not done
// fails the modules still in the run. A flash job whose image holds data
// past the FLASH the transfer was fixed for; a parameter job whose file
// could not be read or whose download stopped.
void FailUnfinishedJob(const MainLocals& m);
// "module K (port, device) failed at STAGE: reason", as standard error and
// the trace say it.
std::string FailedModuleText(int k);
// One line per failed module in the trace, before "Exit Code".
void TraceFailedModules(DosFile* Trc);
// "image of N bytes cut at M: ...", or "" when the image went whole.
std::string ImageCutText();

// How the report sees the run: under way, ended, or ended by a signal.
enum class ReportEnd { Running, Normal, Aborted, Killed };
// The report file's text (JSON), for the state the run is in. A killed
// report holds platform::kSignalNameMark where the signal's name goes.
std::string RunReportText(ReportEnd end, s32 elapsed_seconds);
