// Parsing PRYSSOR_LINK and PRYSSOR_LINK_CONTROL and opening what they name.
#include "host/link.h"
#include "host/breaks.h"
#include "host/host_seams.h"
#include "host/port_bus.h"
#include "host/trace_file.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

static bool using_ports = false;
static char listen_path[108];  // unix-listen socket file, removed at exit

static void remove_listen_path() {
    if (listen_path[0] != '\0') unlink(listen_path);
}

// Waits for one connection; a break while waiting takes the break path.
static int accept_one(int fd) {
    for (;;) {
        dos_check_break();
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;  // bounded, so a break is never missed
        int conn = accept(fd, nullptr, nullptr);
        if (conn >= 0 || errno != EINTR) return conn;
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

// A descriptor number: digits only, and it must be open.
static bool parse_fd(const char *text, int *fd) {
    if (*text < '0' || *text > '9') return false;
    long v = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        v = v * 10 + (*text - '0');
        if (v > 1000000) return false;
    }
    if (*text != '\0') return false;
    *fd = (int)v;
    return true;
}

static bool open_fd_form(const char *spec, link_stream *s, char *why, int size) {
    char first[32];
    const char *comma = strchr(spec, ',');
    size_t n = comma ? (size_t)(comma - spec) : strlen(spec);
    if (n == 0 || n >= sizeof first) return fail(why, size, "malformed descriptor");
    memcpy(first, spec, n);
    first[n] = '\0';
    if (!parse_fd(first, &s->in_fd)) return fail(why, size, "malformed descriptor");
    s->out_fd = s->in_fd;
    if (comma && !parse_fd(comma + 1, &s->out_fd))
        return fail(why, size, "malformed descriptor");
    if (fcntl(s->in_fd, F_GETFD) < 0 || fcntl(s->out_fd, F_GETFD) < 0)
        return fail_errno(why, size, "descriptor not open");
    return true;
}

// Splits "HOST:PORT" (HOST may be empty when `default_host` is given).
static bool split_host_port(const char *spec, const char *default_host, char *host,
                            int host_size, char *port, int port_size) {
    const char *colon = strrchr(spec, ':');
    const char *p = colon ? colon + 1 : spec;
    size_t hn = colon ? (size_t)(colon - spec) : 0;
    if (*p == '\0' || strlen(p) >= (size_t)port_size) return false;
    for (const char *c = p; *c; c++)
        if (*c < '0' || *c > '9') return false;
    if (hn == 0) {
        if (default_host == nullptr) return false;
        snprintf(host, host_size, "%s", default_host);
    } else {
        if (hn >= (size_t)host_size) return false;
        memcpy(host, spec, hn);
        host[hn] = '\0';
    }
    snprintf(port, port_size, "%s", p);
    return true;
}

static bool open_tcp(const char *spec, bool listening, link_stream *s, char *why, int size) {
    char host[256], port[16];
    if (!split_host_port(spec, listening ? "127.0.0.1" : nullptr, host, sizeof host, port,
                         sizeof port))
        return fail(why, size, "malformed address (expected HOST:PORT)");
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    if (listening) hints.ai_flags = AI_PASSIVE;
    int rc = getaddrinfo(host, port, &hints, &res);
    if (rc != 0) {
        snprintf(why, size, "cannot resolve %s: %s", host, gai_strerror(rc));
        return false;
    }
    int fd = socket(res->ai_family, res->ai_socktype, res->ai_protocol);
    if (fd < 0) {
        freeaddrinfo(res);
        return fail_errno(why, size, "socket");
    }
    if (listening) {
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, res->ai_addr, res->ai_addrlen) < 0 || listen(fd, 1) < 0) {
            freeaddrinfo(res);
            return fail_errno(why, size, "cannot listen");
        }
        freeaddrinfo(res);
        int conn = accept_one(fd);
        if (conn < 0) return fail_errno(why, size, "accept");
        close(fd);
        fd = conn;
    } else {
        if (connect(fd, res->ai_addr, res->ai_addrlen) < 0) {
            freeaddrinfo(res);
            return fail_errno(why, size, "cannot connect");
        }
        freeaddrinfo(res);
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    s->in_fd = s->out_fd = fd;
    return true;
}

