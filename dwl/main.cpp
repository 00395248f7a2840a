// main of the downloader: the folder taken for the run, the command line,
// then the run.
#include <unistd.h>

#include <string>

#include "dwl/pc_dwl.h"
#include "dwl/run_outcome.h"
#include "platform/dosfile.h"
#include "platform/folder_lock.h"

namespace {

// The status of a run refused because another one holds the folder: no
// module of this run was served, whatever a script reads of the mask.
constexpr int kFolderBusyStatus = 255;

void refuse_busy_folder(const char* argv0) {
    std::string name = argv0 ? argv0 : "dwl";
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    char cwd[4096];
    const char* where = getcwd(cwd, sizeof cwd) ? cwd : ".";
    platform::dos_fprintf(platform::DosFile::standard_error(),
                          "%s: another run is using the folder %s (its dwl.trc and Exit.trc); "
                          "nothing was done: start this one when the other has ended.\n",
                          name.c_str(), where);
}

}  // namespace

int dwl_main(int argc, char** argv, const BeforeRun& before_run, std::string* refusal) {
    if (IsVersionRequest(argc, argv)) {
        PrintVersion(argv[0]);
        return 0;
    }
    // Before anything is deleted or written: "Exit.trc" is the folder's.
    platform::FolderLock folder;
    if (folder.acquire() == platform::FolderLock::Result::Busy) {
        refuse_busy_folder(argc > 0 ? argv[0] : nullptr);
        return kFolderBusyStatus;
    }
    NoteRunStart(argc, argv);
    MainLocals m;
    if (ReadCommandLine(argc, argv, m) == CmdLine::End) return 0;
    if (before_run) {
        std::string why = before_run();
        if (!why.empty()) {
            if (refusal) *refusal = why;
            return 0;
        }
    }
    return RunDownload(m);
}
