// Opening what PRYSSOR_LINK and PRYSSOR_LINK_CONTROL name, and the choice of
// a stream form's file by its form.  The settings are taken apart first
// (link_parse.cpp), before anything is opened; then the listeners listen, the
// other forms connect, and the listeners' connections are taken in whichever
// order they come.  Every wait here is a bounded poll with the break checked
// before it, so a break ends a server that waits for its network.  The forms
// themselves are one file each (link_backends.h).
#include "host/link/link_backends.h"
#include "host/process/breaks.h"
#include "host/process/host_seams.h"
#include "host/process/std_lines.h"
#include "host/link/port_bus.h"
#include "host/process/trace_file.h"
#include "host/process/stderr_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>

// One of the two settings, from its text to its open stream.
struct endpoint {
    const char *name;       // the variable: "PRYSSOR_LINK"
    const char *value;      // its text; null when unset
    link_setting setting;
    link_listener listener;  // a listening form's, until its connection comes
    link_stream stream;
};

static endpoint endpoints[2] = {{"PRYSSOR_LINK", nullptr, {}, {}, {}},
                                {"PRYSSOR_LINK_CONTROL", nullptr, {}, {}, {}}};
static endpoint &link_end = endpoints[0];
static endpoint &control_end = endpoints[1];
static bool settings_read = false;
static bool using_ports = false;

// The forms that do not listen, each by its own file.
static bool open_connected(const link_setting &s, link_stream *out, char *why, int size) {
    switch (s.form) {
    case link_form::fd: return link_fd_open(s, out, why, size);
    case link_form::tcp: return link_tcp_connect(s, out, why, size);
    case link_form::unix_connect: return link_unix_connect(s, out, why, size);
    case link_form::device: return link_device_open(s, out, why, size);
    default: return link_fail(why, size, "a listening form");
    }
}

// Takes the listeners' connections in whichever order they come.  With a
// `closed` handler the streams already open are watched meanwhile, and one
// that the network closes ends the wait as a closed link.  Gives the endpoint
// whose accept failed, or null.
static endpoint *take_connections(endpoint *eps, int count, void (*closed)(const endpoint &),
                                  char *why, int size, void (*connected)(const endpoint &) = nullptr) {
    for (;;) {
        pollfd p[2];
        bool waiting = false;
        for (int i = 0; i < count; i++) {
            p[i] = {-1, 0, 0};
            if (eps[i].listener.fd >= 0) {
                p[i] = {eps[i].listener.fd, POLLIN, 0};
                waiting = true;
            } else if (closed != nullptr && eps[i].stream.in_fd >= 0) {
                p[i] = {eps[i].stream.in_fd, POLLRDHUP, 0};
            }
        }
        if (!waiting) return nullptr;
        dos_check_break();
        if (break_poll(p, count, link_wait_slice_ms) <= 0) continue;  // a break ends it at once
        for (int i = 0; i < count; i++) {
            if (p[i].revents == 0) continue;
            if (eps[i].listener.fd < 0) closed(eps[i]);
            if (!link_socket_accept(eps[i].setting, &eps[i].listener, &eps[i].stream, why, size))
                return &eps[i];
            if (connected != nullptr && eps[i].listener.fd < 0) connected(eps[i]);
        }
    }
}

// ---- The server's settings ----

static void (*server_closed)() = nullptr;  // the server's way out for a closed link

// A closed link is told in a line of its own, naming the setting, before the
// server's way out, whose message is the raised error line's.  From the
// leaving on, a standard error stream that takes nothing cannot hold it.
static void network_closed(const endpoint &e) {
    break_leaving();
    stderr_own_line();  // the boot's progress text may be on it
    fprintf(stderr, "%s: the network closed %s (%s=%s)\n", program_invocation_short_name,
            &e == &control_end ? "the link's control channel" : "the link", e.name, e.value);
    server_closed();
}

static void link_closed() { network_closed(link_end); }

[[noreturn]] static void refuse(const endpoint &e, const char *why) {
    break_bound();
    fprintf(stderr, "%s: cannot open the link adapter: %s=%s: %s\n", program_invocation_short_name,
            e.name, e.value ? e.value : "(unset, the PC's own ports)", why);
    trace_host_ending = "the link adapter could not be opened";
    host_exit(1);
}

void link_settings_read() {
    char why[256];
    settings_read = true;
    link_end.value = getenv("PRYSSOR_LINK");
    control_end.value = getenv("PRYSSOR_LINK_CONTROL");
    if (link_end.value == nullptr || strcmp(link_end.value, "ports") == 0) {
        using_ports = true;
        if (control_end.value != nullptr) refuse(control_end, "only the simulated adapter has one");
        return;
    }
    for (endpoint &e : endpoints)
        if (e.value != nullptr && !link_setting_parse(e.value, &e.setting, why, sizeof why, &e == &link_end))
            refuse(e, why);
    if (control_end.setting.wait_us != 0) refuse(control_end, "the wait is the link's own: give it in PRYSSOR_LINK");
}

bool link_listens() {
    if (using_ports) return false;
    for (const endpoint &e : endpoints)
        if (e.value != nullptr && link_setting_listens(e.setting)) return true;
    return false;
}

// Who connected goes into the trace, and is said to a person: a stray
// connection (a port scanner, a browser) would otherwise end the run with
// nothing to say whose it was.
static void tell_connected(const endpoint &e) {
    char text[200];
    snprintf(text, sizeof text, "connection from %s on %s", e.listener.peer,
             &e == &control_end ? "the link's control channel" : "the link");
    if (trace_event_hook != nullptr) trace_event_hook(text);
    if (isatty(STDERR_FILENO)) fprintf(stderr, "%s: %s\n", program_invocation_short_name, text);
}

