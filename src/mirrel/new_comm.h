// mirrel's command 61, kolm_stat_cmd.
#pragma once
#include <cstdint>

// Command 61: a file's modification time as 6 bytes, least significant first.
int16_t kolm_stat_cmd();
