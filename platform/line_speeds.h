// Moved to protocol/line_speeds.h; kept until the run configuration follows.
#pragma once
#include "protocol/line_speeds.h"
