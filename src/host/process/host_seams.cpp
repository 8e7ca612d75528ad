// The two seams where the fuzz build differs from the servers: the host name
// of a network's file and the exit.
#include "host/process/host_seams.h"

#include "host/process/breaks.h"
#include "host/process/trace_file.h"

#include <cstdlib>

void host_exit(int status) {
    // A break that cut a message of this way out short ends the run as a break.
    dos_check_break();
    if (trace_exit_hook != nullptr) trace_exit_hook(status);
    exit(status);
}

const char *host_name(const char *name) { return name; }
