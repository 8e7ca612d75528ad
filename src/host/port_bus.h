// The port bus: the one place where the host differs.  The server reads and
// writes numbered I/O ports a byte at a time; behind the bus sit the PC's own
// ports, a simulated link adapter whose link is a byte stream, or (in the unit
// tests) a script.
//
// The simulated adapter keeps its receive and send buffers in a "window" that
// port_in and port_out serve inline, so a ready adapter costs a compare and a
// buffer step per access; every other access goes through the slow functions.
// The order and number of port accesses the server makes is the same either way.
#pragma once
#include <cstdint>

struct port_bus {
    // Window of the simulated adapter (all four pointers null when unused).
    uint16_t data_in_port, data_out_port, in_status_port, out_status_port;
    const uint8_t *rx_next, *rx_end;  // received bytes not yet read
    uint8_t *tx_next, *tx_end;        // room left in the send buffer
    uint8_t (*slow_in)(uint16_t port);
    void (*slow_out)(uint16_t port, uint8_t value);
};

extern port_bus bus;

inline uint8_t port_in(uint16_t port) {
    if (bus.rx_next != bus.rx_end) {
        if (port == bus.in_status_port) return 1;
        if (port == bus.data_in_port) return *bus.rx_next++;
    }
    if (port == bus.out_status_port && bus.tx_next != bus.tx_end) return 1;
    return bus.slow_in(port);
}

inline void port_out(uint16_t port, uint8_t value) {
    if (port == bus.data_out_port && bus.tx_next != bus.tx_end) {
        *bus.tx_next++ = value;
        return;
    }
    bus.slow_out(port, value);
}

// Routes the bus to a pair of plain functions, with no window (tests, ports).
void bus_use(uint8_t (*in)(uint16_t), void (*out)(uint16_t, uint8_t));
