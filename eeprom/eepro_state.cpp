// The module state of pc_eepro.
#include "eeprom/pc_eepro.h"

EepromState e2p;

void reset_eepro_state() { e2p = EepromState{}; }
