// The console output of the simulated PC's services.  See pc_console.h.
#include "host/pc/pc_console.h"
#include "host/files/dos_write.h"

#include <cstdio>
#include <unistd.h>

void pc_console_write(const uint8_t *bytes, size_t n) {
    fflush(stdout);
    dos_write(STDOUT_FILENO, bytes, n, dos_write_may_wait(STDOUT_FILENO));
}
