// hoxter's own host sides: open_temp, stream_file, read_block, write_block
// and stream_connect, the run-time commands, and the reading of the captured
// memory.
#pragma once
#include <cstdint>
#include "shared/filer.h"
#include "shared/stream_calls.h"

int16_t read_core_dump_call(int16_t base_offset, int16_t record_length, char *reply,
                            int16_t *bytes_read);

// ---- Opening and closing streams ----

int16_t open_temp_call(int16_t access_method, int16_t record_length, int16_t *stream_id);

// ---- Stream data transfer and positioning ----

int16_t stream_file_call(int16_t stream_id, char *filename, int16_t *length);
int16_t read_block_call(int16_t stream_id, int16_t record_length, char *buffer,
                        int16_t *bytes_read);
int16_t write_block_call(int16_t stream_id, const char *buffer, int16_t record_length,
                         int16_t *bytes_written);
int16_t stream_connect_call(int16_t stream_id, int16_t *device_connected);

// ---- Run-time control ----

extern const int32_t version_number;
extern const int32_t version_date;

int16_t run_time_data_call(int16_t option, int32_t *value);
int16_t server_version_call(int32_t *number, int32_t *date, int32_t *state);
