// The port bus: the one place where the host differs.  The server reads and
// writes numbered I/O ports a byte at a time; behind the bus sit the PC's own
// ports, a simulated link adapter whose link is a byte stream, or (in the unit
// tests) a script.
//
// The simulated adapter keeps its receive and send buffers in a "window" that
// port_in and port_out serve inline, so a ready adapter costs a compare and a
// buffer step per access; every other access goes through the slow functions.
// The order and number of port accesses the server makes is the same either way.
//
// The buffers are named arrays and the window holds indices into them: the
// compiler then knows that a byte stored into the send buffer changes nothing
// else, and keeps the window in registers through a loop of bytes.
#pragma once
#include <cstdint>

const uint32_t bus_buffer_size = 1 << 16;
extern uint8_t bus_rx[bus_buffer_size];  // bytes received from the link
extern uint8_t bus_tx[bus_buffer_size];  // bytes waiting to be sent

struct port_bus {
    // Window of the simulated adapter (empty, both ends equal, when unused).
    uint16_t data_in_port, data_out_port, in_status_port, out_status_port;
    uint32_t rx_next, rx_end;  // bus_rx[rx_next, rx_end): received, not yet read
    uint32_t tx_next, tx_end;  // bus_tx[tx_next, tx_end): room left to send
    uint8_t (*slow_in)(uint16_t port);
    void (*slow_out)(uint16_t port, uint8_t value);
};

extern port_bus bus;

// The ready cases are marked likely so that they are the straight path of
// the loops they are inlined into.
inline uint8_t port_in(uint16_t port) {
    if (port == bus.out_status_port) {
        if (bus.tx_next != bus.tx_end) [[likely]] return 1;
    } else if (bus.rx_next != bus.rx_end) [[likely]] {
        if (port == bus.in_status_port) [[likely]] return 1;
        if (port == bus.data_in_port) [[likely]] return bus_rx[bus.rx_next++];
    }
    return bus.slow_in(port);
}

inline void port_out(uint16_t port, uint8_t value) {
    if (port == bus.data_out_port && bus.tx_next != bus.tx_end) [[likely]] {
        bus_tx[bus.tx_next++] = value;
        return;
    }
    bus.slow_out(port, value);
}

// Routes the bus to a pair of plain functions, with no window (tests, ports).
void bus_use(uint8_t (*in)(uint16_t), void (*out)(uint16_t, uint8_t));
