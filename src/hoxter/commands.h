// Host sides of the stream, run-time and core-dump commands.
#pragma once
#include <cstdint>
#include "shared/filer.h"

int16_t terminate_call();
int16_t read_core_dump_call(int16_t base_offset, int16_t record_length, char *reply,
                            int16_t *bytes_read);

// ---- Opening and closing streams ----

// ---- Stream data transfer and positioning ----

// ---- Run-time control ----
