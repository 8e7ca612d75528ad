// The names of the filer commands, by code: what the protocol trace shows
// and what the network-side tool is driven by.
#pragma once
#include <cstdint>

// The name of the command with this code, or null for a code without one.
// Each code has a name of its own, also where two codes share a routine:
// open_stream_in (3) and open_stream_out (4), read_key_nowait (29) and
// read_key_wait (38), terminate_go_on (0) and terminate (24).
const char *command_name(int16_t code);
