// The protocol trace: one line an event (the run, the boot, each command with
// its items, the end), built as the items pass and written whole.
#include "shared/trace.h"
#include "shared/crc32.h"
#include "shared/sizes.h"
#include "host/process/breaks.h"
#include "host/files/confine.h"
#include "host/files/dos_names.h"
#include "host/process/trace_file.h"
#include "host/link/port_bus.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

bool trace_on = false;
static int trace_fd = -1;
static timespec run_start;
static int16_t ending = -1;  // the termination code, once known
static bool served = false;  // a command has been traced

// One line, built in place.  A line that would not fit ends in "...": a
// command's line has at most three items and two records shown shortened,
// far less; only the first line, with the command line, may be cut.  With
// whole records (PRYSSOR_TRACE_WHOLE) a line holds two records of a block
// each, every byte as three characters at most ("\n", or "FF " in
// hexadecimal), beside a command line of the longest text.
static const int cut_line = 1024;
static char line[cut_line + 2 * 3 * block_limit + 4 * tcom_size];
static int used = 0;
static bool replying = false;  // the first reply item has been noted
static int record_ends[2];     // where the line's first two request records end
static int request_records = 0;
static bool whole = false;     // records written whole, for a replay of the run
static const int record_bytes_shown = 24;

static void add(const char *text) {
    // Room for "...", the line end and a NUL.
    const int room = (whole ? (int)sizeof line : cut_line) - 5;
    while (*text != '\0' && used < room) line[used++] = *text++;
    if (*text != '\0' && used == room) {
        line[used++] = '.';
        line[used++] = '.';
        line[used++] = '.';
    }
}

// Every line begins with the seconds since the run began.
static void start_line() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long seconds = (long)(now.tv_sec - run_start.tv_sec);
    long micros = (long)(now.tv_nsec - run_start.tv_nsec) / 1000;
    if (micros < 0) {
        seconds--;
        micros += 1000000;
    }
    char text[32];
    snprintf(text, sizeof text, "+%ld.%06ld", seconds, micros);
    add(text);
}

static void add_value_separator() {
    if (used == 0) start_line();
    add(" ");
}

// A trace that cannot be written (a full disk, a reader gone) is given up,
// since the trace must never change what the server does for the network;
// the user is told once, so a short trace is never taken for a whole one.
static void trace_stop(int err) {
    break_bound_line_start();  // a standard error stream that takes nothing must not hold the run
    fprintf(stderr, "%s: cannot write the trace file: PRYSSOR_TRACE=%s: %s; the trace stops here\n",
            program_invocation_short_name, getenv("PRYSSOR_TRACE"), strerror(err));
    clearerr(stderr);
    break_bound_line_end();
    close(trace_fd);
    trace_fd = -1;
    trace_on = false;
    dos_check_break();  // the line may have waited on a standard error stream that takes nothing
}

// The whole line in one write; nothing once the trace has stopped.
static void write_line() {
    if (!trace_on) {
        used = 0;
        return;
    }
    line[used++] = '\n';
    for (int done = 0; done < used;) {
        ssize_t n = write(trace_fd, line + done, used - done);
        if (n > 0) {
            done += (int)n;
        } else if (n < 0 && errno == EINTR) {
            // A trace on a pipe may block; on the way out a line that cannot
            // go is given up, as a message is, so that the exit goes ahead.
            if (break_left()) break;
            dos_check_break();
        } else {
            trace_stop(n < 0 ? errno : EIO);
            break;
        }
    }
    used = 0;
    replying = false;
    request_records = 0;
}

static void add_integer(int32_t v) {
    char text[16];
    snprintf(text, sizeof text, "%d", (int)v);
    add_value_separator();
    add(text);
}

static bool is_text(unsigned char c) { return (c >= 32 && c < 127) || c == '\n' || c == '\r' || c == '\t'; }

// Escaped as the network-side tool's scripts write text.
static void add_escaped(const char *data, int n) {
    char text[8];
    for (int i = 0; i < n; i++) {
        unsigned char c = (unsigned char)data[i];
        if (c == '\n') add("\\n");
        else if (c == '\r') add("\\r");
        else if (c == '\t') add("\\t");
        else if (c == '"' || c == '\\') {
            char two[3] = {'\\', (char)c, '\0'};
            add(two);
        } else if (!is_text(c)) {
            snprintf(text, sizeof text, "\\x%02X", c);
            add(text);
        } else {
            char one[2] = {(char)c, '\0'};
            add(one);
        }
    }
}

