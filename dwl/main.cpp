// main of the downloader: the command line, then the run.
#include "dwl/pc_dwl.h"

int dwl_main(int argc, char** argv, void (*before_run)()) {
    (void)argc;
    (void)argv;
    (void)before_run;
    return 0;  // placeholder until the command line lands
}