// Said once, and only to a person: a program reading the standard error
// stream gets nothing it did not get before.
static void tell_where_waiting() {
    if (!isatty(STDERR_FILENO)) return;
    const link_listener &ll = link_end.listener, &cl = control_end.listener;
    bool link = ll.fd >= 0, control = cl.fd >= 0;
    char line[640] = "";  // a terminal paused by its user holds the line as any other host wait
    if (link && control)
        snprintf(line, sizeof line, "%s: waiting for the network on %s and its control channel on %s\n",
                 program_invocation_short_name, ll.where, cl.where);
    else if (link)
        snprintf(line, sizeof line, "%s: waiting for the network on %s\n", program_invocation_short_name, ll.where);
    else if (control)
        snprintf(line, sizeof line, "%s: waiting for the network's control channel on %s\n",
                 program_invocation_short_name, cl.where);
    std_line(stderr, line);
    // Beyond loopback, whoever connects first is the network, with all it may do here.
    bool link_open_wide = link && ll.reachable, control_open_wide = control && cl.reachable;
    if (!link_open_wide && !control_open_wide) return;
    snprintf(line, sizeof line, "%s: anyone who can reach %s%s%s gets the network's rights on this machine\n",
             program_invocation_short_name, link_open_wide ? ll.where : "",
             link_open_wide && control_open_wide ? " or " : "", control_open_wide ? cl.where : "");
    std_line(stderr, line);
}

void link_open(uint16_t base, void (*closed)()) {
    char why[256];
    server_closed = closed;
    link_on_lost(closed);
    if (!settings_read) link_settings_read();
    if (using_ports) {
        if (!pc_ports_open(base, why, sizeof why)) refuse(link_end, why);
        return;
    }
    // Listeners first, so that the network may connect while the rest opens.
    for (endpoint &e : endpoints)
        if (e.value != nullptr && link_setting_listens(e.setting) &&
            !link_socket_listen(e.setting, &e.listener, why, sizeof why))
            refuse(e, why);
    for (endpoint &e : endpoints)
        if (e.value != nullptr && !link_setting_listens(e.setting) &&
            !open_connected(e.setting, &e.stream, why, sizeof why))
            refuse(e, why);
    tell_where_waiting();
    if (endpoint *failed = take_connections(endpoints, 2, network_closed, why, sizeof why, tell_connected))
        refuse(*failed, why);
    sim_adapter_start(link_end.stream, control_end.stream, base, link_closed);
    if (link_end.setting.wait_us != 0) sim_adapter_boot_wait(link_end.setting.wait_us);
    atexit(link_flush);
}

bool link_stream_open(const char *text, link_stream *s, char *why, int size) {
    endpoint e = {"", text, {}, {}, {}};
    if (!link_setting_parse(text, &e.setting, why, size)) return false;
    if (!link_setting_listens(e.setting)) return open_connected(e.setting, s, why, size);
    if (!link_socket_listen(e.setting, &e.listener, why, size) ||
        take_connections(&e, 1, nullptr, why, size) != nullptr)
        return false;
    *s = e.stream;
    return true;
}

bool link_streams_open(const char *const *texts, int count, link_stream *out,
                       void (*waiting)(const char *const *where, const bool *reachable, int count), char *why,
                       int size,
                       int *failed) {
    endpoint eps[2] = {{"", nullptr, {}, {}, {}}, {"", nullptr, {}, {}, {}}};
    const char *where[2] = {nullptr, nullptr};
    bool reachable[2] = {false, false};
    count = count < 2 ? count : 2;
    for (int i = 0; i < count; i++) {
        *failed = i;
        eps[i].value = texts[i];
        if (!link_setting_parse(texts[i], &eps[i].setting, why, size)) return false;
    }
    for (int i = 0; i < count; i++) {
        *failed = i;
        if (!link_setting_listens(eps[i].setting)) continue;
        if (!link_socket_listen(eps[i].setting, &eps[i].listener, why, size)) return false;
        where[i] = eps[i].listener.where;
        reachable[i] = eps[i].listener.reachable;
    }
    for (int i = 0; i < count; i++) {
        *failed = i;
        if (!link_setting_listens(eps[i].setting) && !open_connected(eps[i].setting, &eps[i].stream, why, size))
            return false;
    }
    if (waiting != nullptr && (where[0] != nullptr || where[1] != nullptr)) waiting(where, reachable, count);
    if (endpoint *bad = take_connections(eps, count, nullptr, why, size)) {
        *failed = (int)(bad - eps);
        return false;
    }
    for (int i = 0; i < count; i++) out[i] = eps[i].stream;
    return true;
}

void link_say_boot_bound() {
    if (using_ports) {
        fprintf(stderr, "%s: the link adapter took no byte in 4000 polls of its output status\n",
                program_invocation_short_name);
        return;
    }
    long us = link_end.setting.wait_us != 0 ? link_end.setting.wait_us : link_boot_wait_default_us;
    char seconds[32];
    snprintf(seconds, sizeof seconds, "%.6f", us / 1e6);
    for (char *end = seconds + strlen(seconds) - 1; *end == '0' || *end == '.'; end--) {
        bool point = *end == '.';
        *end = '\0';
        if (point) break;
    }
    fprintf(stderr, "%s: the network took no byte for %s second%s (PRYSSOR_LINK=%s; ,wait=SECONDS waits longer)\n",
            program_invocation_short_name, seconds, us == 1000000 ? "" : "s", link_end.value);
}

void link_flush() {
    if (!using_ports) sim_adapter_flush();
}

bool link_port_allowed(uint16_t port) {
    return using_ports ? pc_ports_allowed(port) : true;
}