// The protocol trace: one line a command, for finding out what a network
// program asked of the server.  The item routines note every item read and
// written; the dispatcher names the command and ends the line, which goes to
// the trace file in one write, so that it survives a crash of the server.
//
//   13 write_block 0 [6 "Hello\n"] -> 6 0
//   12 read_block 7 <tag 8, not an INT32> -> no reply
//
// The first value is the command code, then the request's values as the
// server took them, then after "->" the reply's, the result code last.
// Records show their length and their first bytes, escaped.  Off unless the
// host opened a trace file; every note is behind a test of `trace_on`.
#pragma once
#include <cstdint>

extern bool trace_on;

void trace_start(int fd);  // the open trace file, or -1 to leave it off

void trace_read_integer(int32_t v);
void trace_read_record(uint16_t length, const char *data);  // length as sent
void trace_wrong_tag(int16_t tag, const char *expected);
void trace_write_integer(int32_t v);
void trace_write_record(uint16_t length, const char *data);
void trace_name(const char *name);  // null: the code has no command
void trace_end();
