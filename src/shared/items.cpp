// The protocol data items read from and written to the link: INT32s, records
// and empty records, and the program's handler for a wrong tag.
#include "shared/items.h"
#include "shared/linkio.h"
#include "shared/quickio.h"
#include "shared/trace.h"

int16_t tag_from_link() { return word_from_link(); }

void tag_to_link(int16_t tag) { word_to_link(tag); }

static bool unexpected_tag(int16_t tag, const char *expected) {
    if (trace_on) trace_wrong_tag(tag, expected);
    return false;
}

bool int32_item(int16_t *v) {
    int16_t t = tag_from_link();
    if (t != tag_int32) return unexpected_tag(t, "an INT32");
    *v = word_from_link();
    if (trace_on) trace_read_integer(*v);
    return true;
}

bool long_int32_item(int32_t *v) {
    int16_t t = tag_from_link();
    if (t != tag_int32) return unexpected_tag(t, "an INT32");
    *v = long_word_from_link();
    if (trace_on) trace_read_integer(*v);
    return true;
}

bool record_item(int16_t *len, char *buffer) {
    int16_t t = tag_from_link();
    if (t == tag_empty_record) {
        *len = 0;
        if (trace_on) trace_read_record(0, buffer);
        return true;
    }
    if (t != tag_record) return unexpected_tag(t, "a record");
    *len = trunc_slice_from_link(block_limit, buffer);
    if (trace_on) trace_read_record((uint16_t)*len, buffer);
    return true;
}

static void (*wrong_tag_handler)(int16_t) = nullptr;

void items_on_wrong_tag(void (*handler)(int16_t)) { wrong_tag_handler = handler; }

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
    if (len == 0) {
        tag_to_link(tag_empty_record);
        return;
    }
    tag_to_link(tag_record);
    slice_to_link(len, buffer);
}
