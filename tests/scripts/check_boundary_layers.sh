#!/bin/sh
# check-boundary.sh names every include that reaches above or beside its
# folder in the layer table, and only those: each case is one file, with
# the lines the script must name ("" for none).
#   check_boundary_layers.sh SOURCE-DIR
SRC=$(cd "$1" && pwd)
. "$SRC/tests/scripts/boundary_cases.sh"

# check NAME FILE EXPECTED-LINES: the file's text on standard input.
check() { boundary_case layers "$1" "$2" "$3"; }

check "the link stands on the configuration and the outcome, and on the platform below them" \
    uart/case.cpp "" <<'SRC'
#include "uart/case.h"
#include "uart/abort_key/pc_kbhdl.h"
#include "common/outcome/outcome.h"
#include "common/config/run_config.h"
#include "platform/types.h"
#include <cstdio>
SRC
check "the link reaches up into the program" uart/case.cpp "2" <<'SRC'
#include "common/config/run_config.h"
#include "dwl/pc_dwl.h"
SRC
check "the configuration reaches up into the outcome" common/config/case.h "2" <<'SRC'
#pragma once
#include "common/outcome/outcome.h"
SRC
check "dwl-ports stands beside the logic, on the configuration" apps/dwl-ports/case.cpp "3" <<'SRC'
#include "common/config/port_file.h"
#include "platform/linux/port_check.h"
 #  include "dwl/pc_dwl.h"
SRC
check "the simulator and the Linux ports stand beside each other" platform/sim/case.cpp "2" <<'SRC'
#include "platform/platform.h"
#include "platform/linux/serial_sys.h"
SRC
check "the machine knows nothing of the logic" platform/linux/case.cpp "1" <<'SRC'
#include "common/config/run_config.h"
SRC
check "a comment, a system header, a path without a folder" dwl/case.cpp "" <<'SRC'
// #include "apps/dwl/real_pc.h"
/* #include "platform/linux/serial_sys.h" */
#include <string>
#include "case.h"
SRC
check "a folder the table does not place includes" platform/sim/case/case.h "2" <<'SRC'
#pragma once
#include "platform/types.h"
SRC
check "a folder the table does not place is included" eeprom/case.cpp "2" <<'SRC'
#include "msg/pc_msg.h"
#include "wire/records.h"
SRC
check "the wire's facts stand under the logic and the module, on the types only" \
    protocol/case.cpp "3 4" <<'SRC'
#include "protocol/records.h"
#include "platform/types.h"
#include "common/config/run_config.h"
#include "platform/sim/module/radio_module.h"
SRC
check "the simulated module stands on the wire's facts" \
    platform/sim/module/case.cpp "" <<'SRC'
#include "protocol/records.h"
SRC
check "the real port reads the speeds" platform/linux/case.cpp "" <<'SRC'
#include "protocol/line_speeds.h"
SRC
check "the link reads the answers" uart/case.cpp "" <<'SRC'
#include "protocol/answers.h"
SRC
exit $failed
