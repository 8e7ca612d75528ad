// The BIOS services of the simulated PC but the screen's (bios_video.cpp):
// the equipment and memory size (11h, 12h), the keyboard (16h), the clock
// (1Ah).
#include "host/pc/sim_services.h"
#include "host/pc/pc_clock.h"
#include "host/pc/keyboard.h"
#include "host/pc/key_sequences.h"

// 1Ah 00h: CX:DX <- ticks since midnight, AL <- whether a midnight passed
// since the last such read, which the read clears.
static bool read_ticks(regs *r) {
    uint32_t ticks = pc_ticks_since_midnight();
    r->cx = (uint16_t)(ticks >> 16);
    r->dx = (uint16_t)ticks;
    set_al(r, pc_midnight_passed() ? 1 : 0);
    pc_midnight_seen();
    return false;
}

// 11h: AX <- the equipment word.
static bool equipment(regs *r) {
    r->ax = sim_pc_equipment;
    return false;
}

// 12h: AX <- the base memory in KiB.
static bool memory_size(regs *r) {
    r->ax = sim_pc_base_memory_kib;
    return false;
}

// A key as the BIOS gives it: the scan code in the high byte, the character
// in the low one (0 for an extended key); -1 when there is none.
static int bios_key(int first, int second) {
    if (first < 0) return -1;
    if (first == 0 && second >= 0) return second << 8;
    return ascii_scan((unsigned char)first) << 8 | first;
}

// 16h 00h: AX <- the next key, waiting for one.  Input that has ended gives
// AX 0 and the carry set: no key can come.
static bool read_key(regs *r) {
    int first = key_read();
    int second = first == 0 ? key_queued(0) : -1;
    if (second >= 0) key_read();
    int key = bios_key(first, second);
    r->ax = key < 0 ? 0 : (uint16_t)key;
    return key < 0;
}

// 16h 01h: whether a key is ready, left for the next read.  The BIOS tells
// by the zero flag, which the register block does not carry: here a key
// ready clears the carry and gives it in AX, none sets the carry and AX 0.
static bool key_ready_status(regs *r) {
    int key = key_ready() ? bios_key(key_queued(0), key_queued(1)) : -1;
    r->ax = key < 0 ? 0 : (uint16_t)key;
    return key < 0;
}

// 16h 02h: AL <- the shift flags, 0040:0017.
static bool shift_flags(regs *r) {
    set_al(r, sim_pc_peek(0x40, 0x17));
    return false;
}

static const sim_service services[] = {
    {0x11, any_function, equipment},
    {0x12, any_function, memory_size},
    {0x16, 0x00, read_key},
    {0x16, 0x01, key_ready_status},
    {0x16, 0x02, shift_flags},
    {0x16, 0x10, read_key},  // the enhanced keyboard's, the same here
    {0x16, 0x11, key_ready_status},
    {0x16, 0x12, shift_flags},
    {0x1A, 0x00, read_ticks},
};

const sim_service_table bios_services = service_table(services);
