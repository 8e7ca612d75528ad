// The rest logic of the PC's own ports under a status port that never becomes
// ready: the wait step run in this process and its calls counted.
#include "idle_ports.h"
#include "host/process/breaks.h"
#include "host/link/port_bus.h"
#include "host/link/port_rest.h"
#include "shared/linkio.h"
#include "shared/quickio.h"

#include <chrono>
#include <csignal>
#include <ctime>

namespace {

using Clock = std::chrono::steady_clock;
Clock::time_point until;
long polls = 0;

// What pc_in does, with a card that has nothing to say.
uint8_t quiet_card(uint16_t port) {
    uint8_t v = port == link_in_status || port == link_out_status ? 0 : 0xFF;
    if (port == link_in_status) {
        polls++;
        if (Clock::now() >= until) break_signal = SIGINT;
    }
    port_rest_after_read(port, v);
    return v;
}

void no_output(uint16_t, uint8_t) {}

struct wait_over {};
void end_of_wait(int) { throw wait_over{}; }

double thread_cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

}  // namespace

idle_ports_result idle_ports_measure(int seconds) {
    init_root();
    port_rest_watch(link_in_status, link_out_status);
    bus_use(quiet_card, no_output);
    break_install(end_of_wait, nullptr, 0);
    polls = 0;
    auto t0 = Clock::now();
    until = t0 + std::chrono::seconds(seconds);
    double c0 = thread_cpu_seconds();
    try {
        byte_from_link();
    } catch (const wait_over &) {
    }
    double c1 = thread_cpu_seconds();
    // Divides by the time really elapsed, as the wait ends only at a status read after `until`.
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    break_signal = 0;
    return {(c1 - c0) * 1000 / s, polls / s};
}
