#include "dwl/run_outcome.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <unistd.h>

#include "common/json_writer.h"
#include "common/outcome/outcome.h"
#include "eeprom/pc_eepro.h"
#include "platform/atomic_file.h"
#include "platform/bios_tick.h"
#include "platform/dosfile.h"
#include "platform/platform.h"
#include "platform/signal_report.h"
#include "protocol/flash_types.h"

#ifndef DWL_VERSION
#define DWL_VERSION "unknown"
#endif

namespace {

constexpr int kReportVersion = 2;

std::string hex_address(u16 base) {
    char buf[16];
    snprintf(buf, sizeof buf, "0x%X", base);
    return buf;
}

// The RAM program is tested first because it outranks the other names: a job with both a RAM
// program and an image is reported as "ram".
const char* job_kind() {
    const RunJob& j = outcome.Job;
    if (!j.RamProgram.empty()) return "ram";
    if (!j.Image.empty() && !j.ParameterFile.empty()) return "flash+parameters";
    if (!j.Image.empty()) return "flash";
    if (!j.ParameterFile.empty()) return "parameters";
    return "none";
}

// UTC, so 0 gives "1970-01-01T00:00:00Z". A time that cannot be converted or formatted gives an
// empty string.
std::string iso_time(s32 seconds) {
    time_t t = seconds;
    struct tm tmv;
    char buf[32];
    if (!gmtime_r(&t, &tmv) || !strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tmv)) return "";
    return buf;
}

// The same moment in the machine's local time, with its offset from UTC:
// "2026-12-24T10:12:40+01:00".
std::string iso_local_time(s32 seconds) {
    time_t t = seconds;
    struct tm tmv;
    char buf[40];
    if (!localtime_r(&t, &tmv) || !strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tmv)) return "";
    long offset = tmv.tm_gmtoff;
    char zone[40];
    long a = (offset < 0 ? -offset : offset) % (100 * 3600);
    snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', a / 3600, a / 60 % 60);
    return std::string(buf) + zone;
}

}  // namespace

// "image of N bytes cut at M: ...", or "" when the image went whole.
std::string ImageCutText() {
    if (!outcome.ImageDone || !outcome.ImageCut) return "";
    char buf[160];
    unsigned long n = outcome.ImageLength, m = outcome.ImageSent;
    // LastAddress is the FLASH limit the transfer was fixed for; 0 means no type was recognised,
    // which needs the other wording. In the first form the bytes sent are also the FLASH size,
    // hence m twice.
    if (xfer.LastAddress != 0)
        snprintf(buf, sizeof buf,
                 "image of %lu bytes cut at %lu: the FLASH of the first module "
                 "recognised takes %lu",
                 n, m, m);
    else
        snprintf(buf, sizeof buf,
                 "image of %lu bytes cut at %lu: no module's FLASH type was "
                 "recognised, so only the first record was sent",
                 n, m);
    return buf;
}

// k counts from 0 but is shown from 1: k = 1 on port 0x2F8 with no description starts "module 2
// (port 0x2F8, no device)". A record number of 0 is left out.
std::string FailedModuleText(int k) {
    const ModuleOutcome& o = outcome.Module[k];
    std::string where = run_stage_name(o.FailStage);
    if (o.FailRecord > 0) where += " record " + std::to_string(o.FailRecord);
    std::string device = platform::port_description(run.ComBase[k]);
    if (device.empty()) device = "no device";
    return "module " + std::to_string(k + 1) + " (port " + hex_address(run.ComBase[k]) + ", " +
           device + ") failed at " + where + ": " +
           (o.Failed && !o.FailText.empty() ? o.FailText : "no message");
}

// Must run after FailUnfinishedJob, which can still fail modules, and before the trace is closed.
void TraceFailedModules(DosFile* Trc) {
    for (int k = 0; k < run_port_count(); ++k)
        if (module_failed(k)) platform::dos_fprintf(Trc, "%s\n", FailedModuleText(k).c_str());
}

