// The console output of the PC: what DOS, the BIOS and the console streams
// write to the standard output or standard error.  On a terminal it is shown
// as the PC showed it: into the text screen once that is drawn there, else
// with the bytes 128 to 255 as their code page 437 characters when the
// terminal's character set is UTF-8 (codepage.h); anywhere else the bytes go
// as they are.
#pragma once
#include <cstddef>
#include <cstdint>

// Writes `n` bytes to descriptor `fd`, a terminal, handed to the host
// as a stream write is (a reader that never reads cannot keep a break from
// ending the server); gives how many of the bytes were taken, fewer than `n`
// only after a failure.  `text`: a newline is a new line, as a DOS text
// stream wrote it (CR and LF), when drawn into the screen.
size_t console_write(int fd, const uint8_t *bytes, size_t n, bool may_wait, bool text);

// The same to standard output or standard error (`fd` 1 or 2), after what
// the server's own stream holds, as DOS's own services wrote.
size_t pc_console_write_to(int fd, const uint8_t *bytes, size_t n);
void pc_console_write(const uint8_t *bytes, size_t n);
