#include "common/config/run_config.h"

RunConfig run;

void reset_run_config() { run = RunConfig{}; }
