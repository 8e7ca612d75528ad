// The simulated link adapter: its link is a byte stream (a socket, a pipe pair,
// a serial device).  Received bytes are read in large blocks into the bus's
// receive buffer; sent bytes collect in its send buffer, which is flushed when
// it fills, before the adapter would wait for input, and at exit.  A status
// read that finds nothing to do waits a bounded time, woken at once by data,
// the control channel or a signal, so an idle server sleeps and the break
// check still runs.  The wait grows while the link stays quiet.
//
// A link that is a socket stays blocking and is read and written with
// MSG_DONTWAIT; with nothing to send and no control channel to watch, the
// wait for input is then the read itself, bounded by a receive timeout: one
// system call per wait where a poll and a read would be two.
#include "host/link/adapter_registers.h"
#include "host/process/breaks.h"
#include "host/link/link_backends.h"
#include "host/link/port_bus.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static uint32_t tx_unsent = 0;  // first byte of bus_tx not yet written

static link_stream the_link;
static link_stream control;
static uint16_t data_in_port, data_out_port, in_status_port, out_status_port;
static uint16_t reset_port, analyse_port;  // reset and error share a port
static bool error_raised = false;
static bool started = false;  // the bus is routed here
static bool link_closed = false;
static void (*closed_handler)() = nullptr;
static void (*raised_handler)() = nullptr;  // set while the error line is watched

static char control_line[64];
static int control_used = 0;

static const long first_input_wait_ns = 5 * 1000 * 1000;  // idle poll of the input status...
static const long last_input_wait_ns = 80 * 1000 * 1000;   // ...doubling to this while quiet
static long output_wait_ns = link_boot_wait_default_us * 1000 / 4000;  // the bounded send polls 4000 times
static long input_wait_ns = first_input_wait_ns;

static bool in_is_socket = false, out_is_socket = false;
static long receive_timeout_ns = 0;  // the timeout set on the input socket, 0 for none

static bool is_socket(int fd) {
    int type;
    socklen_t len = sizeof type;
    return fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
}

// Closed in the commands the server runs: a command that held the link would
// keep it open after the server has gone.  Non-blocking, but for a link
// socket, whose calls say so themselves.
static void prepare_descriptor(int fd, bool blocking) {
    if (fd < 0) return;
    set_blocking(fd, blocking);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
}

