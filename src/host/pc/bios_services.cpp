// The BIOS services of the simulated PC: the screen (10h), the clock (1Ah).
#include "host/pc/sim_services.h"
#include "host/pc/pc_console.h"
#include "host/pc/pc_clock.h"

// 10h 0Eh: AL to the console, teletype fashion.
static bool teletype(regs *r) {
    uint8_t c = low(r->ax);
    pc_console_write(&c, 1);
    return false;
}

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

static const sim_service services[] = {
    {0x10, 0x0E, teletype},
    {0x1A, 0x00, read_ticks},
};

const sim_service_table bios_services = service_table(services);
