// dwl: the downloader on the machine's real serial ports.
#include "dwl/pc_dwl.h"
#include "platform/real_clock.h"

int main(int argc, char** argv) { return dwl_main(argc, argv); }
