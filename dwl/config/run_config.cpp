#include "dwl/config/run_config.h"

RunConfig run;

const u32 com_speed[9] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};

void reset_run_config() { run = RunConfig{}; }
