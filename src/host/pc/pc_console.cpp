// The console output of the PC.  See pc_console.h.
#include "host/pc/pc_console.h"
#include "host/pc/codepage.h"
#include "host/pc/text_screen.h"
#include "host/files/dos_write.h"

#include <cstdio>
#include <unistd.h>

static size_t into_screen(const uint8_t *bytes, size_t n, bool text) {
    for (size_t i = 0; i < n; i++) {
        if (text && bytes[i] == '\n') screen_teletype('\r');
        screen_teletype(bytes[i]);
    }
    screen_refresh();
    return n;
}

// In pieces of a block at most, each byte's character in UTF-8.
static size_t in_code_page(int fd, const uint8_t *bytes, size_t n, bool may_wait) {
    char shown[3 * 512];
    size_t done = 0;
    while (done < n) {
        size_t used = 0, taken = 0;
        while (done + taken < n && taken < 512) used += (size_t)cp437_utf8(bytes[done + taken++], false, shown + used);
        size_t written = dos_write(fd, shown, used, may_wait);
        if (written == used) {
            done += taken;
            continue;
        }
        char one[3];  // the bytes whose characters went out whole
        for (size_t sent = 0; (sent += (size_t)cp437_utf8(bytes[done], false, one)) <= written;) done++;
        break;
    }
    return done;
}

size_t console_write(int fd, const uint8_t *bytes, size_t n, bool may_wait, bool text) {
    if (screen_shows(fd)) return into_screen(bytes, n, text);
    if (codepage_shown()) return in_code_page(fd, bytes, n, may_wait);
    return dos_write(fd, bytes, n, may_wait);
}

// What the standard output and error are cannot change while they are open:
// asked once.
static bool standard_terminal(int fd) {
    static int terminal[3] = {-1, -1, -1};
    if (terminal[fd] < 0) terminal[fd] = isatty(fd) == 1;
    return terminal[fd] == 1;
}

size_t pc_console_write_to(int fd, const uint8_t *bytes, size_t n) {
    fflush(fd == STDERR_FILENO ? stderr : stdout);
    if (!standard_terminal(fd)) return dos_write(fd, bytes, n, dos_write_may_wait(fd));
    return console_write(fd, bytes, n, true, false);
}

void pc_console_write(const uint8_t *bytes, size_t n) { pc_console_write_to(STDOUT_FILENO, bytes, n); }
