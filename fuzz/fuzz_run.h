// What both fuzz targets share: the input as the link's incoming bytes, on a
// port bus fed from memory, and a directory of their own for the files the
// network opens.
#pragma once
#include <cstddef>
#include <cstdint>

// Routes the port bus to `data`: the input status answers 1 while bytes
// remain and each data read takes the next one; once they are all taken, a
// wait for input runs `closed`, the program's handler of a closed link, which
// ends the run as a network that goes away does.  The output status always
// answers 1 and the bytes sent are dropped.
void feed_link(const uint8_t *data, size_t size, void (*closed)());

// Once per process: a fresh directory under $TMPDIR that every file name maps
// into (removed at exit), and standard input and output on /dev/null so that
// the console neither blocks nor prints; the protocol trace on, into
// /dev/null, so that its notes of every item are fuzzed too.  At exit the number of inputs and
// bytes fed is written to the standard error stream as it was here.
void enter_sandbox(const char *program);

// One input: the directory emptied and the standard streams' indicators
// cleared, so that no input changes the next; then `reset` sets the server's
// state back to a fresh start's and `serve` runs it on the input until a way
// out of the server comes back as host_exited.  `closed` is the server's
// handler of a closed link (see feed_link).
void run_input(const uint8_t *data, size_t size, void (*reset)(), void (*closed)(),
               void (*serve)());
