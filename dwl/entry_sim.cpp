// dwl-sim: the downloader on simulated modules. Its own options come first,
// as long options the downloader never uses; the rest of the command line
// is the downloader's own.
#include "dwl/pc_dwl.h"

int main(int argc, char** argv) { return dwl_main(argc, argv); }
