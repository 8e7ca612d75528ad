// mirrel's boot: always a reset when a boot file is named, never a capture.
#pragma once
#include <cstdint>

int16_t root_init(const char *boot_file_name, int16_t analyse_host);
int16_t boot_root(const char *boot_file_name);
// For a server that is about to wait for its network to connect: 9, with the
// boot's own messages, when the boot file cannot be opened; 0 otherwise.
int16_t boot_file_check(const char *boot_file_name);
