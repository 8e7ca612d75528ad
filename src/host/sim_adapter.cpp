// The simulated link adapter: its link is a byte stream (a socket, a pipe pair,
// a serial device).  Received bytes are read in large blocks into a buffer;
// sent bytes collect in a buffer that is flushed when it fills, before the
// adapter would wait for input, and at exit.  A status read that finds nothing
// to do waits a short bounded time, woken at once by data, the control channel
// or a signal, so an idle server sleeps and the break check still runs.
#include "host/breaks.h"
#include "host/link.h"
#include "host/port_bus.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

static const int buffer_size = 1 << 16;
static uint8_t rx_buffer[buffer_size];
static uint8_t tx_buffer[buffer_size];
static uint8_t *tx_unsent = tx_buffer;  // first byte not yet written

static link_stream the_link;
static link_stream control;
static uint16_t reset_port, analyse_port;  // reset and error share a port
static bool error_raised = false;
static bool link_closed = false;
static void (*closed_handler)() = nullptr;

static char control_line[64];
static int control_used = 0;

static const long input_wait_ns = 5 * 1000 * 1000;  // idle poll of the input status
static const long output_wait_ns = 250 * 1000;      // the bounded send polls 4000 times

// Non-blocking, and closed in the commands the server runs: a command that
// held the link would keep it open after the server has gone.
static void prepare_descriptor(int fd) {
    if (fd < 0) return;
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
}

[[noreturn]] static void network_gone() {
    link_closed = true;
    bus.rx_next = bus.rx_end = nullptr;
    bus.tx_next = bus.tx_end = nullptr;
    closed_handler();
    _exit(42);  // the handler does not return; this only guards against one that does
}

// Writes what it can without blocking.  True when the buffer is empty after it.
static bool flush_some() {
    while (tx_unsent < bus.tx_next) {
        ssize_t n = write(the_link.out_fd, tx_unsent, bus.tx_next - tx_unsent);
        if (n > 0) {
            tx_unsent += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        network_gone();
    }
    if (tx_unsent == bus.tx_next) {
        tx_unsent = bus.tx_next = tx_buffer;
        return true;
    }
    if (bus.tx_next == bus.tx_end && tx_unsent > tx_buffer) {  // make room at the end
        size_t left = bus.tx_next - tx_unsent;
        memmove(tx_buffer, tx_unsent, left);
        tx_unsent = tx_buffer;
        bus.tx_next = tx_buffer + left;
    }
    return false;
}

static void take_control_line(const char *line) {
    if (strcmp(line, "error 1") == 0) error_raised = true;
    if (strcmp(line, "error 0") == 0) error_raised = false;
}

static void read_control() {
    if (control.in_fd < 0) return;
    char chunk[256];
    for (;;) {
        ssize_t n = read(control.in_fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) control.in_fd = -1;  // the peer closed its control channel
            return;
        }
        for (ssize_t i = 0; i < n; i++) {
            char c = chunk[i];
            if (c == '\n') {
                control_line[control_used] = '\0';
                take_control_line(control_line);
                control_used = 0;
            } else if (control_used < (int)sizeof control_line - 1) {
                control_line[control_used++] = c;
            }
        }
    }
}

static void write_control(const char *line) {
    if (control.out_fd < 0) return;
    size_t len = strlen(line), done = 0;
    while (done < len) {
        ssize_t n = write(control.out_fd, line + done, len - done);
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p = {control.out_fd, POLLOUT, 0};
            poll(&p, 1, 100);
        } else {
            control.out_fd = -1;  // nobody listens any more: the lines go nowhere
            return;
        }
    }
}

// One bounded wait for input, room to send, or a control line.
static void wait_a_little(bool for_input, long ns) {
    pollfd p[3];
    int n = 0;
    if (for_input) p[n++] = {the_link.in_fd, POLLIN, 0};
    if (tx_unsent < bus.tx_next) p[n++] = {the_link.out_fd, POLLOUT, 0};
    if (control.in_fd >= 0) p[n++] = {control.in_fd, POLLIN, 0};
    timespec t = {0, ns};
    ppoll(p, n, &t, nullptr);
    read_control();
}

// Tries to fill the receive buffer; true when a byte is waiting.
static bool fill(bool may_wait) {
    for (int round = 0; round < 2; round++) {
        if (break_signal != 0) return false;
        if (tx_unsent < bus.tx_next) flush_some();  // the network waits for our reply
        ssize_t n = read(the_link.in_fd, rx_buffer, sizeof rx_buffer);
        if (n > 0) {
            bus.rx_next = rx_buffer;
            bus.rx_end = rx_buffer + n;
            return true;
        }
        if (n == 0) network_gone();
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) network_gone();
        if (!may_wait || round == 1) break;
        wait_a_little(true, input_wait_ns);
    }
    return false;
}

// Makes room in the send buffer; true when a byte can be taken.
static bool make_room() {
    for (int round = 0; round < 2; round++) {
        if (break_signal != 0) return false;
        flush_some();
        if (bus.tx_next != bus.tx_end) return true;
        if (round == 0) wait_a_little(false, output_wait_ns);
    }
    return false;
}

static uint8_t sim_in(uint16_t port) {
    if (port == bus.in_status_port) return fill(true) ? 1 : 0;
    if (port == bus.out_status_port) return make_room() ? 1 : 0;
    if (port == bus.data_in_port) return fill(false) ? *bus.rx_next++ : 0;
    if (port == reset_port) {  // the error register: bit 0 is 0 while raised
        read_control();
        return error_raised ? 0xFE : 0xFF;
    }
    return 0xFF;  // nothing answers there
}

static void sim_out(uint16_t port, uint8_t value) {
    char line[32];
    if (port == bus.data_out_port) {
        if (make_room()) *bus.tx_next++ = value;
    } else if (port == reset_port || port == analyse_port) {
        flush_some();  // keep the link bytes and the control lines in order
        snprintf(line, sizeof line, "%s %d\n", port == reset_port ? "reset" : "analyse", value);
        write_control(line);
    }
}

void sim_adapter_start(link_stream l, link_stream c, uint16_t base, void (*closed)()) {
    the_link = l;
    control = c;
    closed_handler = closed;
    prepare_descriptor(the_link.in_fd);
    prepare_descriptor(the_link.out_fd);
    prepare_descriptor(control.in_fd);
    prepare_descriptor(control.out_fd);
    bus.data_in_port = base;
    bus.data_out_port = (uint16_t)(base + 1);
    bus.in_status_port = (uint16_t)(base + 2);
    bus.out_status_port = (uint16_t)(base + 3);
    reset_port = (uint16_t)(base + 16);
    analyse_port = (uint16_t)(base + 17);
    bus.rx_next = bus.rx_end = rx_buffer;
    bus.tx_next = tx_buffer;
    bus.tx_end = tx_buffer + buffer_size;
    bus.slow_in = sim_in;
    bus.slow_out = sim_out;
}

// At exit: send what is left, giving up if the network stops taking bytes.
void sim_adapter_flush() {
    if (link_closed || bus.tx_next == nullptr) return;
    int idle_rounds = 0;
    while (tx_unsent < bus.tx_next && idle_rounds < 10) {
        uint8_t *before = tx_unsent;
        ssize_t n = write(the_link.out_fd, tx_unsent, bus.tx_next - tx_unsent);
        if (n > 0) tx_unsent += n;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
        if (tx_unsent == before) {
            pollfd p = {the_link.out_fd, POLLOUT, 0};
            poll(&p, 1, 50);
            idle_rounds++;
        } else {
            idle_rounds = 0;
        }
    }
    tx_unsent = bus.tx_next = tx_buffer;
}
