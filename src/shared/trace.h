// The protocol trace: one line an event, for finding out what a network
// program asked of the server and how the run went.  The item routines note
// every item read and written; the dispatcher names the command and ends the
// line.  Each line goes to the trace file in one write, so that the trace
// survives a crash of the server.
//
//   +0.000000 run of hoxter, pid 4242, at 2026-12-22 07:40:01.123 +0000, link fd:3, command line: hoxter -:b net.btl
//   +0.000130 reset
//   +0.004017 boot: net.btl, 5000 bytes, crc32 0x1D3FE21C
//   +0.004310 13 write_block 0 [6 "Hello\n"] -> 6 0
//   +0.004402 12 read_block 7 <tag 8, not an INT32> -> no reply
//   +0.004410 end: a bad protocol item (expecting an INT32), status 0
//
// Every line starts with the seconds since the run began.  A command's line
// has its code and name, the request's values as the server took them, and
// after "->" the reply's, the result code last.  Records show their length
// and their first bytes: as escaped text when those are text, else in
// hexadecimal (x"00 07").  With PRYSSOR_TRACE_WHOLE=1 beside it, every
// record is written whole, so that the run can be played again from its
// trace; the first line says "whole records", and a request record longer
// than the block the server keeps ends in "+N", the count of the bytes it
// skipped unread.  Off unless the host opened a trace file; every
// note is behind a test of `trace_on`.
#pragma once
#include <cstdint>

extern bool trace_on;

// The open trace file, or -1 to leave it off.  Writes the run's first line,
// and has host_exit write its last.
void trace_start(int fd, int argc, char **argv);

void trace_read_integer(int32_t v);
void trace_read_record(uint16_t length, const char *data);  // length as sent
void trace_wrong_tag(int16_t tag, const char *expected);
void trace_write_integer(int32_t v);
void trace_write_record(uint16_t length, const char *data);
void trace_name(const char *name);  // null: the code has no command
// The host name that a name sent in request record `record` (0 or 1)
// reached, when the DOS name layer changed it: shown after the record, as
// [9 "NOTES.TXT"] = notes.txt (a device as NUL:).
void trace_host_name(int record, const char *host);
struct dos_name;
void trace_reached(int record, const dos_name *reached);  // its host name or device, if either is news
void trace_end();

// The events of the start of a run, each a line of its own.
void trace_reset(bool analyse);
void trace_capture(int length, const char *memory);
// `result` as load_code's: 0 sent, 1 open, 2 read, 3 send, 4 close failed.
void trace_boot(const char *file, uint32_t bytes_sent, uint32_t crc, int16_t result);

// How the run ends, by its termination code, for the last line.
void trace_ending(int16_t termination_code);
