// The console output of the simulated PC's services.  See pc_console.h.
#include "host/pc/pc_console.h"
#include "host/files/dos_write.h"

#include <cstdio>
#include <unistd.h>

size_t pc_console_write_to(int fd, const uint8_t *bytes, size_t n) {
    fflush(fd == STDERR_FILENO ? stderr : stdout);
    return dos_write(fd, bytes, n, dos_write_may_wait(fd));
}

void pc_console_write(const uint8_t *bytes, size_t n) { pc_console_write_to(STDOUT_FILENO, bytes, n); }
