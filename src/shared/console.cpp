#include "shared/console.h"
#include "host/breaks.h"
#include "host/link.h"

#include <cerrno>
#include <unistd.h>

bool console_descriptor(FILE *fp) { return isatty(fileno(fp)) == 1; }

bool console_stream(const STREAM_DESC *e) { return e->console; }

int16_t write_to_stream(STREAM_DESC *e, const char *buffer, int16_t length) {
    e->writing = true;
    return (int16_t)fwrite(buffer, 1, length, e->fileptr);
}

// One character of a console line.  Signals interrupt the wait for the user:
// a break ends the server right here, before the interrupted read can pass
// for an I/O error; any other signal only restarts the read.  A stream whose
// error indicator was already set keeps it, so it is never cleared here.
static int console_getc(FILE *fp, bool had_error) {
    for (;;) {
        errno = 0;
        int c = getc(fp);
        dos_check_break();
        if (c != EOF || had_error || !ferror(fp) || errno != EINTR) return c;
        clearerr(fp);
    }
}

// Character by character rather than a line read: the count is exact even
// when a line holds a NUL, and characters that arrived before an error are
// delivered, not lost.
int16_t read_terminal(char *buffer, int16_t record_length, STREAM_DESC *streamp,
                      int16_t *bytes_read) {
    FILE *fp = streamp->fileptr;
    bool had_error = ferror(fp) != 0;
    link_send_held();  // the user may be waiting for what the network said before
    int16_t n = 0;
    while (n < record_length) {
        int c = console_getc(fp, had_error);
        if (c == EOF) break;
        buffer[n++] = (char)c;
        if (c == '\n') break;
    }
    buffer[n] = '\0';
    *bytes_read = n;
    if (n > 0 || record_length == 0) return 0;  // a short line is no end of data
    if (ferror(fp)) {
        streamp->result = make_hx_err(16);
        return 99;
    }
    if (feof(fp)) {
        streamp->result = 1;
        return 1;
    }
    return 0;
}

// Flushed at once so that a prompt without a newline shows; the flush itself
// is not looked at, and a failure it leaves in the error indicator answers
// the next write.
int16_t write_terminal(const char *buffer, int16_t record_length, STREAM_DESC *streamp,
                       int16_t *bytes_written) {
    FILE *fp = streamp->fileptr;
    *bytes_written = write_to_stream(streamp, buffer, record_length);
    int16_t result = 0;
    if (ferror(fp)) {
        streamp->result = make_hx_err(16);
        result = 99;
    }
    fflush(fp);
    return result;
}
