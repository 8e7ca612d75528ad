// What kind of terminal a host stream is on, tested once when the network's
// stream is opened: what kind of file a descriptor refers to cannot change
// while it is open.
#pragma once
#include <cstdio>

// Whether the stream's descriptor is a terminal, so a file opened under a
// device name is one too.
bool console_descriptor(FILE *fp);
// Whether a terminal stream is on the terminal of standard input, under
// whatever name it was opened: its line reads are the keyboard's, in the
// user's mode.
bool keyboard_descriptor(FILE *fp);
