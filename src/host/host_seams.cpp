/*
 * Ends the process through an optional hook and passes names unchanged.
 */
#include "host/host_seams.h"

#include "host/trace_file.h"

#include <cstdlib>

void host_exit(int status) {
    if (trace_exit_hook != nullptr) trace_exit_hook(status);
    exit(status);
}

const char *host_name(const char *name) { return name; }
