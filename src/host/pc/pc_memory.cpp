// The simulated PC's memory: the address space, what the BIOS leaves in its
// data area at start-up, the clock's bytes there (worked out from the clock
// each time they are read) and the note that a program wrote to the text
// screen.  See sim_pc.h.
#include "host/pc/sim_pc.h"
#include "host/pc/pc_clock.h"

static uint8_t memory[sim_pc_memory_size];

static uint32_t linear(uint16_t segment, uint16_t offset) {
    return (uint32_t)segment * 16 + offset;
}

static void poke_word(uint32_t address, uint16_t value) {
    memory[address] = (uint8_t)value;
    memory[address + 1] = (uint8_t)(value >> 8);
}

// What a BIOS leaves in its data area at 0040:0000 of a colour PC with 640 KiB
// and one serial port, and the blank screen of video mode 3.  The keyboard
// flags at 0040:0017 are 0: no shift key held, no lock on.
static struct bios_data_area {
    bios_data_area() {
        poke_word(0x400, 0x03F8);  // COM1
        poke_word(0x410, sim_pc_equipment);
        poke_word(0x413, sim_pc_base_memory_kib);
        memory[0x417] = 0;         // keyboard flags
        memory[0x449] = 3;         // video mode: 80x25 colour text
        poke_word(0x44A, 80);      // columns
        poke_word(0x44C, 4096);    // bytes a page
        poke_word(0x460, 0x0607);  // the cursor's shape: its two last lines
        poke_word(0x463, 0x03D4);  // CRT controller port
        memory[0x484] = 24;        // rows less one
        for (uint32_t cell = 0; cell < 80 * 25; cell++)
            poke_word(sim_pc_screen_base + 2 * cell, 0x0720);  // a space, grey on black
    }
} bios_data_area_in_place;

// 0040:006C, the ticks since midnight, and 0040:0070, the midnight flag.
const uint32_t clock_bytes = 0x46C, clock_bytes_end = 0x471;

static void refresh_clock() {
    uint32_t ticks = pc_ticks_since_midnight();
    poke_word(clock_bytes, (uint16_t)ticks);
    poke_word(clock_bytes + 2, (uint16_t)(ticks >> 16));
    memory[clock_bytes + 4] = pc_midnight_passed() ? 1 : 0;
}

static bool screen_touched = false;

uint8_t sim_pc_peek(uint16_t segment, uint16_t offset) {
    uint32_t at = linear(segment, offset);
    if (at >= clock_bytes && at < clock_bytes_end) refresh_clock();
    return memory[at];
}

void sim_pc_poke(uint16_t segment, uint16_t offset, uint8_t value) {
    uint32_t at = linear(segment, offset);
    if (at >= sim_pc_screen_base && at < sim_pc_screen_base + sim_pc_screen_bytes) screen_touched = true;
    memory[at] = value;
}

// The clock once for the whole block, so that its bytes belong together.
void sim_pc_read(uint16_t segment, uint16_t offset, uint8_t *to, uint16_t n) {
    refresh_clock();
    for (uint16_t i = 0; i < n; i++, offset++) to[i] = memory[linear(segment, offset)];
}

void sim_pc_write(uint16_t segment, uint16_t offset, const uint8_t *from, uint16_t n) {
    for (uint16_t i = 0; i < n; i++, offset++) sim_pc_poke(segment, offset, from[i]);
}

bool sim_pc_screen_touched() { return screen_touched; }

