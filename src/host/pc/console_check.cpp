// What kind of terminal a host stream is on, tested once at its open.
#include "host/pc/console_check.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

bool console_descriptor(FILE *fp) { return isatty(fileno(fp)) == 1; }

// The same device, or the terminal of the same session: /dev/tty is a device
// of its own that stands for the session's terminal, and a session has one
// terminal at most.
bool keyboard_descriptor(FILE *fp) {
    int fd = fileno(fp);
    if (fd == STDIN_FILENO) return true;
    struct stat it, keyboard;
    if (!isatty(STDIN_FILENO) || fstat(fd, &it) != 0 || fstat(STDIN_FILENO, &keyboard) != 0) return false;
    if (S_ISCHR(it.st_mode) && it.st_rdev == keyboard.st_rdev) return true;
    pid_t session = tcgetsid(fd);
    return session != -1 && session == tcgetsid(STDIN_FILENO);
}
