// The protocol data items: INT32 (tag 4 and a word), the empty record (tag 8)
// and the record (tag 12 and a slice).  Reading them is shared; what a wrong
// tag does is each program's own.
#pragma once
#include <cstdint>
#include "shared/sizes.h"

enum : int16_t { tag_int32 = 4, tag_empty_record = 8, tag_record = 12 };

void tag_to_link(int16_t tag);

// Each reads one item; false on a wrong tag, after which nothing more of the
// item is read.  A record keeps at most block_limit bytes and reports the
// length as sent.
bool int32_item(int16_t *v);
bool long_int32_item(int32_t *v);
bool record_item(int16_t *len, char *buffer);

// As above, but a wrong tag is handed to the program's handler, given by
// items_on_wrong_tag where the link is opened; 1 read, 0 wrong tag.
int16_t read_integer(int16_t *v);
int16_t read_long_integer(int32_t *v);
int16_t read_record(int16_t *len, char *buffer);

// The program's answer to a wrong tag (17 for a record, 18 for an INT32):
// its wrong_tag.  Until one is given a wrong tag only makes the read fail.
void items_on_wrong_tag(void (*handler)(int16_t t_code));

// When the network sends what the server cannot take (a wrong tag, a code
// without a command), the bytes that came are kept for one line, which the
// program says after its termination message with items_say_received.  A
// wrong tag is noted by the read itself; the dispatcher calls
// items_no_command when it finds a code's entry empty (it traces them).
void items_no_command();
void items_say_received();

void write_integer(int16_t n);
void write_long_integer(int32_t n);
void write_record(int16_t len, const char *buffer);
