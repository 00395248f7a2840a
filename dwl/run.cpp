// The download run, after the command line: keyboard handler, trace log,
// configuration report, the stages of the job with the abort test after
// each, the reset wait, the elapsed time and the exit status.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/outcome/outcome.h"
#include "dwl/abort_notice.h"
#include "dwl/pc_dwl.h"
#include "dwl/run_outcome.h"
#include "dwl/stage_common.h"
#include "eeprom/pc_eepro.h"
#include "platform/bios_tick.h"
#include "platform/atomic_file.h"
#include "platform/file_access.h"
#include "platform/platform.h"
#include "protocol/records.h"
#include "protocol/start_record.h"
#include "uart/abort_key/pc_kbhdl.h"
#include "uart/pc_uart.h"

namespace {

const char kTraceFileName[] = "dwl.trc";
const char kSeparator[] = "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=\n";

// Closes the trace. The parameter reports may still hold it as their error
// stream; a later report then goes to standard error, not to a closed file.
void close_trace(DosFile*& Trc) {
    NoteTrace(nullptr);
    if (Trc && e2p.pErrorFile == Trc) e2p.pErrorFile = nullptr;
    platform::dos_fclose(Trc);
    Trc = nullptr;
}

// The abort test after a stage: Esc or Ctrl-C ends the run at once.
bool aborted(DosFile*& Trc) {
    if (EscPressed == 0) return false;
    Install_Old_KBD_HDL();
    close_trace(Trc);  // the trace keeps what was written so far
    ReportAbortEnd();
    TellAbortEnd();
    return true;
}

// Step 4: the trace cannot be written. The screen gives the downloader's
// warning, which blames a read-only folder; standard error gives the real
// reason (the file, its owner and mode, the error), as a folder shared by
// several users may be writable while another user's dwl.trc is not. The
// operator confirms with a key; nobody can press one when the keyboard is
// not interactive (a script), and Esc or Ctrl-C, which set the abort flag,
// end the wait too.
void warn_no_trace(int error) {
    platform::dos_fprintf(platform::DosFile::standard_error(), "%s: this run keeps no trace: %s\n",
                          ProgramName().c_str(),
                          platform::write_problem(kTraceFileName, error).c_str());
    platform::cprintf(
        "WARNING : NO DWL.TRC FILE WILL BE CREATED BECAUSE THE DIRECTORY IS READ ONLY !\n\n");
    platform::cprintf("PLEASE ANY KEY TO DOWNLOAD...\n");
    if (!platform::keyboard_interactive()) return;
    while (!platform::kbhit() && EscPressed == 0) platform::await_key(&EscPressed);
}

const char* job_file_name(const MainLocals& m) {
    if (m.Binary_Name[0]) return m.Binary_Name;
    if (m.Ram_Binary_Name[0]) return m.Ram_Binary_Name;
    return m.Parameter_Name;
}

// Screen rows 1 to 9 and the erase lines, with trace lines 1 to 8.
void report_configuration(const MainLocals& m, DosFile* Trc) {
    platform::cprintf("VELDRANE ROM DOWNLOADER V1A19 (Kernel 3.x, 4, 5., Zenka 1.1 et 1.2)\n");
    platform::cprintf("Press Esc or Ctrl-C to abort the download.\n");
    platform::cprintf("\n");

    s32 Time = platform::calendar_time();
    platform::dos_fprintf(Trc, "%s", kSeparator);
    platform::dos_fprintf(Trc, "        Download from %s\n", platform::ctime_text(Time).c_str());
    platform::dos_fprintf(Trc, "%s", kSeparator);

    const char* name = job_file_name(m);
    platform::dos_fprintf(Trc, "File : %s\n", name);
    platform::cprintf("File        = %s\n", name);

    platform::cprintf("Serials     = %1d\n", run.NumberCom);
    platform::cprintf("Speed       = %lu\n", static_cast<unsigned long>(com_speed[m.speed]));

    const char* width = run.MemoryCnf >= 0x20 ? "\n16 bits downloader\n" : "\n8 bits downloader\n";
    platform::dos_fprintf(Trc, "%s", width);
    platform::cprintf("%s", width);

    unsigned long locate = run.LocateAddress;
    platform::dos_fprintf(Trc, "Locate Address=0x%lX\n", locate);
    platform::cprintf("Locate Address=0x%lX\n", locate);

    if (run.EraseAll) {
        platform::dos_fprintf(Trc, "Erase the whole flash\n");
        platform::cprintf("Erase the whole flash\n");
    }
    if (run.EraseObj) {
        platform::dos_fprintf(Trc, "Erase flash and keep E2P parameters\n");
        platform::cprintf("Erase flash and keep E2P parameters\n");
    }
}

u32 global_checksum() { return protocol::checksum_value(xfer.GlobChkSum); }

// The stages after the downloader of a flash or parameter job. False when
// the run was aborted.
bool run_flash_job_stages(const MainLocals& m, DosFile*& Trc) {
    s8 speed = static_cast<s8>(m.speed);
    if (m.Binary_Name[0] || m.Parameter_Name[0]) {
        Send_Speed(speed);
        if (aborted(Trc)) return false;
        s8 Config = static_cast<s8>((m.Binary_Name[0] ? protocol::kStartImage : 0) |
                                    (m.Parameter_Name[0] ? protocol::kStartParameters : 0) |
                                    (m.Check_Checksum ? protocol::kStartCheckChecksum : 0));
        Send_Start(speed, Config);
        if (aborted(Trc)) return false;
    }
    if (!m.Binary_Name[0]) return true;

    platform::gotoxy(35, 13);
    platform::cprintf(" \n\nWait flash erasure.         \n");
    ReportErasing();
    Rec_Type_Flash();
    if (aborted(Trc)) return false;
    Send_Binary(m.Binary_Name, xfer.LastAddress);
    if (aborted(Trc)) return false;
    Send_Size_Date(m.Binary_Name, Trc);
    if (aborted(Trc)) return false;
    Send_End();
    if (aborted(Trc)) return false;

    unsigned long checksum = global_checksum();
    platform::cprintf("\n\nChecksum : %8lX.", checksum);
    platform::dos_fprintf(Trc, "Last address : %8lX\n", static_cast<unsigned long>(xfer.Address));
    platform::dos_fprintf(Trc, "Checksum     : %8lX.\n", checksum);
    Send_Checksum(run.NumberCom);
    return !aborted(Trc);
}

// The parameter programming; no abort test follows it.
void run_parameter_job_stage(const MainLocals& m, DosFile* Trc) {
    if (m.Parameter_Name[0]) {
        // A CTS change before every byte of the parameter messages.
        CTS_Check(protocol::kParameterPacedBytes);
        size_t n = strnlen(m.Parameter_Name, sizeof m.Parameter_Name);
        if (n > sizeof run.E2pFileName - 1) n = sizeof run.E2pFileName - 1;
        memcpy(run.E2pFileName, m.Parameter_Name, n);
        run.E2pFileName[n] = 0;
        GetE2promParam(Trc);
    } else if (m.Warning_Parameter == 1) {
        platform::cprintf("Warning: No parameter file found! \n");
    }
}

// "Exit.trc" whole or not at all: a script may read it the moment it
// appears. A failure is said on standard error; false then.
bool write_exit_file() {
    char mask[8];
    snprintf(mask, sizeof mask, "%x", run.IOError);
    std::string error;
    if (platform::write_file_atomically(kExitFileName, mask, &error)) return true;
    platform::dos_fprintf(platform::DosFile::standard_error(),
                          "%s: %s cannot be written (%s): the mask of this run, %s, is only in "
                          "dwl.trc and the exit status\n",
                          ProgramName().c_str(), kExitFileName, error.c_str(), mask);
    return false;
}

}  // namespace

