// The protocol trace's file: PRYSSOR_TRACE opened for append at start-up.
#include "host/process/trace_file.h"
#include "host/process/breaks.h"
#include "host/process/host_seams.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

void (*trace_exit_hook)(int status) = nullptr;
void (*trace_event_hook)(const char *text) = nullptr;
const char *trace_host_ending = nullptr;

int trace_file_open() {
    const char *path = getenv("PRYSSOR_TRACE");
    if (path == nullptr || *path == '\0') return -1;
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // A server started with a standard stream closed would get that number:
    // the trace must not become its standard output.
    if (fd >= 0 && fd <= 2) {
        int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        close(fd);
        fd = high;
    }
    if (fd < 0) {
        break_bound();
        fprintf(stderr, "%s: cannot open the trace file: PRYSSOR_TRACE=%s: %s\n",
                program_invocation_short_name, path, strerror(errno));
        host_exit(1);
    }
    return fd;
}
