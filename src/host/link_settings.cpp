// Opening what PRYSSOR_LINK and PRYSSOR_LINK_CONTROL name.  The settings are
// taken apart first (link_parse.cpp), before anything is opened; then the
// listeners listen, the other forms connect, and the listeners' connections
// are taken in whichever order they come.  Every wait here is a bounded poll
// with the break checked before it, so a break ends a server that waits for
// its network.
#include "host/link.h"
#include "host/breaks.h"
#include "host/host_seams.h"
#include "host/port_bus.h"
#include "host/trace_file.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

static const int wait_slice_ms = 100;  // every wait is cut into these, each after a break check

// One of the two settings, from its text to its open stream.
struct endpoint {
    const char *name;       // the variable: "PRYSSOR_LINK"
    const char *value;      // its text; null when unset
    link_setting setting;
    int listener;           // a listening form's socket until its connection comes
    char where[160];        // where it listens, as told to the user
    bool reachable;         // it listens on an address other than loopback
    link_stream stream;
};

static endpoint endpoints[2] = {{"PRYSSOR_LINK", nullptr, {}, -1, "", false, {}},
                                {"PRYSSOR_LINK_CONTROL", nullptr, {}, -1, "", false, {}}};
static endpoint &link_end = endpoints[0];
static endpoint &control_end = endpoints[1];
static bool settings_read = false;
static bool using_ports = false;

// The socket files this server made, removed at exit: each only while the
// name still is that socket, so that a file put there since stays.
struct listen_path {
    char path[sizeof(sockaddr_un::sun_path)];
    dev_t dev;
    ino_t ino;
};
static listen_path listen_paths[2];

static bool is_socket_file(const char *path, dev_t dev, ino_t ino) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == dev && st.st_ino == ino;
}

static void remove_listen_paths() {
    for (const listen_path &l : listen_paths)
        if (l.path[0] != '\0' && is_socket_file(l.path, l.dev, l.ino)) unlink(l.path);
}

void link_remove_listen_paths() { remove_listen_paths(); }

static void remember_listen_path(const char *path, const struct stat &st) {
    static bool registered = false;
    for (listen_path &slot : listen_paths) {
        if (slot.path[0] != '\0') continue;
        snprintf(slot.path, sizeof slot.path, "%s", path);
        slot.dev = st.st_dev;
        slot.ino = st.st_ino;
        if (!registered) atexit(remove_listen_paths);
        registered = true;
        return;
    }
}

static bool fail(char *why, int size, const char *what) {
    snprintf(why, size, "%s", what);
    return false;
}

static bool fail_errno(char *why, int size, const char *what) {
    snprintf(why, size, "%s: %s", what, strerror(errno));
    return false;
}

static void set_blocking(int fd, bool blocking) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// ---- Connecting ----

// Waits for a non-blocking connect to finish; errno tells how it failed.
static bool wait_connected(int fd) {
    for (;;) {
        dos_check_break();
        int ready = break_poll_fd(fd, POLLOUT, wait_slice_ms);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        int err = 0;
        socklen_t n = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &n) < 0) return false;
        errno = err;
        return err == 0;
    }
}

// A connect that a break ends: the socket is non-blocking while it is made.
// A Unix listener whose queue is full is tried again.
static bool connect_breakable(int fd, const sockaddr *addr, socklen_t len) {
    set_blocking(fd, false);
    for (;;) {
        dos_check_break();
        if (connect(fd, addr, len) == 0) break;
        if (errno == EAGAIN) {
            break_poll(nullptr, 0, wait_slice_ms);
            continue;
        }
        if (errno != EINPROGRESS && errno != EINTR) return false;
        if (!wait_connected(fd)) return false;
        break;
    }
    set_blocking(fd, true);
    return true;
}

static bool resolve(const link_setting &s, bool listening, addrinfo **res, char *why, int size) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (listening ? AI_PASSIVE : 0);
    char port[8];
    snprintf(port, sizeof port, "%d", s.port);
    int rc = getaddrinfo(s.host, port, &hints, res);
    if (rc == 0) return true;
    snprintf(why, size, "cannot resolve %s: %s", s.host,
             rc == EAI_SYSTEM ? strerror(errno) : gai_strerror(rc));
    return false;
}

