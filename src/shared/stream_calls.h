// Host sides of the stream commands that both servers share: each checks its
// arguments in a fixed order, the first failing check deciding the result
// code, with its out-values preset so a refused request still answers them.
#pragma once
#include <cstdint>
#include "shared/filer.h"

// The termination command and code 0 answer 0 alike.
int16_t terminate_call();

int16_t open_file_call(char *filename, int16_t length, int16_t access_method, int16_t open_mode,
                       int16_t exist_mode, int16_t record_length, int16_t *stream_id,
                       int16_t lifetime);
int16_t open_stream_call(int16_t std_stream_no, int16_t *stream_id, int16_t open_mode);
int16_t close_stream_call(int16_t stream_id, int16_t close_mode);
int16_t stream_access_call(int16_t stream_id, int16_t *access_method);
int16_t stream_status_call(int16_t stream_id);
int16_t stream_length_call(int16_t stream_id, int32_t *length);
int16_t stream_seek_call(int16_t stream_id, int32_t offset);

// Reading and writing a block of a stream, at most block_limit bytes (each
// program's own), as hoxter's host sides and mirrel's commands both do.  A
// console line's result is the console read's own in hoxter; mirrel judges
// it by the stream's indicators after the read too, so that a line that
// meets end of file answers 1.
enum class console_end : uint8_t { as_read, by_indicators };
int16_t read_stream_block(int16_t stream_id, int16_t record_length, char *buffer,
                          int16_t *bytes_read, console_end end);
int16_t write_stream_block(int16_t stream_id, const char *buffer, int16_t record_length,
                           int16_t *bytes_written);

// The last step of every open, a temporary file's included.
void fill_entry(int16_t stream_id, FILE *fileptr, int16_t open_m, int16_t exist_m,
                int16_t access_m, int16_t lifetime_m);
