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
// The buffers are named arrays and the window holds indices into them, so the
// compiler knows that a byte stored into the send buffer changes nothing else;
// a run (below) keeps the indices in registers through a loop of bytes.
#pragma once
#include "host/link/adapter_registers.h"

#include <cstdint>

const uint32_t bus_buffer_size = 1 << 16;
extern uint8_t bus_rx[bus_buffer_size];  // bytes received from the link
extern uint8_t bus_tx[bus_buffer_size];  // bytes waiting to be sent

// The registers the window serves, from its base.
enum : uint16_t {
    window_data_in = link_read_offset,
    window_data_out = link_write_offset,
    window_in_status = link_in_status_offset,
    window_out_status = link_out_status_offset,
};

struct port_bus {
    // Window of the simulated adapter (empty, both ends equal, when unused).
    uint16_t window_base;
    uint32_t rx_next, rx_end;  // bus_rx[rx_next, rx_end): received, not yet read
    uint32_t tx_next, tx_end;  // bus_tx[tx_next, tx_end): room left to send
    uint8_t (*slow_in)(uint16_t port);
    void (*slow_out)(uint16_t port, uint8_t value);
};

extern port_bus bus;

// A run of accesses, for the loops that move many bytes.  It holds the
// window's positions in locals, so that the compiler keeps them in registers
// from byte to byte; port_in and port_out on a run answer exactly as on the
// bus.  The positions go back to the bus around every slow access, and the
// caller gives them back around anything else that may look at the bus or not
// return (the error test, the break check).
struct bus_run {
    uint32_t rx_next, rx_end, tx_next, tx_end;
    uint16_t base;  // a local copy: a byte stored into bus_tx may alias any global
    bool held;

    bus_run() { take(); }
    ~bus_run() { give(); }
    void take() {
        rx_next = bus.rx_next, rx_end = bus.rx_end;
        tx_next = bus.tx_next, tx_end = bus.tx_end;
        base = bus.window_base;
        held = true;
    }
    void give() {
        if (held) bus.rx_next = rx_next, bus.tx_next = tx_next;
        held = false;  // an exception out of a slow access leaves the bus as it stands
    }
};

// The ready cases are marked likely: they are the straight path of the loops
// these are inlined into.
inline uint8_t port_in(bus_run &r, uint16_t port) {
    switch ((uint16_t)(port - r.base)) {
    case window_data_in:
        if (r.rx_next != r.rx_end) [[likely]] return bus_rx[r.rx_next++];
        break;
    case window_in_status:
        if (r.rx_next != r.rx_end) [[likely]] return 1;
        break;
    case window_out_status:
        if (r.tx_next != r.tx_end) [[likely]] return 1;
        break;
    }
    r.give();
    uint8_t value = bus.slow_in(port);
    r.take();
    return value;
}

// port_in for a loop that reads the same register again and again: the same
// answer, with that register's ready case laid out as the straight path.
template <uint16_t reg>
inline uint8_t port_in_expecting(bus_run &r, uint16_t port) {
    static_assert(reg == window_data_in || reg == window_in_status || reg == window_out_status);
    if ((uint16_t)(port - r.base) == reg) [[likely]] {
        if (reg == window_out_status) {
            if (r.tx_next != r.tx_end) [[likely]] return 1;
        } else if (r.rx_next != r.rx_end) [[likely]] {
            return reg == window_data_in ? bus_rx[r.rx_next++] : 1;
        }
    }
    return port_in(r, port);
}

inline void port_out(bus_run &r, uint16_t port, uint8_t value) {
    if (port == (uint16_t)(r.base + window_data_out) && r.tx_next != r.tx_end) [[likely]] {
        bus_tx[r.tx_next++] = value;
        return;
    }
    r.give();
    bus.slow_out(port, value);
    r.take();
}

// For a loop over many bytes: whether the window serves the loop's status
// and data registers.  While it does, a byte that finds the adapter ready
// costs its status read (the compare) and its data access (a step of the
// buffer), with no port to decode; any other byte goes through port_in and
// port_out as it stands.
inline bool window_serves(const bus_run &r, uint16_t status, uint16_t data, bool sending) {
    return (uint16_t)(status - r.base) == (sending ? window_out_status : window_in_status) &&
           (uint16_t)(data - r.base) == (sending ? window_data_out : window_data_in);
}

// The bytes of `from` the window takes while it is ready for them, each with
// its own status read; how many it took.
long window_send_ready(bus_run &r, const uint8_t *from, long n);

// The bytes the window has for `into`, each with its own status read; how
// many it gave.
long window_receive_ready(bus_run &r, uint8_t *into, long n);

// The item being read (from the first byte of its tag), so that one the
// network cut short or sent wrong can be shown as it came: where it began in
// bus_rx, and the bytes of it that a refill of bus_rx moved out of the way.
// Marked by the item routines around each item they read; only the
// simulated adapter's window fills it, so on other buses it stays empty.
const uint32_t bus_item_keep = 2048;
struct bus_item_log {
    uint32_t from;     // bus_rx[from, rx_next): the item's bytes in the buffer
    uint32_t kept;     // the item's earlier bytes, in bus_item_kept
    uint32_t skipped;  // past bus_item_keep: counted only
    bool open;         // an item is being read
};
extern bus_item_log bus_item;
extern uint8_t bus_item_kept[bus_item_keep];

inline void bus_item_begin() {
    bus_item.from = bus.rx_next;
    bus_item.kept = bus_item.skipped = 0;
    bus_item.open = true;
}
inline void bus_item_end() { bus_item.open = false; }
// Before bus_rx is refilled or emptied: the item's bytes in it are kept.
void bus_item_save();
// The bytes of the open item so far (none once it has ended), at most `n`
// into `into`; `*all` is their count, with any past what was kept.
int bus_item_bytes(uint8_t *into, int n, uint32_t *all);
// Bytes received and not yet read, at most `n`, without taking them.
int bus_bytes_at_hand(uint8_t *into, int n);

// A single access is a run of one.
inline uint8_t port_in(uint16_t port) {
    bus_run r;
    return port_in(r, port);
}

inline void port_out(uint16_t port, uint8_t value) {
    bus_run r;
    port_out(r, port, value);
}

// Routes the bus to a pair of plain functions, with no window (tests, ports).
void bus_use(uint8_t (*in)(uint16_t), void (*out)(uint16_t, uint8_t));
