#include "host/dos_write.h"
#include "host/break_poll.h"
#include "host/breaks.h"
#include "host/link.h"

#include <cerrno>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

// Each wait is bounded; the break is looked at between them.
static const int wait_bound_ms = 1000;

size_t dos_write(int fd, const void *data, size_t n, bool may_wait) {
    const char *p = (const char *)data;
    size_t done = 0;
    int wait_ms = 0;  // the first look costs no wait
    while (done < n) {
        if (may_wait) {
            int ready = break_poll(fd, POLLOUT, wait_ms);
            if (ready == 0) {
                // The replies already made must not wait with us.
                if (wait_ms == 0) link_send_held();
                wait_ms = wait_bound_ms;
                continue;  // the break is looked at again first
            }
            if (ready < 0 && errno == EINTR) {
                dos_check_break();  // returns only for a signal that is no break
                continue;
            }
            // Any other poll failure is left to the write to tell.
        }
        ssize_t k = write(fd, p + done, n - done);
        if (k > 0) {
            done += (size_t)k;
            continue;
        }
        if (k < 0 && errno == EINTR) {
            dos_check_break();
            continue;
        }
        if (k < 0 && errno == EAGAIN && may_wait) continue;  // someone else made it non-blocking
        if (k == 0) errno = EIO;  // took nothing and said nothing: a failure all the same
        break;
    }
    return done;
}

bool dos_write_may_wait(int fd) {
    struct stat st;
    return fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}
