// dwl-module: a simulated module on each serial line it is given, for a
// station tested without modules (dwl on one port, dwl-module on the port
// a null-modem cable joins it to) and for the tests and the virtual
// machine, which serve the far end of a pseudo-terminal (--pty).
#pragma once

int module_main(int argc, char** argv);
