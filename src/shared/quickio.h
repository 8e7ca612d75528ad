// Moving bytes, words and slices over the link, through the adapter's ports.
// The hot path of every command and of the boot file.
#pragma once
#include <cstdint>

// Defined here, set from the command line by the program's main module:
// non-zero, watch the network's error line.
extern int16_t test_error_flag;

// A raised error line ends the program through the way out it gave
// link_open (link_lost, host/link.h: the program's sys_error).

void error_test();
int16_t byte_from_link();
void byte_to_link(int16_t b);
int16_t byte_to_link_t(int16_t b);
int16_t word_from_link();
int32_t whole_word_from_link();  // all four bytes, for showing what came
void word_to_link(int16_t w);
int16_t trunc_slice_from_link(int16_t limit, char *buffer);
void slice_to_link(int16_t length, const char *data);

// Sends the boot file byte for byte: 0 sent, 1 open, 2 read, 3 send, 4 close failed.
int16_t load_code(const char *boot_file_name);
