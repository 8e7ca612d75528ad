// DOS-style reads of a host file in the chunks asked for, from a read-ahead
// buffer.
#include "host/files/dos_read.h"
#include "host/process/breaks.h"
#include "host/link/link.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static char ahead[64 * 1024];
static size_t ahead_next = 0, ahead_end = 0;  // ahead[ahead_next, ahead_end): read, not yet taken
static int ahead_fd = -1;
static bool ahead_waits = false;  // not a regular file: a read may have to wait for bytes
static int ahead_error = 0;  // a failed read, told once the bytes before it are taken

int dos_open_at_once(const char *name) {
    int fd;
    while ((fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == EINTR)
        dos_check_break();
    return fd;
}

// A blocked open could be ended only by a signal that happened to come after
// the last check; the wait for the first bytes answers a break however it
// falls.
int dos_open_read(const char *name) {
    int fd = dos_open_at_once(name);
    if (fd >= 0) {
        struct stat st;
        ahead_fd = fd;
        ahead_waits = fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
        ahead_next = ahead_end = 0;
        ahead_error = 0;
    }
    return fd;
}

// Tops the buffer up with one read.  A file that may keep us waiting is
// waited for only when the buffer is empty: bytes already here go on first.
static void read_ahead() {
    bool may_wait = ahead_next == ahead_end;
    memmove(ahead, ahead + ahead_next, ahead_end - ahead_next);
    ahead_end -= ahead_next;
    ahead_next = 0;
    for (;;) {
        if (ahead_waits && may_wait) link_wait_host(ahead_fd, POLLIN);
        ssize_t got = read(ahead_fd, ahead + ahead_end, sizeof ahead - ahead_end);
        if (got >= 0) {
            ahead_end += (size_t)got;
            return;
        }
        if (errno == EINTR) dos_check_break();
        else if (errno != EAGAIN || !ahead_waits) break;
        else if (!may_wait) return;  // nothing more yet
    }
    ahead_error = errno;
}

ssize_t dos_read(int fd, void *into, size_t n) {
    if (fd != ahead_fd) return read(fd, into, n);
    if (ahead_end - ahead_next < n && ahead_error == 0) read_ahead();
    size_t have = ahead_end - ahead_next;
    if (have == 0 && ahead_error != 0) {
        errno = ahead_error;
        ahead_error = 0;
        return -1;
    }
    size_t k = n < have ? n : have;
    memcpy(into, ahead + ahead_next, k);
    ahead_next += k;
    return (ssize_t)k;
}

int dos_close(int fd) {
    if (fd == ahead_fd) ahead_fd = -1;
    return close(fd);
}

bool dos_can_open_read(const char *name) {
    struct stat st;
    if (stat(name, &st) != 0 || S_ISSOCK(st.st_mode)) return false;  // a socket never opens
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return faccessat(AT_FDCWD, name, R_OK, AT_EACCESS) == 0;
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}
