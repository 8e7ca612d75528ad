// The console output of the simulated PC's services: what DOS and the BIOS
// write to the screen goes to the server's standard output stream.
#pragma once
#include <cstddef>
#include <cstdint>

// Writes the bytes after what the server's own stream holds, handed to the
// host as a stream write is: a reader that never reads cannot keep a break
// from ending the server.
void pc_console_write(const uint8_t *bytes, size_t n);

// The same to standard output or standard error (`fd` 1 or 2); gives how
// many bytes were taken, fewer than `n` after a failure.
size_t pc_console_write_to(int fd, const uint8_t *bytes, size_t n);