namespace {

void print_summary() {
    std::string name = ProgramName();
    std::string lines;
    for (int k = 0; k < run_port_count(); ++k)
        if (module_failed(k)) lines += name + ": " + FailedModuleText(k) + "\n";
    std::string cut = ImageCutText();
    if (!cut.empty()) lines += name + ": " + cut + "\n";
    // Leaves before finish_screen when there is nothing to say, so a run without messages keeps
    // its screen as it is.
    if (lines.empty() && outcome.PortReports.empty()) return;
    platform::finish_screen();  // below the screen, which has hidden what it said
    std::string text;
    if (!outcome.PortReports.empty())
        text = name + ": what the ports reported during the run:\n" + outcome.PortReports;
    // The port reports may lack a final newline; without this one the first failure line would be
    // glued to them.
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += lines;
    platform::DosFile* err = platform::DosFile::standard_error();
    err->write(text.c_str());
    err->flush();
}

void write_flash(JsonWriter& w, const ModuleOutcome& o) {
    if (o.FlashCode < 0) {
        w.null();
        return;
    }
    w.begin_object();
    w.key("code");
    w.number(o.FlashCode);
    const protocol::FlashType* type = protocol::flash_type(o.FlashCode);
    w.key("type");
    if (type)
        w.string(type->name);
    else
        w.null();
    w.key("size_kb");
    if (type)
        w.number(type->kbytes);
    else
        w.null();
    w.key("too_small");
    w.boolean(type && type->kbytes * 1024 < xfer.LastAddress);
    w.end_object();
}

// What a module still in the run is, for each way the report sees the run.
const char* unfinished_result(ReportEnd end) {
    switch (end) {
        case ReportEnd::Running: return "running";
        case ReportEnd::Normal: return "ok";
        case ReportEnd::Aborted: return "aborted";
        case ReportEnd::Killed: return "killed";
    }
    return "ok";
}

void write_module(JsonWriter& w, int k, ReportEnd end) {
    const ModuleOutcome& o = outcome.Module[k];
    bool failed = module_failed(k);
    w.begin_object();
    w.key("port");
    w.number(k + 1);
    w.key("address");
    w.string(hex_address(run.ComBase[k]));
    write_string_or_null(w, "device", platform::port_description(run.ComBase[k]));
    platform::IoBus::DeviceNames names = platform::port_device_names(run.ComBase[k]);
    write_string_or_null(w, "device_file", names.device);
    write_string_or_null(w, "by_path", names.by_path);
    w.key("flash");
    write_flash(w, o);
    w.key("stage_reached");
    w.string(run_stage_name(o.Reached));
    w.key("result");
    bool dropped_by_abort = failed && o.Failed && o.FailedByAbort;
    w.string(dropped_by_abort ? "aborted" : failed ? "failed" : unfinished_result(end));
    w.key("failure");
    if (failed) {
        w.begin_object();
        w.key("stage");
        w.string(run_stage_name(o.FailStage));
        w.key("record");
        if (o.FailRecord > 0)
            w.number(o.FailRecord);
        else
            w.null();
        w.key("message");
        w.string(o.Failed ? o.FailText : "");
        w.end_object();
    } else {
        w.null();
    }
    w.key("image_bytes");
    w.number(o.ImageBytes);
    w.key("image_cut");
    w.boolean(outcome.ImageCut && o.Reached >= RunStage::Binary);
    w.key("parameters_sent");
    w.number(o.Parameters);
    w.end_object();
}

void write_job(JsonWriter& w) {
    const RunJob& j = outcome.Job;
    w.begin_object();
    w.key("kind");
    w.string(job_kind());
    write_string_or_null(w, "image", j.Image);
    write_string_or_null(w, "ram_program", j.RamProgram);
    write_string_or_null(w, "parameter_file", j.ParameterFile);
    write_string_or_null(w, "downloader", j.Downloader);
    w.key("speed");
    w.number(j.Baud);
    w.key("modules");
    w.number(run.NumberCom);
    w.end_object();
}

// Each file of the job as the run read it: its length and SHA-256; null
// for a file the job has not or that was not read (yet).
void write_files(JsonWriter& w) {
    struct Row {
        const char* key;
        JobFile file;
    };
    static const Row kRows[] = {{"image", JobFile::Image},
                                {"downloader", JobFile::Downloader},
                                {"ram_program", JobFile::RamProgram},
                                {"parameter_file", JobFile::ParameterFile}};
    w.begin_object();
    for (const Row& row : kRows) {
        const FileRead& f = outcome.Job.Files[static_cast<int>(row.file)];
        w.key(row.key);
        if (!f.Read) {
            w.null();
            continue;
        }
        w.begin_object();
        w.key("bytes");
        w.number(f.Bytes);
        w.key("sha256");
        w.string(f.Sha256);
        w.end_object();
    }
    w.end_object();
}

void write_image(JsonWriter& w) {
    if (!outcome.ImageDone) {
        w.null();
        return;
    }
    w.begin_object();
    w.key("bytes");
    w.number(outcome.ImageLength);
    w.key("sent");
    w.number(outcome.ImageSent);
    w.key("cut");
    w.boolean(outcome.ImageCut);
    write_string_or_null(w, "message", ImageCutText());
    w.end_object();
}

// Splits the collected text into one string per line and skips empty lines: "a\n\nb" gives "a" and
// "b". A last line without a newline is kept.
void write_port_reports(JsonWriter& w) {
    w.begin_array();
    const std::string& all = outcome.PortReports;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        if (end > start) w.string(all.substr(start, end - start));
        start = end + 1;
    }
    w.end_array();
}

}  // namespace