void Wait(double Secondes) {
    s32 start = platform::calendar_time();
    // The loop ends at the first second at least Secondes after the start.
    s32 until = start + static_cast<s32>(std::ceil(Secondes));
    while (static_cast<double>(platform::calendar_time() - start) < Secondes)
        platform::await_calendar(until);
}

int RunDownload(MainLocals& m) {
    NoteJob(m);
    Install_New_KBD_HDL();
    DosFile* Trc = platform::dos_fopen(kTraceFileName, "at");
    const int trace_error = errno;
    if (Trc) Trc->flush_each_line();  // a run that is killed keeps every line
    NoteTrace(Trc);
    platform::clrscr();
    if (!Trc) warn_no_trace(trace_error);
    platform::clrscr();

    report_configuration(m, Trc);

    s8 speed = static_cast<s8>(m.speed);
    if (run.NumberCom != 0) {
        for (int i = 0; i < run.NumberCom; ++i)
            platform::dos_fprintf(Trc, "Com %i %x\n", i + 1, run.ComBase[i]);
        Send_Conf(speed);
        if (aborted(Trc)) return 0;
        if (m.Ram_Binary_Name[0]) {
            platform::cprintf("\n\nRAM binary Program Download\n");
            Send_Downloader(speed, m.Ram_Binary_Name);
        } else {
            platform::cprintf("\n\nFlash Programmer Download\n");
            Send_Downloader(speed, m.Downloader_Path);
        }
        if (aborted(Trc)) return 0;
    }

    xfer.LastAddress = static_cast<u32>(Analyse_Symbol_File(Trc));

    if (run.NumberCom != 0) {
        if (!run_flash_job_stages(m, Trc)) return 0;
        run_parameter_job_stage(m, Trc);
    }

    if (run.Reset) Wait(run.InitLock ? 7.0 : 5.0);

    s32 elapsed = (platform::bios_ticks() - m.StartTime) / kTicksPerSecond;
    platform::cprintf("\nEnd of download : %i secondes.\n", elapsed);
    Install_Old_KBD_HDL();

    FailUnfinishedJob(m);
    TraceFailedModules(Trc);
    platform::dos_fprintf(Trc, "Exit Code: %x\n", run.IOError);
    close_trace(Trc);
    int status = run.IOError;
    if (!write_exit_file()) status = ExitFileFailureStatus(status);
    outcome.ExitStatus = status;
    ReportNormalEnd(elapsed);
    return status;
}
