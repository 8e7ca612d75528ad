// Console streams: a stream whose descriptor is a terminal is read a line at a
// time and written with an immediate flush.  The caller owns the buffer and
// says how long it is, so each server uses its own block size.
#pragma once
#include <cstdint>
#include <cstdio>
#include "shared/filer.h"

// Whether an entry is a console stream.  Its descriptor is tested when the
// entry is filled, so a file opened under a device name is one too; what kind
// of file a descriptor refers to cannot change while it is open.
bool console_descriptor(FILE *fp);
// Whether a console descriptor is on the terminal of standard input, under
// whatever name it was opened: its line reads are the keyboard's, in the
// user's mode.
bool keyboard_descriptor(FILE *fp);
bool console_stream(const STREAM_DESC *e);

// Every write through an entry goes here: the bytes reach the host before it
// returns how many did; fewer marks the entry failed (-416).  It marks the
// entry as writing, so that the next read positions the stream first.
int16_t write_to_stream(STREAM_DESC *e, const char *buffer, int16_t length);

// Reads one line of at most `record_length` characters (the newline included)
// into `buffer`, which has room for one more, the terminator.  Returns 0, 1 at
// end of file or 99 after an error, and keeps the entry's status as a read does.
int16_t read_terminal(char *buffer, int16_t record_length, STREAM_DESC *streamp,
                      int16_t *bytes_read);

// Writes `record_length` bytes through to the host, console or file alike;
// 0, or 99 when they could not all be written or the stream failed before.
int16_t write_terminal(const char *buffer, int16_t record_length, STREAM_DESC *streamp,
                       int16_t *bytes_written);
