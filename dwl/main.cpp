// main of the downloader: the command line, then the run.
#include "dwl/pc_dwl.h"

int dwl_main(int argc, char** argv, void (*before_run)()) {
    MainLocals m;
    if (ReadCommandLine(argc, argv, m) == CmdLine::End) return 0;
    if (before_run) before_run();
    return RunDownload(m);
}
