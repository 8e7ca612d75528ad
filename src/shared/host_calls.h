// Host sides of the keyboard, clock, command, file-time and interrupt
// commands, which both servers share.
#pragma once
#include <cstdint>
#include "shared/program.h"

extern bool pryssor_result_set;  // command 25 has set pryssor_result

int16_t set_result_call(int16_t value);
int16_t read_key_call(int16_t *chr, int16_t wait);
int16_t read_time_call(int32_t *seconds);
// The text may be as long as one block of the server.
int16_t run_command_call(char *text, int16_t length);
int16_t kolm_stat_call(const char *filename, uint16_t *tim, uint16_t *dat);
// The modification time, in seconds since 1970, of the file named by a
// received record (cut at its first zero byte); 0 or 99 as kolm_stat_call.
int16_t file_stamp(char *name, int16_t length, uint32_t *seconds);
int16_t call_interrupt_call(int16_t intrpt_no, const char *input, int16_t in_length,
                            int16_t *flag, char *output, int16_t *out_length);

// A register travels as a field of 4 bytes: low byte, high byte, 0, 0.
void pack_register(char *field, uint16_t r);
