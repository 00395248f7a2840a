// Moved to protocol/port_limit.h; kept until the run configuration follows.
#pragma once
#include "protocol/port_limit.h"
