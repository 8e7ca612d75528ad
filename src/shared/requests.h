// Protocol sides of the commands that both servers answer alike.
#pragma once
#include <cstdint>

const int16_t go_on = -1;  // the command has replied; serving goes on

int16_t terminate();
int16_t open_file(int16_t lifetime);
int16_t open_stream(int16_t open_mode);
int16_t close_stream();
int16_t stream_access();
int16_t stream_status();
int16_t stream_length();
int16_t stream_seek();
int16_t set_result();
int16_t read_key(int16_t wait);
int16_t read_time();
int16_t run_command();
int16_t call_interrupt();
