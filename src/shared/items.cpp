// The protocol data items read from and written to the link: INT32s, records
// and empty records, and the program's handler for a wrong tag.
#include "shared/items.h"
#include "shared/linkio.h"
#include "shared/quickio.h"
#include "shared/trace.h"
#include "host/link/port_bus.h"

#include <cerrno>
#include <cstdio>


void tag_to_link(int16_t tag) { word_to_link(tag); }

// ---- What came, when the network sent what the server cannot take ----

// The words of the item read last, whole: only their low halves count, but
// an emulator's writer needs to see all that came.
static int32_t tag_word = 0, value_word = 0;

// The line that tells it on the standard error stream, until it is said.
static char received_line[320];

static const int bytes_after_shown = 8;  // of what followed, when at hand

static void word_bytes(int32_t w, uint8_t *into) {
    for (int i = 0; i < 4; i++) into[i] = (uint8_t)((uint32_t)w >> (8 * i));
}

static int add_hex(char *at, int room, const uint8_t *bytes, int n) {
    int used = 0;
    for (int i = 0; i < n && used < room; i++)
        used += snprintf(at + used, room - used, i == 0 ? "%02X" : " %02X", bytes[i]);
    return used < room ? used : room;
}

// "received 00 00 00 04, then 00 00 00 0C (\"....\")": the item's bytes and
// those that followed it, with them as text when all of them are.
static void note_received(const uint8_t *item, int n, const uint8_t *after, int m, const char *what) {
    char *at = received_line;
    int room = (int)sizeof received_line;
    int used = snprintf(at, room, "%s: received ", program_invocation_short_name);
    used += add_hex(at + used, room - used, item, n);
    if (m > 0 && used < room) used += snprintf(at + used, room - used, ", then ");
    used += add_hex(at + used, room - used, after, m);
    bool text = true;
    for (int i = 0; i < n + m && text; i++) {
        uint8_t c = i < n ? item[i] : after[i - n];
        text = c >= 32 && c < 127;
    }
    if (text && used < room) {
        used += snprintf(at + used, room - used, " (\"");
        for (int i = 0; i < n + m && used < room - 1; i++) at[used++] = (char)(i < n ? item[i] : after[i - n]);
        at[used < room ? used : room - 1] = '\0';
        if (used < room) used += snprintf(at + used, room - used, "\")");
    }
    if (used < room) snprintf(at + used, room - used, ": %s\n", what);
}

void items_say_received() {
    if (received_line[0] == '\0') return;
    fputs(received_line, stderr);
    received_line[0] = '\0';
}

static bool reversed_tag(int32_t w) {
    uint32_t swapped = __builtin_bswap32((uint32_t)w);
    return swapped == tag_int32 || swapped == tag_empty_record || swapped == tag_record;
}

// `expected` as the trace says it, `wanted` with its tags.
static bool unexpected_tag(const char *expected, const char *wanted) {
    uint8_t item[4], after[bytes_after_shown];
    word_bytes(tag_word, item);
    int m = bus_bytes_at_hand(after, bytes_after_shown);
    bus_item_end();
    if (trace_on) trace_wrong_tag(tag_word, expected, after, m);
    char what[160];
    snprintf(what, sizeof what, "the tag word 0x%08X, where %s was expected%s", (unsigned)tag_word,
             wanted,
             reversed_tag(tag_word) ? "; it is a tag with its bytes reversed: words go least significant byte first"
                                    : "");
    note_received(item, 4, after, m, what);
    return false;
}

void items_no_command() {
    uint8_t item[8], after[bytes_after_shown];
    word_bytes(tag_word, item);
    word_bytes(value_word, item + 4);
    int m = bus_bytes_at_hand(after, bytes_after_shown);
    if (trace_on) trace_received(item, 8, 8, after, m, false);
    char what[96];
    if (value_word == (int16_t)value_word)
        snprintf(what, sizeof what, "the INT32 %d, which is no command's code", (int)value_word);
    else
        snprintf(what, sizeof what, "the INT32 %d, whose low 16 bits (%d) are no command's code", (int)value_word,
                 (int)(int16_t)value_word);
    note_received(item, 8, after, m, what);
}

// ---- The items ----

static int16_t item_tag() {
    bus_item_begin();
    tag_word = whole_word_from_link();
    return (int16_t)tag_word;
}

bool int32_item(int16_t *v) {
    if (item_tag() != tag_int32) return unexpected_tag("an INT32", "an INT32 (tag 4)");
    value_word = whole_word_from_link();
    bus_item_end();
    *v = (int16_t)value_word;
    if (trace_on) trace_read_integer(*v);
    return true;
}

bool long_int32_item(int32_t *v) {
    if (item_tag() != tag_int32) return unexpected_tag("an INT32", "an INT32 (tag 4)");
    *v = value_word = whole_word_from_link();
    bus_item_end();
    if (trace_on) trace_read_integer(*v);
    return true;
}

bool record_item(int16_t *len, char *buffer) {
    int16_t t = item_tag();
    if (t == tag_empty_record) {
        bus_item_end();
        *len = 0;
        if (trace_on) trace_read_record(0, buffer);
        return true;
    }
    if (t != tag_record) return unexpected_tag("a record", "a record (tag 12, or 8 when empty)");
    *len = trunc_slice_from_link(block_limit, buffer);
    bus_item_end();
    if (trace_on) trace_read_record((uint16_t)*len, buffer);
    return true;
}

static void (*wrong_tag_handler)(int16_t) = nullptr;

void items_on_wrong_tag(void (*handler)(int16_t)) { wrong_tag_handler = handler; }

// The 0 reaches the caller only if the handler returns.
static int16_t refused(int16_t t_code) {
    if (wrong_tag_handler != nullptr) wrong_tag_handler(t_code);
    return 0;
}

int16_t read_integer(int16_t *v) { return int32_item(v) ? 1 : refused(18); }

int16_t read_long_integer(int32_t *v) { return long_int32_item(v) ? 1 : refused(18); }

int16_t read_record(int16_t *len, char *buffer) { return record_item(len, buffer) ? 1 : refused(17); }

void write_integer(int16_t n) {
    if (trace_on) trace_write_integer(n);
    tag_to_link(tag_int32);
    word_to_link(n);
}

void write_long_integer(int32_t n) {
    if (trace_on) trace_write_integer(n);
    tag_to_link(tag_int32);
    long_word_to_link(n);
}

void write_record(int16_t len, const char *buffer) {
    if (trace_on) trace_write_record((uint16_t)len, buffer);
    // An empty record is its tag alone, with no length word after it.
    if (len == 0) {
        tag_to_link(tag_empty_record);
        return;
    }
    tag_to_link(tag_record);
    slice_to_link(len, buffer);
}
