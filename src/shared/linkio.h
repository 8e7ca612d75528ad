// The link adapter's port table, long words, and the root processor's
// reset and analyse lines.
#pragma once
#include <cstdint>

// Defined here, set from the command line by the program's main module: the
// base I/O address of the adapter, 0 for the default.
extern int32_t link_base;

extern uint16_t link_read, link_write, link_in_status, link_out_status;
extern uint16_t link_reset, link_error, link_analyse;

// Where the adapter's registers sit for a given link_base (0: the default).
uint16_t link_port_base(int32_t base);

int16_t init_root();
int32_t long_word_from_link();
void long_word_to_link(int32_t w);
void reset_root();
void reset_analyse_root();
int32_t peek_word(int16_t offset);
