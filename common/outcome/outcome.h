// What became of each module in this run, kept for the end of the run
// (the summary on standard error, the report file): the stage it reached,
// its first failure with the message the screen showed, the FLASH it
// reported, and how much of the job it took; and whether the image was
// cut short. A module fails in one place only, FailModule, which sets its
// bit in run.IOError and keeps the reason.
#pragma once
#include <string>
#include <vector>

#include "platform/types.h"
#include "protocol/port_limit.h"
#include "protocol/stages.h"

// The host's stages, in the order a run goes through them: the host's rows
// of the one stage table, whose names the simulated modules' logs use too.
using RunStage = protocol::Stage;
const char* run_stage_name(RunStage s);

struct ModuleOutcome {
    RunStage Reached = RunStage::None;  // the last stage it took part in
    bool Failed = false;
    RunStage FailStage = RunStage::None;
    s32 FailRecord = 0;          // record or parameter number in FailStage; 0 none
    std::string FailText;        // the message as printed, without its line end
    bool FailedByAbort = false;  // dropped unanswered because Esc was pressed
    int FlashCode = -1;          // the FLASH type byte it sent; -1 none
    u32 ImageBytes = 0;          // image bytes it acknowledged
    u32 Parameters = 0;          // parameter messages it acknowledged
};

// A file of the job as the run read it, once: the bytes that were sent
// (or parsed) are exactly those counted and hashed.
struct FileRead {
    bool Read = false;
    long Bytes = 0;
    std::string Sha256;  // hexadecimal
};
enum class JobFile : u8 { Image, Downloader, RamProgram, ParameterFile, Count };

// The run's job, as the command line has set it.
struct RunJob {
    std::string Image, RamProgram, ParameterFile, Downloader;
    u32 Baud = 0;
    s32 StartTicks = 0;  // the tick count the elapsed time counts from
    FileRead Files[static_cast<int>(JobFile::Count)];
};

struct OutcomeState {
    std::vector<std::string> CommandLine;  // the program's arguments, its name first
    s32 StartedAt = 0;                     // calendar seconds
    s32 EndedAt = 0;                       // calendar seconds, once the run has ended
    bool JobKnown = false;                 // the command line was accepted: Job is set
    bool ReportStarted = false;            // the report under way replaced a regular file
    RunJob Job;

    RunStage CurrentStage = RunStage::None;
    s32 CurrentRecord = 0;
    ModuleOutcome Module[kMaxPorts];
    // The image transfer, once it has run to its end.
    bool ImageDone = false;
    u32 ImageLength = 0;    // bytes in the image file
    u32 ImageSent = 0;      // bytes sent from its start
    bool ImageCut = false;  // data beyond ImageSent that is not erased filler (0xFF)
    // Such data past the end of the FLASH the transfer was fixed for (its
    // last 4 bytes, left out by design, do not count): the modules lack it.
    bool ImagePastFlash = false;
    // The status the run ends with, once the normal end has set it; -1:
    // the mask's.
    int ExitStatus = -1;
    // What the ports reported on standard error (left out, warned about).
    std::string PortReports;
    // Called after each change of a stage, a failure or a file read, so
    // that the report kept ready for a fatal signal follows the run.
    void (*Changed)() = nullptr;
};
extern OutcomeState outcome;
void reset_outcome_state();

// A stage begins: every module still in the run has reached it.
void EnterStage(RunStage s);
// The record (or parameter) of the current stage that is being sent, from 1.
void EnterRecord(s32 n);
// Port k fails: its bit in run.IOError; the first failure keeps text (a
// printed message, line end dropped) with the current stage and record.
// No text: the port was dropped unanswered because Esc was pressed.
void FailModule(int k, const char* text);
// The same for a failure found later than its stage (at the end of the run).
void FailModuleAt(int k, RunStage stage, s32 record, const char* text);
// The current record was acknowledged by every module still in the run.
void CountImageBytes(u32 n);
void CountParameter();
// A file of the job was read: its length and digest, as read.
void NoteFileRead(JobFile file, long bytes, const std::string& sha256);
// A port report's text, as written on standard error.
void KeepPortReport(const char* text, size_t n);
