/*
 * Blocks signals, checks for a recorded break, then has ppoll swap the old mask back in atomically
 * for the wait.
 */
#include "host/break_poll.h"
#include "host/breaks.h"

#include <cerrno>
#include <csignal>
#include <poll.h>

int break_poll(int fd, short events, int ms) {
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    pollfd p = {fd, events, 0};
    int n = -1, err = EINTR;
    if (break_signal == 0) {
        timespec t = {ms / 1000, (ms % 1000) * 1000000L};
        n = ppoll(&p, 1, ms < 0 ? nullptr : &t, &old);
        err = errno;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    // Set last, since a handler run by the unmasking could change errno.
    errno = err;
    if (n <= 0) return n;
    return p.revents;
}
