// Bringing the root processor up: the reset chosen by the command line, the
// memory capture of an analyse reset, and the boot.
#pragma once
#include <cstdint>

const int core_size = 16384;
extern int32_t version_state;  // the boot mode, 0 to 3
extern char core_memory[core_size];

int16_t root_init(const char *boot_file_name, int16_t analyse_host, int16_t reset_host,
                  int32_t *version_state, char *core_memory);
int16_t boot_root(const char *boot_file_name);
// For a server that is about to wait for its network to connect: 9, with the
// boot's own messages, when the boot file cannot be opened, so that nobody
// connects to a server that cannot boot; 0 otherwise.
int16_t boot_file_check(const char *boot_file_name);
void peek_base_memory(int16_t size, char *copy);