static void add_hex(const char *data, int n) {
    char text[4];
    for (int i = 0; i < n; i++) {
        snprintf(text, sizeof text, i == 0 ? "%02X" : " %02X", (unsigned char)data[i]);
        add(text);
    }
}

static void add_record(uint16_t length, const char *data) {
    char text[16];
    snprintf(text, sizeof text, "[%u", (unsigned)length);
    add_value_separator();
    add(text);
    int stored = length < block_limit ? length : block_limit;
    int shown = whole || stored < record_bytes_shown ? stored : record_bytes_shown;
    if (shown == 0) {
        add("]");
        return;
    }
    bool text_only = true;
    for (int i = 0; i < shown && text_only; i++) text_only = is_text((unsigned char)data[i]);
    if (text_only) {
        add(" \"");
        add_escaped(data, shown);
    } else {
        add(" x\"");
        add_hex(data, shown);
    }
    if (shown == length) add("\"]");
    else if (!whole) add("\"...]");
    else {
        // Bytes past the block that the server skipped unread: only their
        // count is known, and only their count matters to it.
        snprintf(text, sizeof text, "\" +%d]", length - stored);
        add(text);
    }
}

// A word of the command line: as it stands when it is plain, else quoted.
static void add_word(const char *word) {
    bool plain = *word != '\0';
    for (const char *p = word; *p != '\0' && plain; p++)
        plain = *p > ' ' && *p < 127 && *p != '"' && *p != '\\';
    if (plain) {
        add(word);
        return;
    }
    add("\"");
    add_escaped(word, (int)strlen(word));
    add("\"");
}

static void trace_exit(int status);
static void event(const char *text);

void trace_start(int fd, int argc, char **argv) {
    trace_fd = fd;
    trace_on = fd >= 0;
    if (!trace_on) return;
    const char *whole_setting = getenv("PRYSSOR_TRACE_WHOLE");
    whole = whole_setting != nullptr && *whole_setting != '\0' && strcmp(whole_setting, "0") != 0;
    timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    struct tm parts;
    char date[64] = "?";
    if (localtime_r(&wall.tv_sec, &parts) != nullptr) {
        char second[40], zone[8];
        strftime(second, sizeof second, "%Y-%m-%d %H:%M:%S", &parts);
        strftime(zone, sizeof zone, "%z", &parts);
        snprintf(date, sizeof date, "%s.%03ld %s", second, wall.tv_nsec / 1000000, zone);
    }
    clock_gettime(CLOCK_MONOTONIC, &run_start);  // after the zone is read: the first line is at 0
    char head[160];
    snprintf(head, sizeof head, " run of %s, pid %ld, at %s, link ", program_invocation_short_name,
             (long)getpid(), date);
    start_line();
    add(head);
    const char *link = getenv("PRYSSOR_LINK");
    const char *control = getenv("PRYSSOR_LINK_CONTROL");
    add_word(link != nullptr ? link : "ports");
    if (control != nullptr) {
        add(", control ");
        add_word(control);
    }
    if (confined_root() != nullptr) {
        add(", confined to ");
        add_word(confined_root());
        add(" (PRYSSOR_ROOT), environment: ");
        const char *names = confined_environment();
        add(names[0] != '\0' ? names : "none");
    }
    // A replay gives the console input again as it came: a line at a time
    // from a terminal, as bytes from a pipe or a file.
    if (whole) add(isatty(STDIN_FILENO) ? ", whole records, input from a terminal" : ", whole records");
    add(", command line:");
    for (int i = 0; i < argc; i++) {
        add(" ");
        add_word(argv[i]);
    }
    write_line();
    trace_exit_hook = trace_exit;
    trace_event_hook = event;
}

static void start_reply() {
    if (!replying) add(" ->");
    replying = true;
}

void trace_read_integer(int32_t v) { add_integer(v); }

void trace_read_record(uint16_t length, const char *data) {
    add_record(length, data);
    if (request_records < 2) record_ends[request_records++] = used;
}

void trace_reached(int record, const dos_name *reached) {
    char device[8];
    if (reached->device != dos_no_device) {
        snprintf(device, sizeof device, "%s:", dos_device_label(reached->device));
        trace_host_name(record, device);
    } else if (reached->changed) {
        trace_host_name(record, reached->host);
    }
}

