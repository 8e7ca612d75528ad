// Interrupt 21h's console functions on the simulated PC: characters and
// strings to the console, and the keyboard's input status.
#include "host/pc/sim_services.h"
#include "host/pc/pc_console.h"
#include "host/pc/keyboard.h"
#include "host/process/breaks.h"

static void put_char(uint8_t c) { pc_console_write(&c, 1); }

// 02h: DL to the console; AL <- DL.
static bool display_char(regs *r) {
    put_char(low(r->dx));
    set_al(r, low(r->dx));
    dos_check_break();  // the character services notice Ctrl-C
    return false;
}

// 09h: the "$"-terminated string at DS:DX; AL <- "$".  A missing "$" ends a
// segment on.
static bool display_string(regs *r) {
    uint8_t chunk[256];
    size_t used = 0;
    uint16_t offset = r->dx;
    for (long n = 0; n < 0x10000; n++, offset++) {
        uint8_t c = sim_pc_peek(r->ds, offset);
        if (c == '$') break;
        chunk[used++] = c;
        if (used == sizeof chunk) {
            pc_console_write(chunk, used);
            used = 0;
        }
    }
    if (used > 0) pc_console_write(chunk, used);
    set_al(r, '$');
    dos_check_break();
    return false;
}

// 0Bh: AL <- FFh when a key can be taken at once, else 0.  It asks the
// keyboard, so that it agrees with command 29.
static bool input_status(regs *r) {
    set_al(r, key_ready() ? 0xFF : 0);
    dos_check_break();
    return false;
}

static const sim_service services[] = {
    {0x21, 0x02, display_char},
    {0x21, 0x09, display_string},
    {0x21, 0x0B, input_status},
};

const sim_service_table dos_console_services = service_table(services);
