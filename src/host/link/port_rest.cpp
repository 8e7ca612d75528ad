// The rest taken during a long wait on the PC's own ports, so that a quiet
// network does not spin a core.
#include "host/link/port_rest.h"

#include <time.h>

static uint16_t in_status_port = 0xFFFF, out_status_port = 0xFFFF;
static int not_ready_run = 0;
static long rest_ns = port_rest_first_ns;

static void nano_sleep(long ns) {
    timespec t = {ns / 1000000000, ns % 1000000000};
    nanosleep(&t, nullptr);  // cut short by a signal: the break check comes next
}

void (*port_rest_sleep)(long ns) = nano_sleep;

void port_rest_watch(uint16_t in_status, uint16_t out_status) {
    in_status_port = in_status;
    out_status_port = out_status;
    not_ready_run = 0;
    rest_ns = port_rest_first_ns;
}

void port_rest_after_read(uint16_t port, uint8_t value) {
    if (port != in_status_port && port != out_status_port) return;
    if (value & 1) {
        not_ready_run = 0;
        rest_ns = port_rest_first_ns;
        return;
    }
    if (not_ready_run < port_rest_spin_polls) {
        not_ready_run++;
        return;
    }
    long cap = port == in_status_port ? port_rest_input_cap_ns : port_rest_output_cap_ns;
    // A rest grown to 10 ms on input is cut to 500 us here when output is polled next.
    if (rest_ns > cap) rest_ns = cap;
    port_rest_sleep(rest_ns);
    rest_ns = rest_ns * 2 < cap ? rest_ns * 2 : cap;
}
