#include "shared/trace.h"
#include "host/breaks.h"
#include "shared/sizes.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

bool trace_on = false;
static int trace_fd = -1;

// One line, built in place.  A line that would not fit ends in "...": the
// longest command has three items and two records shown shortened, far less.
static char line[512];
static int used = 0;
static bool replying = false;  // the first reply item has been noted
static const int record_bytes_shown = 24;

void trace_start(int fd) {
    trace_fd = fd;
    trace_on = fd >= 0;
}

static void add(const char *text) {
    const int room = (int)sizeof line - 5;  // for "...", the line end and a NUL
    while (*text != '\0' && used < room) line[used++] = *text++;
    if (*text != '\0' && used == room) {
        line[used++] = '.';
        line[used++] = '.';
        line[used++] = '.';
    }
}

static void add_value_separator() {
    if (used > 0) add(" ");
}

static void add_integer(int32_t v) {
    char text[16];
    snprintf(text, sizeof text, "%d", (int)v);
    add_value_separator();
    add(text);
}

static void add_record(uint16_t length, const char *data) {
    char text[16];
    snprintf(text, sizeof text, "[%u", (unsigned)length);
    add_value_separator();
    add(text);
    int stored = length < block_limit ? length : block_limit;
    int shown = stored < record_bytes_shown ? stored : record_bytes_shown;
    if (shown > 0) {
        add(" \"");
        for (int i = 0; i < shown; i++) {
            unsigned char c = (unsigned char)data[i];
            if (c == '\n') add("\\n");
            else if (c == '\r') add("\\r");
            else if (c == '\t') add("\\t");
            else if (c == '"' || c == '\\') {
                char two[3] = {'\\', (char)c, '\0'};
                add(two);
            } else if (c < 32 || c >= 127) {
                snprintf(text, sizeof text, "\\x%02X", c);
                add(text);
            } else {
                char one[2] = {(char)c, '\0'};
                add(one);
            }
        }
        add(shown < length ? "\"...]" : "\"]");
    } else {
        add("]");
    }
}

static void start_reply() {
    if (!replying) add(" ->");
    replying = true;
}

void trace_read_integer(int32_t v) { add_integer(v); }

void trace_read_record(uint16_t length, const char *data) { add_record(length, data); }

void trace_wrong_tag(int16_t tag, const char *expected) {
    char text[64];
    snprintf(text, sizeof text, "<tag %d, not %s>", tag, expected);
    add_value_separator();
    add(text);
}

void trace_write_integer(int32_t v) {
    start_reply();
    add_integer(v);
}

void trace_write_record(uint16_t length, const char *data) {
    start_reply();
    add_record(length, data);
}

void trace_name(const char *name) {
    add_value_separator();
    add(name != nullptr ? name : "(no such command)");
}

// The whole line in one write; a trace that cannot be written is given up
// quietly, since the trace must never change what the server does.
void trace_end() {
    if (!replying) add(" -> no reply");
    line[used++] = '\n';
    for (int done = 0; done < used;) {
        ssize_t n = write(trace_fd, line + done, used - done);
        if (n > 0) done += (int)n;
        else if (n < 0 && errno == EINTR) dos_check_break();  // a trace on a pipe may block
        else break;
    }
    used = 0;
    replying = false;
}