// Tries every address the name resolves to, in the resolver's order.
static bool connect_tcp(const link_setting &s, link_stream *out, char *why, int size) {
    addrinfo *res;
    if (!resolve(s, false, &res, why, size)) return false;
    int fd = -1, err = 0;
    for (addrinfo *a = res; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && connect_breakable(fd, a->ai_addr, a->ai_addrlen)) break;
        err = errno;
        if (fd >= 0) close(fd);
        fd = -1;
    }
    freeaddrinfo(res);
    errno = err;
    if (fd < 0) return fail_errno(why, size, "cannot connect");
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    out->in_fd = out->out_fd = fd;
    return true;
}

static sockaddr_un unix_address(const char *path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path);  // the parser bounds it
    return addr;
}

static bool connect_unix(const link_setting &s, link_stream *out, char *why, int size) {
    sockaddr_un addr = unix_address(s.path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail_errno(why, size, "socket");
    if (!connect_breakable(fd, (sockaddr *)&addr, sizeof addr)) {
        int err = errno;
        close(fd);
        errno = err;
        return fail_errno(why, size, "cannot connect");
    }
    out->in_fd = out->out_fd = fd;
    return true;
}

static bool open_fd_form(const link_setting &s, link_stream *out, char *why, int size) {
    if (fcntl(s.in_fd, F_GETFD) < 0 || fcntl(s.out_fd, F_GETFD) < 0)
        return fail_errno(why, size, "descriptor not open");
    out->in_fd = s.in_fd;
    out->out_fd = s.out_fd;
    return true;
}

// ---- A device ----

static int device_fd = -1;
static termios device_modes;  // the line's modes as found, put back at exit

static void restore_device() {
    if (device_fd >= 0) tcsetattr(device_fd, TCSANOW, &device_modes);
}

// A terminal line carries the link's bytes as they are: raw, no modem
// control, at the speed asked for.
static bool make_raw(int fd, termios t, const link_setting &s, char *why, int size) {
    device_modes = t;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (s.speed != 0) {
        cfsetispeed(&t, (speed_t)s.speed_code);
        cfsetospeed(&t, (speed_t)s.speed_code);
    }
    if (tcsetattr(fd, TCSANOW, &t) != 0) return fail_errno(why, size, "cannot set the line's modes");
    termios now;
    if (s.speed != 0 && (tcgetattr(fd, &now) != 0 || cfgetospeed(&now) != (speed_t)s.speed_code)) {
        tcsetattr(fd, TCSANOW, &device_modes);
        return fail(why, size, "the device does not take that speed");
    }
    device_fd = fd;
    atexit(restore_device);
    return true;
}

static bool open_device(const link_setting &s, link_stream *out, char *why, int size) {
    // Non-blocking, so that a serial line without carrier does not hold the open.
    int fd = open(s.path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail_errno(why, size, "cannot open device");
    struct stat st;
    termios t;
    bool ok;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        ok = fail(why, size, "not a character device");
    else if (tcgetattr(fd, &t) == 0)
        ok = make_raw(fd, t, s, why, size);
    else
        ok = s.speed == 0 || fail(why, size, "a speed is given but the device is not a terminal");
    if (!ok) {
        close(fd);
        return false;
    }
    out->in_fd = out->out_fd = fd;
    return true;
}

// The forms that do not listen.
static bool open_connected(const link_setting &s, link_stream *out, char *why, int size) {
    switch (s.form) {
    case link_form::fd: return open_fd_form(s, out, why, size);
    case link_form::tcp: return connect_tcp(s, out, why, size);
    case link_form::unix_connect: return connect_unix(s, out, why, size);
    case link_form::device: return open_device(s, out, why, size);
    default: return fail(why, size, "a listening form");
    }
}

// ---- Listening ----

// "127.0.0.1:5000", "[::1]:5000" or the socket's path: where a listener waits.
static void describe_listener(endpoint &e) {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    char host[INET6_ADDRSTRLEN] = "?";
    if (getsockname(e.listener, (sockaddr *)&a, &n) != 0) a.ss_family = AF_UNSPEC;
    if (a.ss_family == AF_INET) {
        sockaddr_in *in = (sockaddr_in *)&a;
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        snprintf(e.where, sizeof e.where, "%s:%d", host, ntohs(in->sin_port));
        e.reachable = (ntohl(in->sin_addr.s_addr) >> 24) != 127;
    } else if (a.ss_family == AF_INET6) {
        sockaddr_in6 *in6 = (sockaddr_in6 *)&a;
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        snprintf(e.where, sizeof e.where, "[%s]:%d", host, ntohs(in6->sin6_port));
        e.reachable = !IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr) &&
                      !(IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127);
    } else {
        snprintf(e.where, sizeof e.where, "%s", e.setting.path);
    }
}

static bool listen_tcp(endpoint &e, char *why, int size) {
    addrinfo *res;
    if (!resolve(e.setting, true, &res, why, size)) return false;
    int fd = -1, err = 0;
    for (addrinfo *a = res; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 1) == 0) break;
        err = errno;
        close(fd);
        fd = -1;
    }
    freeaddrinfo(res);
    errno = err;
    if (fd < 0) return fail_errno(why, size, "cannot listen");
    e.listener = fd;
    return true;
}

