/*
 * Peeks at the link's socket with MSG_PEEK, so the bytes stay queued for whoever receives them
 * next. The waiting peek polls until a deadline, and hands over to the one that does not wait when
 * a caller's shorter limit runs out.
 */
#include "link_wait.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using netside::Failure;

bool link_has_data(netside::Link &link) { return !link_peek(link, 1).empty(); }

std::string link_peek(netside::Link &link, size_t n, netside::Millis limit) {
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::min(limit, link.timeout());
    std::string bytes(n, '\0');
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 && limit < link.timeout()) return link_peek_now(link, n);
        if (left <= 0) throw netside::Timeout("timed out awaiting the server on the link");
        pollfd p{link.fd(), POLLIN, 0};
        // poll takes an int: 30 days are 2592000000 ms, too many for 32 bits. The wait is cut to
        // about 12 days and the loop polls again for the rest.
        int r = poll(&p, 1, (int)std::min<long long>(left, 1 << 30));
        if (r < 0 && errno != EINTR) throw Failure(std::string("poll: ") + strerror(errno));
        if (r <= 0) continue;
        ssize_t got = recv(link.fd(), bytes.data(), n, MSG_PEEK);
        if (got >= (ssize_t)n) return bytes;
        if (got == 0 || (got < 0 && errno == ECONNRESET)) return "";
        if (got < 0 && errno != EAGAIN && errno != EINTR) throw Failure(std::string("recv: ") + strerror(errno));
        if (got > 0) {
            // Fewer than asked: the rest is on its way, unless the link
            // ends after them; a short rest keeps this from spinning.
            pollfd q{link.fd(), POLLRDHUP, 0};
            if (poll(&q, 1, 0) > 0 && (q.revents & (POLLRDHUP | POLLHUP))) return bytes.substr(0, (size_t)got);
            usleep(1000);
        }
    }
}

std::string link_peek_now(netside::Link &link, size_t n) {
    std::string bytes(n, '\0');
    ssize_t got = recv(link.fd(), bytes.data(), n, MSG_PEEK | MSG_DONTWAIT);
    // An error, an ended link and no data yet all give an empty string; link_at_end tells the end
    // apart.
    return bytes.substr(0, got > 0 ? (size_t)got : 0);
}

bool link_at_end(netside::Link &link) {
    char b;
    ssize_t n = recv(link.fd(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
    // Unread bytes hide a close: recv gives 1 until they are taken.
    return n == 0 || (n < 0 && errno == ECONNRESET);
}
