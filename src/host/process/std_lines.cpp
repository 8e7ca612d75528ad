// The server's own lines on its standard streams, written as host waits.
#include "host/process/std_lines.h"
#include "host/files/dos_write.h"
#include "host/process/breaks.h"

#include <cstring>

// Past the library: stdio's own write of a line would block where no break
// is looked at, and a signal that cut it short would be taken for a failure
// and lose the line's rest, the break only noted.  Nothing of the server's
// waits in the stream's buffer (every line comes here), so its flush costs
// no wait.
void std_line(FILE *fp, const char *text) {
    if (break_left()) {
        fputs(text, fp);
        fflush(fp);
        clearerr(fp);
        return;
    }
    if (fflush(fp) != 0) clearerr(fp);
    int fd = fileno(fp);
    dos_write(fd, text, strlen(text), dos_write_may_wait(fd));
}
