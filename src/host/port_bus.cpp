/*
 * Holds the bus state; until a host is routed in, reads give 0xFF and writes are dropped.
 */
#include "host/port_bus.h"

static uint8_t nothing_in(uint16_t) { return 0xFF; }
static void nothing_out(uint16_t, uint8_t) {}

uint8_t bus_rx[bus_buffer_size];
uint8_t bus_tx[bus_buffer_size];
port_bus bus = {0, 0, 0, 0, 0, nothing_in, nothing_out};

void bus_use(uint8_t (*in)(uint16_t), void (*out)(uint16_t, uint8_t)) {
    // Equal ends alone send every access to the slow functions, so old port numbers can stay.
    bus.rx_next = bus.rx_end = 0;
    bus.tx_next = bus.tx_end = 0;
    bus.slow_in = in;
    bus.slow_out = out;
}
