// The link, driven with plain blocking calls and large buffers.  The
// socket's own calls (sendmsg, recv) cost less than writev and read; the
// driver uses them so that its share of each round trip is as small as it
// can be.
#include "bench.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace bench {

// Blocking from here on, with a safety timeout that turns a hang into a failure.
void plain_link(int fd) {
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval t = {20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

void send_all(int fd, iovec *parts, int count) {
    int first = 0;
    while (first < count) {
        msghdr m{};
        m.msg_iov = parts + first;
        m.msg_iovlen = count - first;
        ssize_t n = sendmsg(fd, &m, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Failure("the link closed while a request was sent");
        while (first < count && (size_t)n >= parts[first].iov_len) n -= (ssize_t)parts[first++].iov_len;
        if (first < count) {
            parts[first].iov_base = (char *)parts[first].iov_base + n;
            parts[first].iov_len -= (size_t)n;
        }
    }
}

void send_all(int fd, std::string_view bytes) {
    iovec v = {(void *)bytes.data(), bytes.size()};
    send_all(fd, &v, 1);
}

// A network polls its link and never sleeps; the driver does the same when
// it has a processor to itself, so that neither child pays for waking it.
bool spinning = false;
const long spin_limit = 1L << 24;  // then it waits the blocking way, with the timeout

// Reads exactly n bytes, in as few reads as the socket allows.
void recv_all(int fd, char *into, size_t n) {
    size_t got = 0;
    long spins = 0;
    while (got < n) {
        ssize_t r = recv(fd, into + got, n - got, spinning && spins < spin_limit ? MSG_DONTWAIT : 0);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno == EAGAIN && spinning && spins < spin_limit) {
            spins++;
            continue;
        }
        if (r == 0) throw Failure("the link closed after " + std::to_string(got) + " of " + std::to_string(n) + " bytes");
        if (r < 0) throw Failure(errno == EAGAIN ? "no reply within 20 s" : strerror(errno));
        got += (size_t)r;
    }
}

void expect_bytes(const char *got, std::string_view want, const char *what) {
    if (memcmp(got, want.data(), want.size()) != 0)
        throw Failure(std::string("wrong ") + what + ": " + hex(std::string_view(got, want.size()), 24) +
                      " instead of " + hex(want, 24));
}

}  // namespace bench