// Written at the line's end, then turned into its place after the record.
void trace_host_name(int record, const char *host) {
    if (record >= request_records) return;
    int at = record_ends[record], before = used;
    add(" = ");
    add_word(host);
    std::rotate(line + at, line + before, line + used);
    for (int k = record + 1; k < request_records; k++) record_ends[k] += used - before;
}

static void add_received(const uint8_t *item, int shown, uint32_t all, const uint8_t *after, int after_count) {
    add("received ");
    add_hex((const char *)item, shown);
    if (all > (uint32_t)shown) {
        char text[24];
        snprintf(text, sizeof text, " +%u", (unsigned)(all - shown));
        add(text);
    }
    if (after_count > 0) {
        add(", then ");
        add_hex((const char *)after, after_count);
    }
}

void trace_wrong_tag(int32_t tag_word, const char *expected, const uint8_t *after, int after_count) {
    char text[64];
    snprintf(text, sizeof text, "<tag 0x%08X, not %s: ", (unsigned)tag_word, expected);
    add_value_separator();
    add(text);
    uint8_t item[4];
    for (int i = 0; i < 4; i++) item[i] = (uint8_t)((uint32_t)tag_word >> (8 * i));
    add_received(item, 4, 4, after, after_count);
    add(">");
}

void trace_received(const uint8_t *item, int shown, uint32_t all, const uint8_t *after, int after_count, bool cut) {
    add_value_separator();
    add(cut ? "<cut short: " : "<");
    add_received(item, shown, all, after, after_count);
    add(">");
}

// The item a way out cut short, as far as it had come.
static void trace_cut_item() {
    // Whole: a record's tag, length and block, in the room a record has;
    // past that the server keeps nothing, so the count is enough.
    static uint8_t item[8 + block_limit + 2];
    uint32_t all;
    int n = bus_item_bytes(item, whole ? (int)sizeof item : record_bytes_shown, &all);
    if (all > 0) trace_received(item, n, all, nullptr, 0, true);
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

void trace_end() {
    if (!replying) add(" -> no reply");
    write_line();
    served = true;
}

static void event(const char *text) {
    start_line();
    add(" ");
    add(text);
    write_line();
}

void trace_reset(bool analyse) { event(analyse ? "analyse reset" : "reset"); }

void trace_capture(int length, const char *memory) {
    char text[64];
    snprintf(text, sizeof text, "capture: %d bytes, crc32 0x%08X", length,
             (unsigned)crc32_update(0, memory, (size_t)length));
    event(text);
}

void trace_boot(const char *file, uint32_t bytes_sent, uint32_t crc, int16_t result) {
    static const char *const failures[] = {"", ", then the open failed", ", then a read failed",
                                           ", then the send failed", ", then the close failed"};
    char text[96];
    snprintf(text, sizeof text, ", %u bytes, crc32 0x%08X%s", (unsigned)bytes_sent, (unsigned)crc,
             result >= 0 && result <= 4 ? failures[result] : "");
    start_line();
    add(" boot: ");
    add_word(file);
    add(text);
    write_line();
}

void trace_ending(int16_t termination_code) { ending = termination_code; }

struct way_out {
    int16_t code;
    const char *how;
};

static const way_out ways_out[] = {
    {0, "the termination command"},
    {3, "a break"},
    {8, "a link error (the error line raised, or the link closed)"},
    {9, "the boot failed"},
    {15, "an illegal filer command"},
    {16, "a bad command line"},
    {17, "a bad protocol item (expecting a record)"},
    {18, "a bad protocol item (expecting an INT32)"},
};

static const char *signal_name(int sig) {
    switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: return nullptr;
    }
}

// The last line: how the run ended and its exit status.  A command cut
// short by the way out gets its line first, as far as it went.
static void trace_exit(int status) {
    trace_cut_item();
    if (used > 0) trace_end();
    const char *how = trace_host_ending != nullptr ? trace_host_ending : served ? "an exit" : "an exit before serving";
    for (const way_out &w : ways_out)
        if (w.code == ending) how = w.how;
    char text[160], sig[32] = "";
    if (ending == 3 && break_signal != 0) {
        const char *name = signal_name(break_signal);
        if (name != nullptr) snprintf(sig, sizeof sig, " (%s)", name);
        else snprintf(sig, sizeof sig, " (signal %d)", (int)break_signal);
    }
    snprintf(text, sizeof text, "end: %s%s, status %d", how, sig, status);
    event(text);
    ending = -1;
    served = false;
}
