// pc_uart: the UARTs of the configured ports, CTS pacing, and the message
// transport with its acknowledgements.
#pragma once
#include "platform/types.h"
#include "protocol/port_limit.h"

struct UartState {
    s8 CheckCTS = 0;
    s8 CheckCPT[kMaxPorts] = {};
};
extern UartState uart;

void reset_uart_state();

void init_COM(int speed);
void CTS_Check(s8 Rate_Control);
void WaitCTS(s8 Secondes);
void send_msg(const u8* buf, s16 len);
void receive_ACK(s8 secondes);
int receive_Type_Flash(s8 NoCom, s8 Secondes);