static ssize_t send_now(const uint8_t *bytes, size_t n) {
    if (out_is_socket) return send(the_link.out_fd, bytes, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    return write(the_link.out_fd, bytes, n);
}

[[noreturn]] static void network_gone() {
    link_closed = true;
    bus_item_save();  // the trace shows what came of a request cut short
    bus.rx_next = bus.rx_end = 0;
    bus.tx_next = bus.tx_end = 0;
    closed_handler();
    _exit(42);  // the handler does not return; this only guards against one that does
}

// Writes what it can without blocking.  True when the buffer is empty after it.
static bool flush_some() {
    while (tx_unsent < bus.tx_next) {
        ssize_t n = send_now(bus_tx + tx_unsent, bus.tx_next - tx_unsent);
        if (n > 0) {
            tx_unsent += (uint32_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        network_gone();
    }
    if (tx_unsent == bus.tx_next) {
        tx_unsent = bus.tx_next = 0;
        return true;
    }
    if (bus.tx_next == bus.tx_end && tx_unsent > 0) {  // make room at the end
        uint32_t left = bus.tx_next - tx_unsent;
        memmove(bus_tx, bus_tx + tx_unsent, left);
        tx_unsent = 0;
        bus.tx_next = left;
    }
    return false;
}

static void take_control_line(const char *line) {
    if (strcmp(line, "error 1") == 0) error_raised = true;
    if (strcmp(line, "error 0") == 0) error_raised = false;
}

// A peer that floods the control channel must not starve the link: a call
// takes at most this much, and what is left keeps the next wait short.
static const int control_read_limit = 1024;

static void read_control() {
    if (control.in_fd < 0) return;
    char chunk[256];
    for (int taken = 0; taken < control_read_limit; taken += (int)sizeof chunk) {
        ssize_t n = read(control.in_fd, chunk, sizeof chunk);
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

static bool holds_output() { return started && !link_closed && tx_unsent < bus.tx_next; }

// The network has gone when the link cannot take our replies any more: a
// hang-up or an error on its sending side.  The end of its input is not
// enough, for a peer that has shut down only its own sending side still
// reads.  On TCP a peer's close shows as no more than that end until a write
// fails, so there it is found at the next send, as between commands.
static bool link_hung_up(short revents) { return (revents & (POLLHUP | POLLERR)) != 0; }

// Until the network's first byte, though, the end of its input is the end:
// no request of its own waits for a reply, and no request can come after it.
// On TCP that end is all a network's close shows while nothing is sent.
static bool received_any = false;
static bool closed_before_speaking(short revents) {
    if (received_any || !in_is_socket || (revents & POLLRDHUP) == 0) return false;
    char byte;
    ssize_t n = recv(the_link.in_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) received_any = true;  // it spoke before it closed: what it sent is served first
    return n == 0;
}

static void take_error_line() {
    read_control();
    if (error_raised) raised_handler();
}

// One wait of at most `ms` until `fd` is ready for `events` (fd -1: for
// nothing), sending what the adapter holds as the network takes it; true
// when `fd` is ready, or the wait itself failed (the caller's own call then
// tells why).  A break, a network that has gone and a watched error line
// raised each end the server here, as they would between commands.
static bool wait_sending(int fd, short events, int ms = 1000) {
    if (raised_handler != nullptr && error_raised) raised_handler();
    bool held = holds_output();
    int link_fd = started && !link_closed ? the_link.out_fd : -1;
    int control_fd = raised_handler != nullptr ? control.in_fd : -1;
    int unheard_fd = started && !link_closed && !received_any && in_is_socket ? the_link.in_fd : -1;
    pollfd p[4] = {{fd, events, 0}, {link_fd, (short)(held ? POLLOUT : 0), 0}, {control_fd, POLLIN, 0},
                   {unheard_fd, POLLRDHUP, 0}};
    int n = break_poll(p, 4, ms);
    if (n < 0 && errno == EINTR) dos_check_break();
    if (link_hung_up(p[1].revents) || closed_before_speaking(p[3].revents)) network_gone();
    if (held && p[1].revents != 0) flush_some();
    if (p[2].revents != 0) take_error_line();
    return n < 0 ? errno != EINTR : p[0].revents != 0;
}

// A peer that does not read its control lines holds the server here, but
// the link still drains and a break still ends the wait.
static void write_control(const char *line) {
    if (control.out_fd < 0) return;
    size_t len = strlen(line), done = 0;
    while (done < len) {
        ssize_t n = write(control.out_fd, line + done, len - done);
        if (n > 0) {
            done += n;
        } else if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            dos_check_break();
            wait_sending(control.out_fd, POLLOUT);
        } else {
            control.out_fd = -1;  // nobody listens any more: the lines go nowhere
            return;
        }
    }
}

// One bounded wait for input, room to send, or a control line.  False when
// it ran out with nothing to tell.
static bool wait_a_little(bool for_input, long ns) {
    pollfd p[3];
    int n = 0, control_at = -1;
    if (for_input) p[n++] = {the_link.in_fd, POLLIN, 0};
    if (tx_unsent < bus.tx_next) p[n++] = {the_link.out_fd, POLLOUT, 0};
    if (control.in_fd >= 0) {
        control_at = n;
        p[n++] = {control.in_fd, POLLIN, 0};
    }
    if (break_signal != 0) return true;  // a break that came just now must not wait it out
    timespec t = {ns / 1000000000, ns % 1000000000};
    int ready = ppoll(p, n, &t, nullptr);
    if (control_at >= 0 && ready > 0 && p[control_at].revents != 0) read_control();
    return ready != 0;
}

// Nothing came for a whole wait: the next may be longer.
static void quiet_wait() {
    if (input_wait_ns < last_input_wait_ns) input_wait_ns *= 2;
}

// The wait for input as the read itself: the input socket's receive timeout
// bounds it.
static ssize_t receive_waiting() {
    if (receive_timeout_ns != input_wait_ns) {
        timeval t = {input_wait_ns / 1000000000, input_wait_ns % 1000000000 / 1000};
        setsockopt(the_link.in_fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        receive_timeout_ns = input_wait_ns;
    }
    if (break_signal != 0) {  // a break that came just now must not wait it out
        errno = EINTR;
        return -1;
    }
    ssize_t n = recv(the_link.in_fd, bus_rx, bus_buffer_size, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) quiet_wait();
    return n;
}

// One read of whatever has arrived, or (waiting) of what arrives within the
// current wait; true when bytes came.
static bool take_input(bool waiting) {
    bus_item_save();
    ssize_t n;
    if (waiting) n = receive_waiting();
    else if (in_is_socket) n = recv(the_link.in_fd, bus_rx, bus_buffer_size, MSG_DONTWAIT);
    else n = read(the_link.in_fd, bus_rx, bus_buffer_size);
    if (n > 0) {
        received_any = true;
        bus.rx_next = bus_item.from = 0;
        bus.rx_end = (uint32_t)n;
        input_wait_ns = first_input_wait_ns;
        return true;
    }
    if (n == 0) network_gone();
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) network_gone();
    return false;
}

// Tries to fill the receive buffer; true when a byte is waiting.  Output goes
// first: the network waits for our reply.  Right after a reply has gone its
// answer cannot be there yet, so then the wait comes before the read.
static bool fill(bool may_wait) {
    if (break_signal != 0) return false;
    bool replied = tx_unsent < bus.tx_next && flush_some();
    if (!(replied && may_wait) && take_input(false)) return true;
    if (!may_wait) return false;
    if (in_is_socket && control.in_fd < 0 && tx_unsent == bus.tx_next) return take_input(true);
    if (!wait_a_little(true, input_wait_ns)) quiet_wait();
    if (break_signal != 0) return false;
    if (tx_unsent < bus.tx_next) flush_some();
    return take_input(false);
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
    if (port == in_status_port) return fill(true) ? 1 : 0;
    if (port == out_status_port) return make_room() ? 1 : 0;
    if (port == data_in_port) return fill(false) ? bus_rx[bus.rx_next++] : 0;
    if (port == reset_port) {  // the error register: bit 0 is 0 while raised
        read_control();
        return error_raised ? 0xFE : 0xFF;
    }
    return 0xFF;  // nothing answers there
}

static void sim_out(uint16_t port, uint8_t value) {
    char line[32];
    if (port == data_out_port) {
        if (make_room()) bus_tx[bus.tx_next++] = value;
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
    in_is_socket = is_socket(the_link.in_fd);
    out_is_socket = is_socket(the_link.out_fd);
    prepare_descriptor(the_link.in_fd, in_is_socket);
    prepare_descriptor(the_link.out_fd, out_is_socket);
    prepare_descriptor(control.in_fd, false);
    prepare_descriptor(control.out_fd, false);
    bus.window_base = base;
    data_in_port = (uint16_t)(base + link_read_offset);
    data_out_port = (uint16_t)(base + link_write_offset);
    in_status_port = (uint16_t)(base + link_in_status_offset);
    out_status_port = (uint16_t)(base + link_out_status_offset);
    reset_port = (uint16_t)(base + link_reset_offset);  // and the error register
    analyse_port = (uint16_t)(base + link_analyse_offset);
    bus.rx_next = bus.rx_end = 0;
    bus.tx_next = tx_unsent = 0;
    bus.tx_end = bus_buffer_size;
    bus.slow_in = sim_in;
    bus.slow_out = sim_out;
    started = true;
}

void sim_adapter_boot_wait(long us) { output_wait_ns = us * 1000 / 4000 > 0 ? us * 1000 / 4000 : 1; }

void link_send_held() {
    dos_check_break();
    while (holds_output())
        if (!flush_some()) wait_sending(-1, 0);
}

void link_wait_host(int fd, short events) {
    dos_check_break();
    if (holds_output()) flush_some();
    while (!wait_sending(fd, events)) {
    }
}

bool link_wait_host_within(int fd, short events, int ms) {
    dos_check_break();
    if (holds_output()) flush_some();
    return wait_sending(fd, events, ms);
}

void link_pause(int ms) {
    dos_check_break();
    wait_sending(-1, 0, ms);
}

void link_watch_error(void (*raised)()) { raised_handler = raised; }

// At exit: send what is left, giving up if the network stops taking bytes.
void sim_adapter_flush() {
    if (link_closed || bus.tx_end == 0) return;
    int idle_rounds = 0;
    while (tx_unsent < bus.tx_next && idle_rounds < 10) {
        uint32_t before = tx_unsent;
        ssize_t n = send_now(bus_tx + tx_unsent, bus.tx_next - tx_unsent);
        if (n > 0) tx_unsent += (uint32_t)n;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
        if (tx_unsent == before) {
            pollfd p = {the_link.out_fd, POLLOUT, 0};
            poll(&p, 1, 50);
            idle_rounds++;
        } else {
            idle_rounds = 0;
        }
    }
    tx_unsent = bus.tx_next = 0;
}
