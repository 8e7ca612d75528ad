// mirrel's main module: start-up, its command line, and every way out.
#pragma once
#include <cstdint>
#include "shared/cmdtext.h"
#include "shared/program.h"
#include "shared/linkio.h"
#include "shared/quickio.h"

// pryssor_result (shared/program.h) is 42 after a break or a link error.
// link_base (shared/linkio.h) is stored by -:l and, as on every mirrel, read by nothing.

const int boot_name_size = 64;  // 63 characters and the terminator

int16_t parse_command(int argc, char **argv, char *boot_file_name, int16_t *analyse_host);
int16_t read_number(const char *text);
void terminate_message(int16_t code);
[[noreturn]] void finish_execution(int16_t code);
[[noreturn]] void usr_brk_handler(int sig);
void sys_error();
void host_begin();