// While a server listens on a socket file it holds an abstract socket named
// after the file's device and inode: the kernel gives such a name to one
// socket alone and frees it when its holder dies.  So a second server finds
// out that a live one holds the path without connecting to it, which the
// first would take for its network.
static int bind_owner_mark(dev_t dev, ino_t ino) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    int n = snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1, "pryssor-listen-%llx-%llx",
                     (unsigned long long)dev, (unsigned long long)ino);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && bind(fd, (const sockaddr *)&addr, (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + n)) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        fd = -1;
    }
    return fd;
}

// A socket file that nobody answers on, left by a server that was killed.
// Only a socket is ever taken for stale; anything else stays where it is.
// One that a live server holds is never connected to; one of some other
// program is asked whether it answers.
static bool stale_socket(const sockaddr_un &addr) {
    struct stat st;
    if (lstat(addr.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    int mark = bind_owner_mark(st.st_dev, st.st_ino);
    if (mark < 0) return false;  // in use: its server lives
    close(mark);
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0) return false;
    bool stale = connect(probe, (const sockaddr *)&addr, sizeof addr) < 0 && errno == ECONNREFUSED;
    close(probe);
    return stale;
}

static int bind_private(int fd, const sockaddr_un &addr) {
    mode_t old = umask(0177);  // the socket file is the user's alone
    int rc = bind(fd, (const sockaddr *)&addr, sizeof addr);
    umask(old);
    return rc;
}

static bool listen_unix(endpoint &e, char *why, int size) {
    sockaddr_un addr = unix_address(e.setting.path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail_errno(why, size, "socket");
    int rc = bind_private(fd, addr);
    if (rc < 0 && errno == EADDRINUSE) {
        struct stat st;
        if (lstat(addr.sun_path, &st) == 0 && !S_ISSOCK(st.st_mode)) {
            close(fd);
            return fail(why, size, "cannot listen: not a socket (something else is at the path)");
        }
        if (stale_socket(addr)) {
            unlink(addr.sun_path);
            rc = bind_private(fd, addr);
        } else {
            errno = EADDRINUSE;  // the probe's own errno is not the one to tell
        }
    }
    if (rc < 0) {
        int err = errno;
        close(fd);
        errno = err;
        return fail_errno(why, size, "cannot listen");
    }
    struct stat st;
    if (lstat(addr.sun_path, &st) == 0) {
        remember_listen_path(addr.sun_path, st);
        bind_owner_mark(st.st_dev, st.st_ino);  // held until the server ends
    }
    if (listen(fd, 1) < 0) return fail_errno(why, size, "cannot listen");
    e.listener = fd;
    return true;
}

static bool start_listening(endpoint &e, char *why, int size) {
    bool ok = e.setting.form == link_form::tcp_listen ? listen_tcp(e, why, size)
                                                      : listen_unix(e, why, size);
    if (ok) describe_listener(e);
    return ok;
}

// Takes a listener's connection, if one is there.
static bool take_connection(endpoint &e, char *why, int size) {
    int conn = accept4(e.listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) return true;
        return fail_errno(why, size, "accept");
    }
    close(e.listener);
    e.listener = -1;
    int one = 1;
    if (e.setting.form == link_form::tcp_listen)
        setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    e.stream.in_fd = e.stream.out_fd = conn;
    return true;
}

// Takes the listeners' connections in whichever order they come.  With a
// `closed` handler the streams already open are watched meanwhile, and one
// that the network closes ends the wait as a closed link.  Gives the endpoint
// whose accept failed, or null.
static endpoint *take_connections(endpoint *eps, int count, void (*closed)(const endpoint &),
                                  char *why, int size) {
    for (;;) {
        pollfd p[2];
        bool waiting = false;
        for (int i = 0; i < count; i++) {
            p[i] = {-1, 0, 0};
            if (eps[i].listener >= 0) {
                p[i] = {eps[i].listener, POLLIN, 0};
                waiting = true;
            } else if (closed != nullptr && eps[i].stream.in_fd >= 0) {
                p[i] = {eps[i].stream.in_fd, POLLRDHUP, 0};
            }
        }
        if (!waiting) return nullptr;
        dos_check_break();
        if (break_poll(p, count, wait_slice_ms) <= 0) continue;  // a break ends it at once
        for (int i = 0; i < count; i++) {
            if (p[i].revents == 0) continue;
            if (eps[i].listener < 0) closed(eps[i]);
            if (!take_connection(eps[i], why, size)) return &eps[i];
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
}

bool link_listens() {
    if (using_ports) return false;
    for (const endpoint &e : endpoints)
        if (e.value != nullptr && link_setting_listens(e.setting)) return true;
    return false;
}

// Said once, and only to a person: a program reading the standard error
// stream gets nothing it did not get before.
static void tell_where_waiting() {
    if (!isatty(STDERR_FILENO)) return;
    bool link = link_end.listener >= 0, control = control_end.listener >= 0;
    if (link && control)
        fprintf(stderr, "waiting for the network on %s and its control channel on %s\n",
                link_end.where, control_end.where);
    else if (link)
        fprintf(stderr, "waiting for the network on %s\n", link_end.where);
    else if (control)
        fprintf(stderr, "waiting for the network's control channel on %s\n", control_end.where);
    // Beyond loopback, whoever connects first is the network, with all it may do here.
    bool link_open_wide = link && link_end.reachable, control_open_wide = control && control_end.reachable;
    if (link_open_wide || control_open_wide)
        fprintf(stderr, "%s: anyone who can reach %s%s%s gets the network's rights on this machine\n",
                program_invocation_short_name, link_open_wide ? link_end.where : "",
                link_open_wide && control_open_wide ? " or " : "",
                control_open_wide ? control_end.where : "");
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
        if (e.value != nullptr && link_setting_listens(e.setting) && !start_listening(e, why, sizeof why))
            refuse(e, why);
    for (endpoint &e : endpoints)
        if (e.value != nullptr && !link_setting_listens(e.setting) &&
            !open_connected(e.setting, &e.stream, why, sizeof why))
            refuse(e, why);
    tell_where_waiting();
    if (endpoint *failed = take_connections(endpoints, 2, network_closed, why, sizeof why))
        refuse(*failed, why);
    sim_adapter_start(link_end.stream, control_end.stream, base, link_closed);
    atexit(link_flush);
}

bool link_stream_open(const char *text, link_stream *s, char *why, int size) {
    endpoint e = {"", text, {}, -1, "", false, {}};
    if (!link_setting_parse(text, &e.setting, why, size)) return false;
    if (!link_setting_listens(e.setting)) return open_connected(e.setting, s, why, size);
    if (!start_listening(e, why, size) || take_connections(&e, 1, nullptr, why, size) != nullptr)
        return false;
    *s = e.stream;
    return true;
}

bool link_streams_open(const char *const *texts, int count, link_stream *out,
                       void (*waiting)(const char *const *where, int count), char *why, int size,
                       int *failed) {
    endpoint eps[2] = {{"", nullptr, {}, -1, "", {}}, {"", nullptr, {}, -1, "", {}}};
    const char *where[2] = {nullptr, nullptr};
    count = count < 2 ? count : 2;
    for (int i = 0; i < count; i++) {
        *failed = i;
        eps[i].value = texts[i];
        if (!link_setting_parse(texts[i], &eps[i].setting, why, size)) return false;
    }
    for (int i = 0; i < count; i++) {
        *failed = i;
        if (!link_setting_listens(eps[i].setting)) continue;
        if (!start_listening(eps[i], why, size)) return false;
        where[i] = eps[i].where;
    }
    for (int i = 0; i < count; i++) {
        *failed = i;
        if (!link_setting_listens(eps[i].setting) && !open_connected(eps[i].setting, &eps[i].stream, why, size))
            return false;
    }
    if (waiting != nullptr && (where[0] != nullptr || where[1] != nullptr)) waiting(where, count);
    if (endpoint *bad = take_connections(eps, count, nullptr, why, size)) {
        *failed = (int)(bad - eps);
        return false;
    }
    for (int i = 0; i < count; i++) out[i] = eps[i].stream;
    return true;
}

void link_flush() {
    if (!using_ports) sim_adapter_flush();
}

bool link_port_allowed(uint16_t port) {
    return using_ports ? pc_ports_allowed(port) : true;
}
