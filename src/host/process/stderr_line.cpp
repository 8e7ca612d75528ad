// Whether the standard error stream holds a line without its end.
#include "host/process/stderr_line.h"

#include <cstdio>

static bool begun = false;

void stderr_line_begun() { begun = true; }

void stderr_line_ended() { begun = false; }

void stderr_own_line() {
    if (begun) fputc('\n', stderr);
    begun = false;
}