static bool open_unix(const char *path, bool listening, link_stream *s, char *why, int size) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (*path == '\0' || strlen(path) >= sizeof addr.sun_path)
        return fail(why, size, "socket path empty or too long");
    strcpy(addr.sun_path, path);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return fail_errno(why, size, "socket");
    if (listening) {
        mode_t old = umask(0177);  // the socket file is the user's alone
        int rc = bind(fd, (sockaddr *)&addr, sizeof addr);
        umask(old);
        if (rc < 0) return fail_errno(why, size, "cannot listen");
        snprintf(listen_path, sizeof listen_path, "%s", path);
        atexit(remove_listen_path);
        if (listen(fd, 1) < 0) return fail_errno(why, size, "cannot listen");
        int conn = accept_one(fd);
        if (conn < 0) return fail_errno(why, size, "accept");
        close(fd);
        fd = conn;
    } else if (connect(fd, (sockaddr *)&addr, sizeof addr) < 0) {
        return fail_errno(why, size, "cannot connect");
    }
    s->in_fd = s->out_fd = fd;
    return true;
}

static bool open_device(const char *path, link_stream *s, char *why, int size) {
    int fd = open(path, O_RDWR | O_NOCTTY);
    if (fd < 0) return fail_errno(why, size, "cannot open device");
    termios t;
    if (tcgetattr(fd, &t) == 0) {  // a serial line carries raw bytes
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    s->in_fd = s->out_fd = fd;
    return true;
}

bool link_stream_open(const char *setting, link_stream *s, char *why, int size) {
    struct form { const char *prefix; int kind; };
    static const form forms[] = {{"fd:", 0},        {"tcp:", 1},        {"tcp-listen:", 2},
                                 {"unix:", 3},      {"unix-listen:", 4}, {"dev:", 5}};
    for (const form &f : forms) {
        size_t n = strlen(f.prefix);
        if (strncmp(setting, f.prefix, n) != 0) continue;
        const char *rest = setting + n;
        switch (f.kind) {
        case 0: return open_fd_form(rest, s, why, size);
        case 1: return open_tcp(rest, false, s, why, size);
        case 2: return open_tcp(rest, true, s, why, size);
        case 3: return open_unix(rest, false, s, why, size);
        case 4: return open_unix(rest, true, s, why, size);
        default: return open_device(rest, s, why, size);
        }
    }
    return fail(why, size, "unknown form (fd:, tcp:, tcp-listen:, unix:, unix-listen:, dev:)");
}

[[noreturn]] static void refuse(const char *name, const char *value, const char *why) {
    fprintf(stderr, "%s: cannot open the link adapter: %s=%s: %s\n",
            program_invocation_short_name, name, value, why);
    trace_host_ending = "the link adapter could not be opened";
    host_exit(1);
}

void link_open(uint16_t base, void (*closed)()) {
    char why[256];
    const char *setting = getenv("PRYSSOR_LINK");
    const char *control = getenv("PRYSSOR_LINK_CONTROL");
    if (setting == nullptr || strcmp(setting, "ports") == 0) {
        if (control != nullptr)
            refuse("PRYSSOR_LINK_CONTROL", control, "only the simulated adapter has one");
        if (!pc_ports_open(base, why, sizeof why))
            refuse("PRYSSOR_LINK", setting ? setting : "(unset, the PC's own ports)", why);
        using_ports = true;
        return;
    }
    link_stream link, ctl;
    if (!link_stream_open(setting, &link, why, sizeof why)) refuse("PRYSSOR_LINK", setting, why);
    if (control != nullptr && !link_stream_open(control, &ctl, why, sizeof why))
        refuse("PRYSSOR_LINK_CONTROL", control, why);
    sim_adapter_start(link, ctl, base, closed);
    atexit(link_flush);
}

void link_flush() {
    if (!using_ports) sim_adapter_flush();
}

bool link_port_allowed(uint16_t port) {
    return using_ports ? pc_ports_allowed(port) : true;
}
