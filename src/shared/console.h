// Console streams: a stream whose descriptor is a terminal is read a line at a
// time and written with an immediate flush.  The caller owns the buffer and
// says how long it is, so each server uses its own block size.
#pragma once
#include <cstdint>
#include <cstdio>
#include "shared/filer.h"

// Whether an entry is a console stream.  Its descriptor is tested when the
// entry is filled (console_descriptor, host/console_check.h).
bool console_stream(const STREAM_DESC *e);

// Reads one line of at most `record_length` characters (the newline included)
// into `buffer`, which has room for one more, the terminator.  Returns 0, 1 at
// end of file or 99 after an error, and keeps the entry's status as a read does.
int16_t read_terminal(char *buffer, int16_t record_length, STREAM_DESC *streamp,
                      int16_t *bytes_read);

// Writes `record_length` bytes through to the host, console or file alike;
// 0, or 99 when they could not all be written or the stream failed before.
int16_t write_terminal(const char *buffer, int16_t record_length, STREAM_DESC *streamp,
                       int16_t *bytes_written);
