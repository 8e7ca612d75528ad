// The main module: start-up, the command line and the text handed on to the
// network, and the termination messages.
#pragma once
#include <cstdint>
#include "shared/cmdtext.h"
#include "shared/program.h"
#include "shared/linkio.h"
#include "shared/quickio.h"

extern int16_t reset_host;       // 0 after -:n: boot without a reset
extern int16_t analyse_host;     // 1 after -:x: analyse reset and memory capture
extern int32_t option_flag;      // -:o, handed to the network by command 34
extern int32_t board_size_flag;  // -:s, handed to the network by command 34


extern int16_t terminate_code;

int16_t parse_command(int argc, char **argv, char **boot_file_name);
int32_t read_number(const char *text);
void terminate_message(int16_t t_code);
