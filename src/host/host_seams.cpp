#include "host/host_seams.h"

#include <cstdlib>

void host_exit(int status) { exit(status); }

const char *host_name(const char *name) { return name; }
