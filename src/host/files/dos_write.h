// Writing to a host descriptor the way DOS's write service did for a
// program: the bytes are the host's when the call returns, or the failure is
// known.
#pragma once
#include <cstddef>

// Hands `n` bytes to the host and returns how many it took: fewer than `n`
// only after a failure, which errno then tells.  A descriptor that can keep
// a writer waiting (a pipe, a terminal, a socket: `may_wait`) is waited on
// first, and every wait and every interrupted write is a break point, so a
// reader that never reads cannot keep a break from ending the server.  On a
// way out (break_left()), a write that the way out's bound interrupts is
// given up.
size_t dos_write(int fd, const void *data, size_t n, bool may_wait);

// Whether writes to `fd` can wait for someone else: anything but a regular
// file or a block device.
bool dos_write_may_wait(int fd);
