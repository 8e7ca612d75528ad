// A port bus for in-process tests that records every access and answers
// reads from a script.
#include "scripted_bus.h"
#include "host/link/port_bus.h"
#include "shared/linkio.h"

#include <stdexcept>

// Puts two plain functions behind the bus, both working on this one static script, which the
// caller holds by reference. use_scripted_bus comes first; the caller then sets countdowns and
// incoming bytes, runs the code under test and looks at log and sent.
static scripted_bus script;

// A countdown of 2 gives 0, 0, then 1 from there on; a negative one does not move, so the port is
// never ready.
static uint8_t not_ready_or(long &countdown) {
    if (countdown == 0) return 1;
    if (countdown > 0) countdown--;
    return 0;
}

static uint8_t scripted_in(uint16_t port) {
    uint8_t v = 0xFF;
    if (port == link_in_status) {
        v = not_ready_or(script.in_not_ready);
        // Ends a test that would otherwise go on to read 0xFF from an empty queue.
        if (v && script.incoming.empty()) throw std::runtime_error("the script has no more bytes");
    } else if (port == link_out_status) {
        v = not_ready_or(script.out_not_ready);
    } else if (port == link_read && !script.incoming.empty()) {
        v = script.incoming.front();
        script.incoming.pop_front();
    } else if (port == link_error) {
        v = script.error_register;
    }
    script.log.push_back({'i', port, v});
    return v;
}

static void scripted_out(uint16_t port, uint8_t value) {
    script.log.push_back({'o', port, value});
    if (port == link_write) script.sent.push_back(value);
}

long scripted_bus::count(char kind, uint16_t port) const {
    long n = 0;
    for (const bus_access &a : log) n += a.kind == kind && a.port == port;
    return n;
}

scripted_bus &use_scripted_bus() {
    // Resets the same object, so references from earlier calls see the new script.
    script = scripted_bus{};
    bus_use(scripted_in, scripted_out);
    return script;
}
