#pragma once
#include <cstdint>

int16_t root_init(const char *boot_file_name, int16_t analyse_host);
int16_t boot_root(const char *boot_file_name);
