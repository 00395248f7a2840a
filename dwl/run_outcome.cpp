/*
 * Turns the shared run state (outcome, run, xfer, e2p) into messages for the operator and a JSON
 * report for scripts. NoteRunStart and NoteJob must come first, since the program name, the job
 * and the abort's elapsed time rest on what they store. At the end ReportNormalEnd prints the
 * summary and writes the report, while ReportAbortEnd writes the report alone. The write_ helpers
 * share one JsonWriter: the caller sets the key, then the helper adds a single value, null
 * included.
 */
#include "dwl/run_outcome.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "dwl/flash_types.h"
#include "dwl/json_writer.h"
#include "dwl/outcome/outcome.h"
#include "eeprom/pc_eepro.h"
#include "platform/atomic_file.h"
#include "platform/bios_tick.h"
#include "platform/dosfile.h"
#include "platform/platform.h"

#ifndef DWL_VERSION
#define DWL_VERSION "unknown"
#endif

namespace {

constexpr int kReportVersion = 1;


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
    // A negative code means no FLASH code is held for this module, so the whole entry is null. A
    // code without a known type still keeps its number, with type and size null.
    if (o.FlashCode < 0) {
        w.null();
        return;
    }
    w.begin_object();
    w.key("code");
    w.number(o.FlashCode);
    const FlashType* type = flash_type(o.FlashCode);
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
    // Compares bytes with bytes: a 512 KB type holds 524288, too small for a LastAddress of
    // 1048576. With LastAddress 0 this is false.
    w.boolean(type && type->kbytes * 1024 < xfer.LastAddress);
    w.end_object();
}

void write_module(JsonWriter& w, int k, bool aborted) {
    const ModuleOutcome& o = outcome.Module[k];
    bool failed = module_failed(k);
    w.begin_object();
    w.key("port");
    w.number(k + 1);
    w.key("address");
    w.string(hex_address(run.ComBase[k]));
    std::string device = platform::port_description(run.ComBase[k]);
    w.key("device");
    if (device.empty())
        w.null();
    else
        w.string(device);
    w.key("flash");
    write_flash(w, o);
    w.key("stage_reached");
    w.string(run_stage_name(o.Reached));
    w.key("result");
    // A failure caused by the abort counts as "aborted", and so does a module that had not failed
    // when the run was aborted. One that failed earlier for its own reason stays "failed".
    bool dropped_by_abort = failed && o.Failed && o.FailedByAbort;
    w.string(dropped_by_abort || (!failed && aborted) ? "aborted" : failed ? "failed" : "ok");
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
    // The cut concerns only modules that got as far as the image stage; the test relies on the
    // order of the RunStage values.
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
    w.key("message");
    std::string cut = ImageCutText();
    if (cut.empty())
        w.null();
    else
        w.string(cut);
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

// Copies the job into outcome because the abort end has no access to MainLocals. An index outside
// the speed table gives a baud of 0 rather than a read past its end.
void NoteJob(const MainLocals& m) {
    RunJob& j = outcome.Job;
    j.Image = m.Binary_Name;
    j.RamProgram = m.Ram_Binary_Name;
    j.ParameterFile = m.Parameter_Name;
    // The downloader goes with a flash or parameter job; a RAM job has none.
    j.Downloader = m.Ram_Binary_Name[0] ? "" : m.Downloader_Path;
    j.Baud = m.speed >= 0 && m.speed < kSpeedCount ? com_speed[m.speed] : 0;
    j.StartTicks = m.StartTime;
}

std::string RunReportText(bool aborted, s32 elapsed_seconds) {
    JsonWriter w;
    w.begin_object();
    w.key("report_version");
    w.number(kReportVersion);
    w.key("program");
    w.string(ProgramName());
    w.key("program_version");
    w.string(DWL_VERSION);
    w.key("started");
    w.string(iso_time(outcome.StartedAt));
    w.key("command_line");
    w.begin_array();
    for (const std::string& a : outcome.CommandLine) w.string(a);
    w.end_array();
    w.key("end");
    w.string(aborted ? "aborted" : "normal");
    w.key("failure_mask");
    w.number(run.IOError);
    w.key("exit_status");
    // An abort exits with 0. Otherwise the status set by RunDownload is used, or the mask while
    // none is set, cut to 8 bits; failure_mask above keeps the full value.
    w.number(aborted ? 0 : (outcome.ExitStatus >= 0 ? outcome.ExitStatus : run.IOError) & 0xFF);
    w.key("elapsed_seconds");
    w.number(elapsed_seconds);
    w.key("job");
    write_job(w);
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
    for (int k = 0; k < run_port_count(); ++k) write_module(w, k, aborted);
    w.end_array();
    w.end_object();
    return w.text();
}

namespace {

// An unset or empty DWL_REPORT means no report. A write failure is only told on standard error and
// leaves the exit status alone.
void write_report_file(bool aborted, s32 elapsed_seconds) {
    const char* path = getenv("DWL_REPORT");
    if (!path || !path[0]) return;
    std::string error;
    if (!platform::write_named_file(path, RunReportText(aborted, elapsed_seconds), &error))
        platform::dos_fprintf(platform::DosFile::standard_error(),
                              "%s: the report %s cannot be written: %s\n", ProgramName().c_str(),
                              path, error.c_str());
}

}  // namespace

void ReportNormalEnd(s32 elapsed_seconds) {
    print_summary();
    write_report_file(false, elapsed_seconds);
}

void ReportAbortEnd() {
    // The abort end is given no elapsed time, so it is worked out from the start ticks NoteJob
    // stored.
    write_report_file(true, (platform::bios_ticks() - outcome.Job.StartTicks) / kTicksPerSecond);
}
