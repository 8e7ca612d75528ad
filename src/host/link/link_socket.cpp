// The socket forms: tcp:HOST:PORT and unix:PATH connect, tcp-listen: and
// unix-listen: listen for one connection.  A connect and an accept are each a
// bounded poll with the break checked before it, so a break ends a server
// that waits for its network.  The socket files made here are removed at
// exit, each only while the name still is that socket.
#include "host/link/link_backends.h"
#include "host/process/breaks.h"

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
#include <unistd.h>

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

// ---- Connecting ----

// Waits for a non-blocking connect to finish; errno tells how it failed.
static bool wait_connected(int fd) {
    for (;;) {
        dos_check_break();
        int ready = break_poll_fd(fd, POLLOUT, link_wait_slice_ms);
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
            break_poll(nullptr, 0, link_wait_slice_ms);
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
bool link_tcp_connect(const link_setting &s, link_stream *out, char *why, int size) {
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
    if (fd < 0) return link_fail_errno(why, size, "cannot connect");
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

bool link_unix_connect(const link_setting &s, link_stream *out, char *why, int size) {
    sockaddr_un addr = unix_address(s.path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return link_fail_errno(why, size, "socket");
    if (!connect_breakable(fd, (sockaddr *)&addr, sizeof addr)) {
        int err = errno;
        close(fd);
        struct stat st;
        if (lstat(addr.sun_path, &st) == 0 && !S_ISSOCK(st.st_mode))  // the kernel says only "refused"
            return link_fail(why, size, "cannot connect: not a socket (something else is at the path)");
        errno = err;
        return link_fail_errno(why, size, "cannot connect");
    }
    out->in_fd = out->out_fd = fd;
    return true;
}

// ---- Listening ----

// "127.0.0.1:5000", "[::1]:5000" or the socket's path: where a listener waits.
static void describe_listener(const link_setting &s, link_listener *l) {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    char host[INET6_ADDRSTRLEN] = "?";
    if (getsockname(l->fd, (sockaddr *)&a, &n) != 0) a.ss_family = AF_UNSPEC;
    if (a.ss_family == AF_INET) {
        sockaddr_in *in = (sockaddr_in *)&a;
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        snprintf(l->where, sizeof l->where, "%s:%d", host, ntohs(in->sin_port));
        l->reachable = (ntohl(in->sin_addr.s_addr) >> 24) != 127;
    } else if (a.ss_family == AF_INET6) {
        sockaddr_in6 *in6 = (sockaddr_in6 *)&a;
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        snprintf(l->where, sizeof l->where, "[%s]:%d", host, ntohs(in6->sin6_port));
        l->reachable = !IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr) &&
                      !(IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127);
    } else {
        snprintf(l->where, sizeof l->where, "%s", s.path);
    }
}

static bool listen_tcp(const link_setting &s, link_listener *l, char *why, int size) {
    addrinfo *res;
    if (!resolve(s, true, &res, why, size)) return false;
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
    if (fd < 0) return link_fail_errno(why, size, "cannot listen");
    l->fd = fd;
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

static bool listen_unix(const link_setting &s, link_listener *l, char *why, int size) {
    sockaddr_un addr = unix_address(s.path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return link_fail_errno(why, size, "socket");
    int rc = bind_private(fd, addr);
    if (rc < 0 && errno == EADDRINUSE) {
        struct stat st;
        if (lstat(addr.sun_path, &st) == 0 && !S_ISSOCK(st.st_mode)) {
            close(fd);
            return link_fail(why, size, "cannot listen: not a socket (something else is at the path)");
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
        return link_fail_errno(why, size, "cannot listen");
    }
    struct stat st;
    if (lstat(addr.sun_path, &st) == 0) {
        remember_listen_path(addr.sun_path, st);
        bind_owner_mark(st.st_dev, st.st_ino);  // held until the server ends
    }
    if (listen(fd, 1) < 0) return link_fail_errno(why, size, "cannot listen");
    l->fd = fd;
    return true;
}

bool link_socket_listen(const link_setting &s, link_listener *l, char *why, int size) {
    bool ok = s.form == link_form::tcp_listen ? listen_tcp(s, l, why, size) : listen_unix(s, l, why, size);
    if (ok) describe_listener(s, l);
    return ok;
}

// Who connected: the address and port of a TCP peer; the process and user
// of a Unix socket's, as the kernel tells them.
static void describe_peer(int conn, const sockaddr_storage &a, link_listener *l) {
    char host[INET6_ADDRSTRLEN] = "?";
    if (a.ss_family == AF_INET) {
        const sockaddr_in *in = (const sockaddr_in *)&a;
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        snprintf(l->peer, sizeof l->peer, "%s:%d", host, ntohs(in->sin_port));
    } else if (a.ss_family == AF_INET6) {
        const sockaddr_in6 *in6 = (const sockaddr_in6 *)&a;
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        snprintf(l->peer, sizeof l->peer, "[%s]:%d", host, ntohs(in6->sin6_port));
    } else {
        ucred cred{};
        socklen_t n = sizeof cred;
        if (getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &n) == 0)
            snprintf(l->peer, sizeof l->peer, "pid %ld, uid %ld", (long)cred.pid, (long)cred.uid);
        else
            snprintf(l->peer, sizeof l->peer, "an unknown peer");
    }
}

bool link_socket_accept(const link_setting &s, link_listener *l, link_stream *out, char *why,
                        int size) {
    sockaddr_storage peer{};
    socklen_t peer_size = sizeof peer;
    int conn = accept4(l->fd, (sockaddr *)&peer, &peer_size, SOCK_CLOEXEC);
    if (conn < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) return true;
        return link_fail_errno(why, size, "accept");
    }
    describe_peer(conn, peer, l);
    close(l->fd);
    l->fd = -1;
    int one = 1;
    if (s.form == link_form::tcp_listen) setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    out->in_fd = out->out_fd = conn;
    return true;
}
