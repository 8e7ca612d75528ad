// Text mode as DOS's run time kept it, for files opened with access method
// 1: a CR LF pair reads as LF and a Ctrl-Z (0x1A) ends the data, so a file
// from a DOS disk reads as it did there and one holding neither reads
// unchanged; writes turn LF into CR LF only when asked (PRYSSOR_TEXT=dos).
// Positions stay byte offsets of the host file.
#pragma once
#include <cstddef>
#include <cstdio>

// Reads up to `n` bytes of data from the regular file `fp`, fewer only when
// its data ends: at the end of the file, or at a Ctrl-Z, which is left
// unread, so that the stream stands at it and the next read ends there too
// (`*stopped` says so).  A CR not followed by LF is data.
size_t dos_text_read(FILE *fp, char *into, size_t n, bool *stopped);

// Writes `n` bytes to `fd` as dos_write does, every LF as CR LF, and returns
// how many of the `n` went out whole.
size_t dos_text_write(int fd, const char *data, size_t n, bool may_wait);
