// The start-up both servers run before their command line: the question a
// person may ask, the standard descriptors, the break handler, the link and
// host settings, and the trace.  What differs between the programs comes in.
// Here and not in src/host because it reaches the command-line text and the
// trace, which are shared's, and src/host calls nothing above it.
#pragma once

// Runs the steps in the one order that holds:
//  1. "--help" or "--version" alone is answered with `usage` or `version`
//     and the run ends, before anything is opened or set.
//  2. Descriptors 0, 1 and 2 are held open, before anything else is opened,
//     so that the link, the trace or a network's file never takes one.
//  3. `begin`, the program's host_begin: its break handler (and then its
//     keyboard mode, on the descriptor 0 just held), before any line the
//     run may wait on: a refusal said on a standard error stream that takes
//     nothing still ends on the break path when a break or SIGTERM comes,
//     not killed outright.
//  4. The link settings, then the confinement, then the command
//     interpreter's: each bad setting refused in one line before anything
//     is acted on.
//  5. The trace, last: its first line names the link and the confinement.
void host_start(int argc, char **argv, const char *usage, const char *version, void (*begin)());
