// A wait on one descriptor that a break always ends.
#pragma once

// Waits up to `ms` (-1: without end) for `events` on `fd` and gives the poll
// events, 0 when the time ran out, -1 when a signal came (errno EINTR) or the
// poll failed.  Signals are held off from the break check until the wait
// itself, so a break that comes just before the wait still ends it; a break
// already waiting returns -1 at once.  The caller takes the break path.
int break_poll(int fd, short events, int ms);
