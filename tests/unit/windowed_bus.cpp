// A port bus for in-process tests whose adapter window has edges where a test
// puts them.
#include "windowed_bus.h"
#include "host/link/port_bus.h"
#include "shared/linkio.h"

#include <stdexcept>

static windowed_bus script;

// Bytes still in bus_tx are not in `sent` yet, so a test calls this before it compares the tail.
void windowed_bus::flush() {
    sent.insert(sent.end(), bus_tx, bus_tx + bus.tx_next);
    bus.tx_next = 0;
    bus.tx_end = room;
}

// Past the window: the next piece of input, or room to send.
static uint8_t windowed_in(uint16_t port) {
    script.slow_accesses++;
    if (port == link_in_status || port == link_read) {
        if (script.incoming.empty()) throw std::runtime_error("the script has no more bytes");
        uint32_t n = 0;
        // With a piece of 4 and 6 bytes queued, the refills hold 4 and then 2.
        while (n < script.piece && !script.incoming.empty()) {
            bus_rx[n++] = script.incoming.front();
            script.incoming.pop_front();
        }
        bus.rx_next = 0;
        bus.rx_end = n;
        // A data read takes the first new byte itself; a status read leaves it in the window.
        return port == link_read ? bus_rx[bus.rx_next++] : 1;
    }
    if (port == link_out_status) {
        script.flush();
        return 1;
    }
    return 0xFF;
}

static void windowed_out(uint16_t port, uint8_t value) {
    script.slow_accesses++;
    if (port != link_write) return;
    if (bus.tx_next == bus.tx_end) script.flush();
    bus_tx[bus.tx_next++] = value;
}

windowed_bus &use_windowed_bus(uint32_t piece, uint32_t room) {
    script = windowed_bus{};
    script.piece = piece;
    script.room = room;
    bus_use(windowed_in, windowed_out);
    bus.window_base = link_read;
    bus.tx_end = room;
    return script;
}
