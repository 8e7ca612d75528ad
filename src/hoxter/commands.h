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

extern const int32_t version_number;
extern const int32_t version_date;

int16_t set_result_call(int16_t value);
int16_t run_time_data_call(int16_t option, int32_t *value);
int16_t server_version_call(int32_t *number, int32_t *date, int32_t *state);
