// Where the protocol trace goes: the file named by PRYSSOR_TRACE, opened for
// append.  Opened first thing at start-up, so that a bad path ends the run
// before anything else is done.
#pragma once

// The open trace file (never one of the standard streams), or -1 when
// PRYSSOR_TRACE is unset or empty.  A file that cannot be opened prints one
// line naming it and exits with status 1.  A new file is the user's alone:
// it holds file data and environment values.
int trace_file_open();

// How the run ends, when the host layer ends it (the link adapter that
// cannot be opened): for the trace's last line.
extern const char *trace_host_ending;

// Run by host_exit with the exit status, when set: the trace's last line
// (once in a server; in the fuzz build, once for each way out).
extern void (*trace_exit_hook)(int status);

// Set by the trace while it is on: writes one event line (the host's own
// events, such as who connected to a listener).
extern void (*trace_event_hook)(const char *text);
