// The port bus: which ports stand behind the server's byte-wide port reads and
// writes (the PC's own, the simulated adapter, or a test's script), and the
// adapter window's ready counts.
#include "host/link/port_bus.h"

#include <cstring>

static uint8_t nothing_in(uint16_t) { return 0xFF; }
static void nothing_out(uint16_t, uint8_t) {}

uint8_t bus_rx[bus_buffer_size];
uint8_t bus_tx[bus_buffer_size];
port_bus bus = {0, 0, 0, 0, 0, nothing_in, nothing_out};

bus_item_log bus_item = {0, 0, 0, false};
uint8_t bus_item_kept[bus_item_keep];

void bus_item_save() {
    if (!bus_item.open || bus.rx_next < bus_item.from) return;
    uint32_t n = bus.rx_next - bus_item.from, room = bus_item_keep - bus_item.kept;
    uint32_t take = n < room ? n : room;
    memcpy(bus_item_kept + bus_item.kept, bus_rx + bus_item.from, take);
    bus_item.kept += take;
    bus_item.skipped += n - take;
    bus_item.from = bus.rx_next;
}

int bus_item_bytes(uint8_t *into, int n, uint32_t *all) {
    *all = 0;
    if (!bus_item.open) return 0;
    uint32_t in_buffer = bus.rx_next >= bus_item.from ? bus.rx_next - bus_item.from : 0;
    *all = bus_item.kept + bus_item.skipped + in_buffer;
    int given = 0;
    for (uint32_t i = 0; i < bus_item.kept && given < n; i++) into[given++] = bus_item_kept[i];
    if (bus_item.skipped == 0)
        for (uint32_t i = 0; i < in_buffer && given < n; i++) into[given++] = bus_rx[bus_item.from + i];
    return given;
}

int bus_bytes_at_hand(uint8_t *into, int n) {
    int given = 0;
    for (uint32_t i = bus.rx_next; i < bus.rx_end && given < n; i++) into[given++] = bus_rx[i];
    return given;
}

void bus_use(uint8_t (*in)(uint16_t), void (*out)(uint16_t, uint8_t)) {
    bus.rx_next = bus.rx_end = 0;
    bus.tx_next = bus.tx_end = 0;
    bus.slow_in = in;
    bus.slow_out = out;
}

// Four bytes a round, each with its own compare, on pointers rather than
// indices: about a cycle a byte (measured; with indices, about three).  Out
// of line: a call per run of bytes costs nothing that shows, and every
// caller gets the same loop, whatever the compiler makes of its own.
long window_send_ready(bus_run &r, const uint8_t *from, long n) {
    uint8_t *to = bus_tx + r.tx_next;
    const uint8_t *full = bus_tx + r.tx_end;
    long i = 0;
    for (; i + 4 <= n; i += 4, to += 4) {
#pragma GCC unroll 4
        for (int k = 0; k < 4; k++) {
            if (to + k == full) {
                i += k, to += k;
                goto done;
            }
            to[k] = from[i + k];
        }
    }
    while (i < n && to != full) *to++ = from[i++];
done:
    r.tx_next = (uint32_t)(to - bus_tx);
    return i;
}

// Four a round, as above.
long window_receive_ready(bus_run &r, uint8_t *into, long n) {
    const uint8_t *at = bus_rx + r.rx_next, *empty = bus_rx + r.rx_end;
    long i = 0;
    for (; i + 4 <= n; i += 4, at += 4) {
#pragma GCC unroll 4
        for (int k = 0; k < 4; k++) {
            if (at + k == empty) {
                i += k, at += k;
                goto done;
            }
            into[i + k] = at[k];
        }
    }
    while (i < n && at != empty) into[i++] = *at++;
done:
    r.rx_next = (uint32_t)(at - bus_rx);
    return i;
}
