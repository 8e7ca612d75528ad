#include "shared/linkio.h"
#include "shared/quickio.h"
#include "shared/trace.h"
#include "host/port_bus.h"

#include <time.h>

int32_t link_base = 0;

uint16_t link_read = 0x150, link_write = 0x151, link_in_status = 0x152;
uint16_t link_out_status = 0x153, link_reset = 0x160, link_error = 0x160;
uint16_t link_analyse = 0x161;

uint16_t link_port_base(int32_t base) { return base == 0 ? 0x150 : (uint16_t)base; }

int16_t init_root() {
    if (link_base == 0) link_base = 0x150;
    uint16_t base = (uint16_t)link_base;
    link_read = base;
    link_write = (uint16_t)(base + 1);
    link_in_status = (uint16_t)(base + 2);
    link_out_status = (uint16_t)(base + 3);
    link_reset = (uint16_t)(base + 16);
    link_error = (uint16_t)(base + 16);
    link_analyse = (uint16_t)(base + 17);
    return 1;
}

int32_t long_word_from_link() {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= (uint32_t)(uint8_t)byte_from_link() << (8 * i);
    return (int32_t)v;
}

void long_word_to_link(int32_t w) {
    for (int i = 0; i < 4; i++) byte_to_link((int16_t)(((uint32_t)w >> (8 * i)) & 0xFF));
}

// Holds a control line in its new state long enough for the adapter and the
// root processor to follow it.
static void control_write(uint16_t port, uint8_t value) {
    port_out(port, value);
    timespec pause = {0, 1000 * 1000};
    nanosleep(&pause, nullptr);
}

void reset_root() {
    if (trace_on) trace_reset(false);
    control_write(link_analyse, 0);
    control_write(link_reset, 0);
    control_write(link_reset, 1);
    control_write(link_reset, 0);
}

void reset_analyse_root() {
    if (trace_on) trace_reset(true);
    control_write(link_reset, 0);
    control_write(link_analyse, 0);
    control_write(link_analyse, 1);
    control_write(link_reset, 1);
    control_write(link_reset, 0);
    control_write(link_analyse, 0);
}

int32_t peek_word(int16_t offset) {
    byte_to_link(1);
    long_word_to_link((int32_t)(0x80000000u + (uint32_t)(int32_t)offset));
    return long_word_from_link();
}
