// Console streams: a stream whose descriptor is a terminal is read a line at a
// time and written with an immediate flush.  The caller owns the buffer and
// says how long it is, so each server uses its own block size.
#pragma once
#include <cstdint>
#include <cstdio>
#include "shared/filer.h"

// Whether `fp` is a console stream; asked afresh by every command, because a
// file opened under a device name is one too.
bool console_stream(FILE *fp);

// Reads one line of at most `record_length` characters (the newline included)
// into `buffer`, which has room for one more, the terminator.  Returns 0, 1 at
// end of file or 99 after an error, and keeps the entry's status as a read does.
int16_t read_terminal(char *buffer, int16_t record_length, STREAM_DESC *streamp,
                      int16_t *bytes_read);

// Writes `record_length` bytes and flushes them; 0, or 99 when the write
// failed.
int16_t write_terminal(const char *buffer, int16_t record_length, STREAM_DESC *streamp,
                       int16_t *bytes_written);
