// Writing to a host descriptor as DOS's write service did: the bytes are the
// host's when the call returns, or the failure is known.
#include "host/files/dos_write.h"
#include "host/process/breaks.h"
#include "host/link/link.h"

#include <cerrno>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

size_t dos_write(int fd, const void *data, size_t n, bool may_wait) {
    const char *p = (const char *)data;
    size_t done = 0;
    while (done < n) {
        if (may_wait) {
            int ready = break_poll_fd(fd, POLLOUT, 0);  // the first look costs no wait
            if (ready < 0 && errno == EINTR) {
                dos_check_break();  // returns only for a signal that is no break
                continue;
            }
            // Bounded waits a break ends; the replies already made go out
            // meanwhile, so the network does not wait with us.
            if (ready == 0) link_wait_host(fd, POLLOUT);
            // Any other poll failure is left to the write to tell.
        }
        ssize_t k = write(fd, p + done, n - done);
        if (k > 0) {
            done += (size_t)k;
            continue;
        }
        if (k < 0 && errno == EINTR) {
            dos_check_break();
            if (break_left()) break;  // the way out's bound cut it: what cannot go is given up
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
