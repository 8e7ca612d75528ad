// The PC's own I/O ports, for a real link adapter card in an x86 machine.
#include "host/link/adapter_registers.h"
#include "host/files/confine.h"
#include "host/link/link.h"
#include "host/link/port_bus.h"
#include "host/link/port_rest.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>

static bool all_ports = false;  // iopl granted: every port is reachable
static uint16_t adapter_base = 0;

// Polls of the status registers come through here, so a long wait is slowed inside the read while
// the value passes back unchanged.
static uint8_t pc_in(uint16_t port) {
    uint8_t v = inb(port);
    port_rest_after_read(port, v);
    return v;
}

static void pc_out(uint16_t port, uint8_t value) { outb(value, port); }

bool pc_ports_open(uint16_t base, char *why, int size) {
    adapter_base = base;
    port_rest_watch((uint16_t)(base + link_in_status_offset), (uint16_t)(base + link_out_status_offset));
    // ioperm covers only ports below 0x400; a span that ends beyond that takes -1 and falls
    // through to iopl, which opens every port.
    int rc = (base + link_register_span <= 0x400) ? ioperm(base, link_register_span, 1) : -1;
    if (rc != 0) {
        rc = iopl(3);
        all_ports = rc == 0;
    }
    if (rc != 0) {
        snprintf(why, size, "port access refused (%s); set PRYSSOR_LINK to a stream form "
                 "to use a simulated adapter", strerror(errno));
        return false;
    }
    // bus_use leaves the window empty, so every access reaches pc_in or pc_out.
    bus_use(pc_in, pc_out);
    return true;
}

bool pc_ports_allowed(uint16_t port) {
    // Tested before all_ports, because after iopl the kernel no longer limits which ports the
    // process reaches.
    if (!adapter_port_allowed(adapter_base, port)) return false;
    if (all_ports) return true;
    // Port 0x3FF can still be had from ioperm; 0x400 needs iopl.
    if (port + 1 <= 0x400 && ioperm(port, 1, 1) == 0) return true;
    all_ports = iopl(3) == 0;
    return all_ports;
}

#else

bool pc_ports_open(uint16_t, char *why, int size) {
    snprintf(why, size, "this machine has no PC I/O ports; set PRYSSOR_LINK to a stream form");
    return false;
}

bool pc_ports_allowed(uint16_t) { return false; }

#endif
