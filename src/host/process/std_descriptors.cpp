// Descriptors 0, 1 and 2 held open, on /dev/null when the server was started
// without them.
#include "host/process/std_descriptors.h"
#include "host/process/breaks.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Not close-on-exec: a command the network runs gets the standard streams.
void std_descriptors_hold() {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number is `fd` itself: those below are open by now.
        int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null == fd) continue;
        break_bound();
        if (fd != 2)
            dprintf(2, "%s: cannot put /dev/null on closed descriptor %d: %s\n",
                    program_invocation_short_name, fd, strerror(errno));
        _exit(1);
    }
}
