// Console streams: a line read from a terminal, and writes handed through to
// the host at once.
#include "shared/console.h"
#include "host/process/breaks.h"
#include "host/pc/keyboard.h"
#include "host/link/link.h"
#include "host/pc/pc_console.h"

#include <cerrno>

bool console_stream(const STREAM_DESC *e) { return e->console; }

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

// A line read that gave nothing: the end of data typed (Ctrl-Z, or the
// end-of-file key before), an error, or the end of the stream.
static int16_t nothing_read(STREAM_DESC *streamp, bool ctrl_z) {
    FILE *fp = streamp->fileptr;
    if (ctrl_z || streamp->typed_end) {
        streamp->result = 1;
        return 1;
    }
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

// Character by character rather than a line read: the count is exact even
// when a line holds a NUL, and characters that arrived before an error are
// delivered, not lost.  A line from the keyboard is typed in the user's own
// terminal mode, with its echo and line editing, as DOS's console line input
// edits; the keys typed before the read come first, as the user's mode
// would have taken them, but for the suspend character: Ctrl-Z at the start
// of the line, then Enter, is the end of data, as DOS read its console.  The
// keyboard mode comes back before the reply.
int16_t read_terminal(char *buffer, int16_t record_length, STREAM_DESC *streamp,
                      int16_t *bytes_read) {
    FILE *fp = streamp->fileptr;
    bool keyboard = streamp->keyboard;
    bool had_error = ferror(fp) != 0;
    link_send_held();  // the user may be waiting for what the network said before
    int16_t n = 0;
    bool complete = streamp->typed_end;  // nothing comes after the end of data
    if (keyboard && record_length > 0 && !complete) {
        n = (int16_t)typed_ahead_line(buffer, record_length, &complete, &streamp->typed_end);
        if (!complete) terminal_line_mode();
    }
    while (!complete && n < record_length) {
        int c = console_getc(fp, had_error);
        if (c == EOF) break;
        buffer[n++] = (char)c;
        if (c == '\n') break;
    }
    if (keyboard) terminal_keyboard_mode();
    bool ctrl_z = keyboard && n > 0 && buffer[0] == '\x1a';  // DOS's end of data, typed
    if (ctrl_z) n = 0;
    buffer[n] = '\0';
    *bytes_read = n;
    if (n > 0 || record_length == 0) return 0;  // a short line is no end of data
    return nothing_read(streamp, ctrl_z);
}

// On the console as on a file: nothing waits in a buffer, so a prompt
// without a newline shows at once.  A terminal shows the bytes as the PC's
// console did (host/pc/pc_console.h).  A stream that failed once answers 99
// from then on.
int16_t write_terminal(const char *buffer, int16_t record_length, STREAM_DESC *streamp,
                       int16_t *bytes_written) {
    if (!streamp->console) {
        *bytes_written = write_to_stream(streamp, buffer, record_length);
        return mark_failed_or_break(streamp) ? 99 : 0;
    }
    FILE *fp = streamp->fileptr;
    streamp->writing = true;
    size_t written = 0;
    if (fflush(fp) == 0)
        written = console_write(fileno(fp), (const uint8_t *)buffer, (size_t)record_length, streamp->may_wait,
                                streamp->access_m == 1);
    if (written < (size_t)record_length) streamp->result = make_hx_err(16);
    *bytes_written = (int16_t)written;
    return mark_failed_or_break(streamp) ? 99 : 0;
}
