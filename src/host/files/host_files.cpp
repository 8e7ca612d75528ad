// Reaching the files the network names.  See host_files.h.
#include "host/files/host_files.h"
#include "host/process/breaks.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

static int root_fd = -1;  // the directory names are confined to; -1: none

void host_files_confine(int dir_fd) { root_fd = dir_fd; }

bool host_files_confined() { return root_fd >= 0; }

// The kernel keeps the whole lookup beneath the directory, links included;
// a link through /proc would jump anywhere, so those are refused as well.
static int open_beneath(int dir_fd, const char *name, int flags, mode_t mode) {
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = (unsigned)(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;  // openat2 refuses a mode it would not use
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    return (int)syscall(SYS_openat2, dir_fd, name, &how, sizeof how);
}

bool host_files_can_confine(int dir_fd) {
    int fd = open_beneath(dir_fd, ".", O_PATH | O_DIRECTORY, 0);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// An open that waits (a named pipe without a writer) is a break point.  The
// kernel answers EAGAIN when a rename raced a confined lookup's ".."; a few
// tries settle it, and a name still in motion after them is refused.
static int resolve(const char *name, int flags, mode_t mode = 0) {
    for (int tries = 0; tries < 8; tries++) {
        int fd = root_fd < 0 ? openat(AT_FDCWD, name, flags | O_CLOEXEC, mode)
                             : open_beneath(root_fd, name, flags, mode);
        if (fd >= 0) return fd;
        if (errno == EINTR) dos_check_break();
        else if (errno != EAGAIN || root_fd < 0) return -1;
    }
    return -1;
}

int host_open_read(const char *name, int flags) { return resolve(name, flags); }

FILE *host_fopen(const char *name, const char *mode, bool at_once) {
    bool plus = strchr(mode, '+') != nullptr;
    int flags;
    switch (mode[0]) {
    case 'r': flags = plus ? O_RDWR : O_RDONLY; break;
    case 'w': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
    }
    if (strchr(mode, 'x') != nullptr) flags |= O_EXCL;  // with O_CREAT: a link is never followed
    int fd = resolve(name, flags | (at_once ? O_NONBLOCK : 0), 0666);
    if (fd < 0) return nullptr;
    if (at_once && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    const char stream_mode[3] = {mode[0], plus ? '+' : '\0', '\0'};
    FILE *fp = fdopen(fd, stream_mode);
    if (fp == nullptr) close(fd);
    return fp;
}

int host_stat(const char *name, struct stat *st, bool follow) {
    if (root_fd < 0) return fstatat(AT_FDCWD, name, st, follow ? 0 : AT_SYMLINK_NOFOLLOW);
    int fd = resolve(name, O_PATH | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) return -1;
    int rc = fstat(fd, st);
    close(fd);
    return rc;
}

DIR *host_opendir(const char *name) {
    int fd = resolve(name, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return nullptr;
    DIR *d = fdopendir(fd);
    if (d == nullptr) close(fd);
    return d;
}

bool host_parent_open(const char *name, host_parent *p) {
    p->fd = AT_FDCWD;
    size_t n = strlen(name);
    if (n >= sizeof p->path) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(p->path, name, n + 1);
    p->last = p->path;
    if (root_fd < 0) return true;  // the whole name, from the current directory
    char *slash = strrchr(p->path, '/');
    const char *dir = ".";
    if (slash != nullptr) {
        *slash = '\0';
        dir = slash == p->path ? "/" : p->path;  // an absolute name: refused beneath
        p->last = slash + 1;
    }
    p->fd = resolve(dir, O_PATH | O_DIRECTORY);
    return p->fd >= 0;
}

void host_parent_close(host_parent *p) {
    if (p->fd >= 0) close(p->fd);
    p->fd = AT_FDCWD;
}

int host_unlink(const char *name) {
    host_parent p;
    if (!host_parent_open(name, &p)) return -1;
    int rc = unlinkat(p.fd, p.last, 0);
    host_parent_close(&p);
    return rc;
}
