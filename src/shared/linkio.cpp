// The link adapter's port table, long words over the link, and the root
// processor's reset and analyse lines.
#include "shared/linkio.h"
#include "shared/quickio.h"
#include "shared/trace.h"
#include "host/link/adapter_registers.h"
#include "host/link/port_bus.h"

#include <time.h>

int32_t link_base = 0;

// Until init_root sets them: the ports of the default base.
uint16_t link_read = link_default_base + link_read_offset;
uint16_t link_write = link_default_base + link_write_offset;
uint16_t link_in_status = link_default_base + link_in_status_offset;
uint16_t link_out_status = link_default_base + link_out_status_offset;
uint16_t link_reset = link_default_base + link_reset_offset;
uint16_t link_error = link_default_base + link_error_offset;
uint16_t link_analyse = link_default_base + link_analyse_offset;

uint16_t link_port_base(int32_t base) { return base == 0 ? link_default_base : (uint16_t)base; }

int16_t init_root() {
    // The default is stored back, so later readers of link_base find the real address instead of
    // 0.
    if (link_base == 0) link_base = link_default_base;
    uint16_t base = (uint16_t)link_base;
    link_read = (uint16_t)(base + link_read_offset);
    link_write = (uint16_t)(base + link_write_offset);
    link_in_status = (uint16_t)(base + link_in_status_offset);
    link_out_status = (uint16_t)(base + link_out_status_offset);
    link_reset = (uint16_t)(base + link_reset_offset);
    link_error = (uint16_t)(base + link_error_offset);
    link_analyse = (uint16_t)(base + link_analyse_offset);
    return 1;
}

int32_t long_word_from_link() {
    uint32_t v = 0;
    // The low byte comes first: 78 56 34 12 in hex gives 0x12345678.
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
    // Analyse goes low before the pulse, so that the root sees a plain reset.
    control_write(link_analyse, 0);
    control_write(link_reset, 0);
    control_write(link_reset, 1);
    control_write(link_reset, 0);
}

void reset_analyse_root() {
    if (trace_on) trace_reset(true);
    control_write(link_reset, 0);
    control_write(link_analyse, 0);
    // Analyse is high before reset rises and falls only after reset has fallen; this order is what
    // tells it from reset_root.
    control_write(link_analyse, 1);
    control_write(link_reset, 1);
    control_write(link_reset, 0);
    control_write(link_analyse, 0);
}

int32_t peek_word(int16_t offset) {
    // The request is byte 1 and an address counted from 0x80000000, so offset 4 asks for
    // 0x80000004. The wait for the answer has no poll limit, unlike byte_to_link_t.
    byte_to_link(1);
    long_word_to_link((int32_t)(0x80000000u + (uint32_t)(int32_t)offset));
    return long_word_from_link();
}
