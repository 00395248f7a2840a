// One call that puts every module's globals back to the values the program
// starts with, so that a test begins from a fresh state.
#include "common/outcome/outcome.h"
#include "dwl/pc_dwl.h"
#include "eeprom/pc_eepro.h"
#include "uart/abort_key/pc_kbhdl.h"
#include "uart/pc_uart.h"

void reset_all_state() {
    reset_run_config();
    xfer = TransferState{};
    reset_uart_state();
    reset_kbhdl_state();
    reset_eepro_state();
    reset_outcome_state();
}
