// Opening and reading the host files the network names as buffered streams,
// with the waits of pipes and devices answering a break and watching the link.
#include "host/files/dos_stream.h"
#include "host/process/breaks.h"
#include "host/files/host_files.h"
#include "host/link/link.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// For input, a named pipe opens at once; the descriptor is made blocking
// again, and the first read's wait (a poll) is the wait for the writer.
static FILE *open_for_input(const char *name, const char *mode) {
    int fd = host_open_read(name, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {  // DOS opened no directory as a file
        close(fd);
        errno = EISDIR;
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    FILE *fp = flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ? nullptr : fdopen(fd, mode);
    if (fp == nullptr) close(fd);
    return fp;
}

static bool is_named_pipe(const char *name) {
    struct stat st;
    return host_stat(name, &st, true) == 0 && S_ISFIFO(st.st_mode);
}

// For output, a named pipe's open waits for its reader.  No poll tells when
// one comes, so the open is tried again and again, the server waiting
// between tries as on any host call.
static const int reader_retry_ms = 20;

static FILE *open_for_output(const char *name, const char *mode) {
    link_send_held();
    if (!is_named_pipe(name)) return host_fopen(name, mode);  // an interrupted open takes the break
    for (;;) {
        FILE *fp = host_fopen(name, mode, true);
        if (fp != nullptr || errno != ENXIO) return fp;
        link_pause(reader_retry_ms);
    }
}

FILE *dos_fopen(const char *name, const char *mode) {
    if (mode[0] == 'r' && mode[1] != '+') return open_for_input(name, mode);
    return open_for_output(name, mode);
}

// How many bytes the host has for fd now, at least 1: the read of those
// cannot block.  A device that cannot tell is read a byte at a time.
static size_t bytes_there(int fd, size_t most) {
    int there = 0;
    if (ioctl(fd, FIONREAD, &there) != 0 || there < 1) there = 1;
    return (size_t)there < most ? (size_t)there : most;
}

size_t dos_fread(FILE *fp, char *into, size_t n, bool as_bytes_come) {
    bool had_error = ferror(fp) != 0;  // set before: it stays set
    size_t got = 0;
    while (got < n) {
        size_t ask = n - got;
        if (as_bytes_come) {
            link_wait_host(fileno(fp), POLLIN);
            ask = bytes_there(fileno(fp), ask);
        }
        errno = 0;
        size_t k = fread(into + got, 1, ask, fp);
        got += k;
        if (k == ask) continue;
        if (had_error || !ferror(fp) || errno != EINTR) break;
        dos_check_break();  // the read was cut short by a signal, not by the file
        clearerr(fp);
    }
    return got;
}
