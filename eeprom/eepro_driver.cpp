// The parameter programming run: the parameter file read parameter by
// parameter in the current format, with the older format tried wherever
// the current reader refuses the text, then the end-of-download byte and
// the verdict on the screen.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/config/line_reader.h"
#include "common/config/run_config.h"
#include "common/outcome/outcome.h"
#include "eeprom/pc_eepro.h"
#include "platform/platform.h"

namespace {

const char kEndOfDownload[] = "END OF EEPROM DOWNLOAD";

void print_verdict(Bool bError) {
    platform::gotoxy(1, 21);
    if (!bError) {
        if (e2p.nNbWarning == 0) {
            platform::cprintf("E2PROM download is OK\n");
            return;
        }
        if (e2p.nNbWarning == 1)
            platform::cprintf("E2PROM download is OK but with a warning\n");
        else
            platform::cprintf("E2PROM download is OK but with %d warnings\n", e2p.nNbWarning);
    } else if (e2p.nNbError == 1) {
        platform::cprintf("An Error is occured during the E2PROM download\n");
    } else {
        platform::cprintf("%d Errors are occured during the E2PROM download\n", e2p.nNbError);
    }
    platform::cprintf("Please consult the dwl.trc file\n");
}

// The parameter file read once, whole, then parsed from that copy in text
// mode: what the report's digest names is exactly what was parsed, and a
// file changed during the run cannot mix two versions. nullptr, with the
// reason in e2p.Unfinished, when it cannot be read.
DosFile* take_parameter_file() {
    platform::FileSnapshot file;
    std::string why;
    switch (platform::dos_snapshot(run.E2pFileName, SIZE_MAX, &file)) {
        case platform::SnapshotResult::Taken: {
            NoteFileRead(JobFile::ParameterFile, file.length, file.sha256);
            DosFile* f = DosFile::from_memory(std::move(file.head), true);
            if (f) return f;
            why = "cannot be read: " + platform::dos_open_error_text(errno);
            break;
        }
        case platform::SnapshotResult::CannotOpen:
            why = "cannot be read: " + platform::dos_open_error_text(errno);
            break;
        case platform::SnapshotResult::ReadError: why = "could not be read to its end"; break;
        case platform::SnapshotResult::Changed: why = "kept changing while it was read"; break;
        case platform::SnapshotResult::NoMemory:
            why = "cannot be read: not enough memory to hold it";
            break;
    }
    e2p.Unfinished = std::string("the parameter file ") + run.E2pFileName + " " + why;
    return nullptr;
}

}  // namespace

void GetE2promParam(DosFile* OutFileLog) {
    EnterStage(RunStage::Eeprom);
    if (OutFileLog) e2p.pErrorFile = OutFileLog;
    DosFile* pFileToAnalyse = take_parameter_file();
    if (!pFileToAnalyse) {
        pc_DisplayError("ERROR : Opening File : %s\n", run.E2pFileName);
        return;
    }

    Bool bError = 0;
    u8 bEndOfFile = 0;
    const u32 size = static_cast<u32>(pFileToAnalyse->length());
    while (!bEndOfFile) {
        const long lPosition = pFileToAnalyse->tell();
        // The file's bytes read so far; what a parameter costs on the line varies.
        platform::report_progress({"Parameters", static_cast<u32>(lPosition), size,
                                   outcome.Job.Baud, 0, 0, platform::ProgressKind::Sending,
                                   modules_in_run()});
        if (pc_analyseParamFile(pFileToAnalyse, OutFileLog, &bEndOfFile)) continue;

        // The same text again, in the older format.
        pFileToAnalyse->seek(lPosition);
        if (!fscanUncomment(pFileToAnalyse, e2p.MsgString, 1)) break;
        pc_DisplayWarning(
            "WARNING: The parameter %s isn't in new format search information in old format.\n",
            e2p.MsgString);
        if (!pc_ActionE2prom(e2p.MsgString, pFileToAnalyse)) {
            bError = 1;
            pc_DisplayError("ERROR : Analyse old format. Stop download Eeprom\n");
            break;
        }
        // The current reader may have met the end of the file while the
        // older one stopped short of it: what follows must still be read.
        bEndOfFile = 0;
    }

    platform::report_progress({"Parameters", size, size, outcome.Job.Baud, 0, 0,
                               platform::ProgressKind::Sending, modules_in_run()});
    if (bError)
        e2p.Unfinished = "the parameter download stopped after " + std::to_string(e2p.nNbError) +
                         (e2p.nNbError == 1 ? " error" : " errors") +
                         " (ERROR : Analyse old format. Stop download Eeprom)";

    strcpy(e2p.MsgString, kEndOfDownload);
    pc_ActionE2prom(e2p.MsgString, pFileToAnalyse);
    platform::dos_fclose(pFileToAnalyse);
    print_verdict(bError);
}
