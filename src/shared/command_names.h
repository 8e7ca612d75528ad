// The names of the filer commands, by code: what the protocol trace shows
// and what the network-side tool is driven by.
#pragma once
#include <cstdint>

// The name of the command with this code, or null for a code without one.
// Codes 3 and 4 share a name (open_stream), as do 0 and 24 (terminate) and
// 29 and 38 (read_key): the code tells them apart.
const char *command_name(int16_t code);
