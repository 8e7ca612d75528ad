// The server's own lines on its standard output and error: the boot's
// progress, the version lines, mirrel's boot line.  A terminal paused by the
// user or a pipe nobody reads can keep such a line waiting; the wait is a
// host wait like any other, so a break ends the run there at once, and a
// network that closes the link or raises a watched error line ends it as on
// the link.
#pragma once
#include <cstdio>

// Writes `text` whole to `fp` (stdout or stderr), or fails and says nothing:
// a stream that cannot take it (closed by its reader, full disk) must not
// stop the run.  On a way out (break_bound, break_leaving) it is written as
// every line of a way out is: given up after a moment.
void std_line(FILE *fp, const char *text);
