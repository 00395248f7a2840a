// main of the downloader: the folder taken for the run, the previous
// "Exit.trc" removed, the command line, the descriptors the run needs,
// then the run.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "dwl/pc_dwl.h"
#include "dwl/run_outcome.h"
#include "platform/dosfile.h"
#include "platform/folder_lock.h"
#include "platform/signal_report.h"
#include "platform/standard_descriptors.h"

namespace {

// Descriptors a run holds besides one per port: the standard three, the
// folder lock, the trace, the file being sent or read, the temporary file
// of Exit.trc or of the report, and a few the system uses meanwhile
// (a folder listed to resolve a name, the terminal).
constexpr int kRunDescriptorsBesidesPorts = 12;

std::string current_folder() {
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) ? cwd : ".";
}

// A run that did nothing because of where it was started; the status says
// so (kNothingDoneStatus) and standard error says why, in words of its own
// for each cause, as the status is the same.
int refuse_run(const std::string& text) {
    platform::dos_fprintf(platform::DosFile::standard_error(), "%s: %s\n", ProgramName().c_str(),
                          text.c_str());
    return kNothingDoneStatus;
}

int refuse_run_because(const std::string& why) { return refuse_run(why + "; nothing was done."); }

// The previous run's "Exit.trc" goes first: left in place, it would read
// as this run's result.
bool remove_previous_exit_file(std::string* why) {
    if (platform::dos_remove(kExitFileName) == 0 || errno == ENOENT) return true;
    *why = std::string("the previous ") + kExitFileName + " in " + current_folder() +
           " cannot be deleted (" + strerror(errno) +
           "), and would read as the result of this run";
    return false;
}

}  // namespace

int dwl_main(int argc, char** argv, const BeforeRun& before_run, std::string* refusal) {
    if (IsVersionRequest(argc, argv)) {
        PrintVersion(argv[0]);
        return 0;
    }
    platform::ignore_closed_readers();  // a closed pipe on a screen costs the screen only
    platform::raise_descriptor_limit();
    NoteRunStart(argc, argv);
    // Before anything is deleted or written: "Exit.trc" is the folder's.
    platform::FolderLock folder;
    switch (folder.acquire()) {
        case platform::FolderLock::Result::Held: break;
        case platform::FolderLock::Result::Busy:
            return refuse_run("another run is using the folder " + current_folder() +
                              " (its dwl.trc and Exit.trc); nothing was done: start this one when "
                              "the other has ended.");
        case platform::FolderLock::Result::Unavailable:
            return refuse_run_because("the folder " + current_folder() +
                                      " cannot be taken for this run: " + folder.why());
    }
    std::string why;
    {
        // The previous run's report and Exit.trc go together: no signal
        // leaves one of them to read as this run's result.
        platform::FatalSignalsHeld held;
        BeginRunReport();
        if (!remove_previous_exit_file(&why)) {
            CancelRunReport();
            return refuse_run_because(why);
        }
    }
    MainLocals m;
    if (ReadCommandLine(argc, argv, m) == CmdLine::End) {
        CancelRunReport();
        return 0;
    }
    const RunPorts ports{run.ComBase, run_port_count(), m.Binary_Name[0] || m.Parameter_Name[0]};
    if (!platform::reserve_descriptors(ports.count + kRunDescriptorsBesidesPorts, &why)) {
        CancelRunReport();
        return refuse_run_because(why);
    }
    if (before_run) {
        why = before_run(ports);
        if (!why.empty()) {
            CancelRunReport();
            if (refusal) *refusal = why;
            return 0;
        }
    }
    return RunDownload(m);
}
