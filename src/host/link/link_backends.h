// Between the files of the link, and nothing else.  The stream forms are one
// file each (link_fd.cpp, link_socket.cpp, link_device.cpp), chosen by the
// form in link_settings.cpp behind link_stream_open: a new form is a file
// here and a case in link_parse.cpp and open_connected.
#pragma once
#include "host/link/link.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

const int link_wait_slice_ms = 100;  // every wait is cut into these, each after a break check

// Fill `why` and give false, for the parser's and the openers' failures.
// Inline, so that the forms' files call nothing in the file that chooses them.
inline bool link_fail(char *why, int size, const char *what) {
    snprintf(why, size, "%s", what);
    return false;
}
inline bool link_fail_errno(char *why, int size, const char *what) {  // with errno's text
    snprintf(why, size, "%s: %s", what, strerror(errno));
    return false;
}

// Sets or clears a descriptor's O_NONBLOCK, keeping its other status flags:
// the one place for it, used by the socket forms and the simulated adapter.
inline void set_blocking(int fd, bool blocking) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// fd:  descriptors the server was given (link_fd.cpp).
bool link_fd_open(const link_setting &s, link_stream *out, char *why, int size);

// dev:  a character device, a terminal line made raw (link_device.cpp).
bool link_device_open(const link_setting &s, link_stream *out, char *why, int size);

// tcp:, unix:  and their listeners (link_socket.cpp).  Every wait is a
// bounded poll after a break check.
bool link_tcp_connect(const link_setting &s, link_stream *out, char *why, int size);
bool link_unix_connect(const link_setting &s, link_stream *out, char *why, int size);
struct link_listener {
    int fd = -1;             // the listening socket until its connection comes
    char where[160] = "";    // where it listens, as told to the user
    bool reachable = false;  // it listens on an address other than loopback
    char peer[96] = "";      // who connected: "127.0.0.1:53422", "pid 4242, uid 1000"
};
bool link_socket_listen(const link_setting &s, link_listener *l, char *why, int size);
// Takes the listener's connection, if one is there: true with the listener
// closed and `out` set, or true with nothing changed when none was there
// after all; false with `why` filled when the accept failed.
bool link_socket_accept(const link_setting &s, link_listener *l, link_stream *out, char *why,
                        int size);