// Keeps what follows the last slash: "/usr/bin/dwl" gives "dwl". "dwl" is also the fallback before
// NoteRunStart has stored the arguments.
std::string ProgramName() {
    if (outcome.CommandLine.empty()) return "dwl";
    const std::string& a = outcome.CommandLine.front();
    size_t slash = a.rfind('/');
    return slash == std::string::npos ? a : a.substr(slash + 1);
}

// Callers see only the low 8 bits: 0x100 would read as success and becomes 255, while 3 stays 3.
int ExitFileFailureStatus(int status) { return (status & 0xFF) == 0 ? kNothingDoneStatus : status; }

void NoteRunStart(int argc, char** argv) {
    outcome.CommandLine.clear();
    for (int i = 0; i < argc; ++i) outcome.CommandLine.push_back(argv[i] ? argv[i] : "");
    outcome.StartedAt = platform::calendar_time();
}

void NoteJob(const MainLocals& m) {
    RunJob& j = outcome.Job;
    j.Image = m.Binary_Name;
    j.RamProgram = m.Ram_Binary_Name;
    j.ParameterFile = m.Parameter_Name;
    // The downloader goes with a flash or parameter job; a RAM job has none.
    j.Downloader = m.Ram_Binary_Name[0] ? "" : m.Downloader_Path;
    j.Baud = m.speed >= 0 && m.speed < kSpeedCount ? com_speed[m.speed] : 0;
    j.StartTicks = m.StartTime;
    outcome.JobKnown = true;
    if (outcome.Changed) outcome.Changed();
}

std::string RunReportText(ReportEnd end, s32 elapsed_seconds) {
    const bool ended = end == ReportEnd::Normal || end == ReportEnd::Aborted;
    JsonWriter w;
    w.begin_object();
    w.key("report_version");
    w.number(kReportVersion);
    w.key("program");
    w.string(ProgramName());
    w.key("program_version");
    w.string(DWL_VERSION);
    write_string_or_null(w, "host", platform::host_name());
    const char* station = getenv("DWL_STATION");
    write_string_or_null(w, "station", station ? station : "");
    w.key("started");
    w.string(iso_time(outcome.StartedAt));
    w.key("started_local");
    w.string(iso_local_time(outcome.StartedAt));
    write_string_or_null(w, "ended", ended ? iso_time(outcome.EndedAt) : "");
    write_string_or_null(w, "ended_local", ended ? iso_local_time(outcome.EndedAt) : "");
    w.key("command_line");
    w.begin_array();
    for (const std::string& a : outcome.CommandLine) w.string(a);
    w.end_array();
    w.key("end");
    static const char* const kEndNames[] = {"running", "normal", "aborted", "killed"};
    w.string(kEndNames[static_cast<int>(end)]);
    w.key("signal");
    if (end == ReportEnd::Killed) {
        // The handler puts the signal's name in place of the mark.
        w.unescaped_string(platform::kSignalNameMark);
    } else {
        w.null();
    }
    // Under way or killed, the run has no result: no number reads as one.
    w.key("failure_mask");
    if (ended)
        w.number(run.IOError);
    else
        w.null();
    w.key("exit_status");
    if (ended)
        w.number(end == ReportEnd::Aborted
                     ? 0
                     : (outcome.ExitStatus >= 0 ? outcome.ExitStatus : run.IOError) & 0xFF);
    else
        w.null();
    w.key("elapsed_seconds");
    if (ended)
        w.number(elapsed_seconds);
    else
        w.null();
    w.key("job");
    if (outcome.JobKnown)
        write_job(w);
    else
        w.null();
    w.key("files");
    write_files(w);
    w.key("image");
    write_image(w);
    w.key("parameters");
    if (outcome.Job.ParameterFile.empty()) {
        w.null();
    } else {
        w.begin_object();
        w.key("warnings");
        w.number(e2p.nNbWarning);
        w.key("errors");
        w.number(e2p.nNbError);
        w.end_object();
    }
    w.key("port_reports");
    write_port_reports(w);
    w.key("modules");
    w.begin_array();
    if (outcome.JobKnown)
        for (int k = 0; k < run_port_count(); ++k) write_module(w, k, end);
    w.end_array();
    w.end_object();
    return w.text();
}

