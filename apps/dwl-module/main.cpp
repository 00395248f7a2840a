// dwl-module: the simulated module on real serial lines.
#include "apps/dwl-module/module_main.h"

int main(int argc, char** argv) { return module_main(argc, argv); }
