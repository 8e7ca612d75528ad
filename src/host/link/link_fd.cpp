// The fd: form: descriptors the server was started with, already open.
#include "host/link/link_backends.h"

#include <fcntl.h>

bool link_fd_open(const link_setting &s, link_stream *out, char *why, int size) {
    if (fcntl(s.in_fd, F_GETFD) < 0 || fcntl(s.out_fd, F_GETFD) < 0)
        return link_fail_errno(why, size, "descriptor not open");
    out->in_fd = s.in_fd;
    out->out_fd = s.out_fd;
    return true;
}