namespace {

void say_report_unwritten(const char* path, const std::string& error) {
    platform::dos_fprintf(platform::DosFile::standard_error(),
                          "%s: the report %s cannot be written: %s\n", ProgramName().c_str(), path,
                          error.c_str());
}

// The report a fatal signal writes, as the run stands now.
void keep_killed_report() { platform::keep_signal_report_text(RunReportText(ReportEnd::Killed, 0)); }

// The report path, when DWL_REPORT names one.
const char* report_path() {
    const char* path = getenv("DWL_REPORT");
    return path && path[0] ? path : nullptr;
}

void write_report_file(ReportEnd end, s32 elapsed_seconds) {
    const char* path = report_path();
    if (!path) return;
    // Whole before a signal may end the program; none writes after this one.
    platform::FatalSignalsHeld held;
    platform::disarm_signal_report();
    outcome.Changed = nullptr;
    outcome.EndedAt = platform::calendar_time();
    std::string error;
    if (!platform::write_named_file(path, RunReportText(end, elapsed_seconds), &error))
        say_report_unwritten(path, error);
}

}  // namespace

void BeginRunReport() {
    outcome.ReportStarted = false;
    const char* path = report_path();
    if (!path) return;
    bool replaced = platform::arm_signal_report(path);
    keep_killed_report();
    outcome.Changed = &keep_killed_report;
    if (!replaced) return;  // a stream gets one report, at the end
    std::string error;
    if (platform::write_named_file(path, RunReportText(ReportEnd::Running, 0), &error))
        outcome.ReportStarted = true;
    else if (access(path, F_OK) == 0)
        // Where there is none, the end of the run says that it cannot be written.
        platform::dos_fprintf(platform::DosFile::standard_error(),
                              "%s: the report %s cannot be replaced at the start of the run (%s): "
                              "until the run ends it is a previous run's\n",
                              ProgramName().c_str(), path, error.c_str());
}

void CancelRunReport() {
    platform::FatalSignalsHeld held;
    platform::disarm_signal_report();
    outcome.Changed = nullptr;
    const char* path = report_path();
    if (!path || !outcome.ReportStarted) return;
    outcome.ReportStarted = false;
    platform::NamedFileTarget target = platform::named_file_target(path);
    if (target.kind == platform::NamedFileTarget::Kind::Replace) unlink(target.path.c_str());
}

void NoteTrace(DosFile* Trc) {
    platform::keep_signal_trace(Trc ? Trc->descriptor() : -1,
                                std::string("Ended by ") + platform::kSignalNameMark +
                                    " before the end of the download: no Exit.trc.\n");
}

void ReportNormalEnd(s32 elapsed_seconds) {
    print_summary();
    write_report_file(ReportEnd::Normal, elapsed_seconds);
}

void ReportAbortEnd() {
    write_report_file(ReportEnd::Aborted,
                      (platform::bios_ticks() - outcome.Job.StartTicks) / kTicksPerSecond);
}
