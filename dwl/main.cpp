// main of the downloader: the command line, then the run.
#include "dwl/pc_dwl.h"

int dwl_main(int argc, char** argv, const BeforeRun& before_run, std::string* refusal) {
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
