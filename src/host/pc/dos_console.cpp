// Interrupt 21h's console functions on the simulated PC: characters and
// strings to and from the console, the buffered line, the keyboard's input
// status, and writes to the standard handles 1 and 2.
#include "host/pc/sim_services.h"
#include "host/pc/pc_console.h"
#include "host/pc/keyboard.h"
#include "host/process/breaks.h"

#include <unistd.h>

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

// The next character of the console, waiting for it; an extended key gives
// 0 and then its scan code.  Input that has ended gives Ctrl-Z, DOS's end
// of a file, so a reading loop sees an end.
static uint8_t next_char() {
    int c = key_read();
    dos_check_break();
    return c < 0 ? 0x1A : (uint8_t)c;
}

// 01h: AL <- the next character, echoed.
static bool input_with_echo(regs *r) {
    uint8_t c = next_char();
    if (c != 0) put_char(c);
    set_al(r, c);
    return false;
}

// 07h and 08h: AL <- the next character, not echoed.
static bool input_without_echo(regs *r) {
    set_al(r, next_char());
    return false;
}

// 06h: DL FFh asks for a character without waiting: AL <- it, or AL 0
// with the carry set when none is ready (DOS tells that by the zero flag,
// which the register block does not carry).  Any other DL is written.
static bool direct_console(regs *r) {
    if (low(r->dx) != 0xFF) return display_char(r);
    bool ready = key_ready();
    set_al(r, ready ? next_char() : 0);
    return !ready;
}

// What 0Ah echoes, and where its line is.
struct line_buffer {
    uint16_t segment, offset;
    uint8_t room, length;  // room for characters, the CR aside
};

static void store(line_buffer *l, uint8_t c) { sim_pc_poke(l->segment, (uint16_t)(l->offset + 2 + l->length), c); }

// One key of the line: kept and echoed, or an edit.
static void line_key(line_buffer *l, uint8_t c) {
    if (c == 8) {
        if (l->length == 0) return;
        l->length--;
        pc_console_write((const uint8_t *)"\b \b", 3);
    } else if (c == 27) {  // the line starts again, below
        l->length = 0;
        pc_console_write((const uint8_t *)"\\\r\n", 3);
    } else if (l->length >= l->room) {
        put_char(7);  // full: the bell
    } else {
        store(l, c);
        l->length++;
        if (c < 32 && c != 9) {
            uint8_t shown[2] = {'^', (uint8_t)(c + 64)};
            pc_console_write(shown, 2);
        } else {
            put_char(c);
        }
    }
}

// 0Ah: the line typed, into the buffer at DS:DX: its byte 0 says how many
// characters it holds with the CR; the line is stored from byte 2 on, ended
// by a CR, and byte 1 gets its length without the CR.  Backspace erases,
// Escape starts again, an extended key is ignored.
static bool buffered_input(regs *r) {
    uint8_t size = sim_pc_peek(r->ds, r->dx);
    if (size == 0) return false;
    line_buffer l{r->ds, r->dx, (uint8_t)(size - 1), 0};
    for (;;) {
        int c = key_read();
        dos_check_break();
        if (c < 0 || c == 13) break;
        if (c == 0) key_read();  // an extended key's scan code
        else line_key(&l, (uint8_t)c);
    }
    store(&l, 13);
    put_char(13);
    sim_pc_poke(r->ds, (uint16_t)(r->dx + 1), l.length);
    return false;
}

// 0Ch: the keys typed ahead are dropped, then AL's input function runs.
static bool flush_and_input(regs *r) {
    key_flush();
    switch (low(r->ax)) {
    case 0x01: return input_with_echo(r);
    case 0x06: return direct_console(r);
    case 0x07:
    case 0x08: return input_without_echo(r);
    case 0x0A: return buffered_input(r);
    default: set_al(r, 0); return false;
    }
}

// 40h to handle 1 or 2: CX bytes from DS:DX to the standard output or error
// stream; AX <- how many were written.  The other handles are not the
// console's: carry set, AX 6 (invalid handle).
static bool write_handle(regs *r) {
    if (r->bx != 1 && r->bx != 2) {
        r->ax = 6;
        return true;
    }
    uint8_t chunk[512];
    uint16_t done = 0, offset = r->dx;
    while (done < r->cx) {
        uint16_t n = (uint16_t)(r->cx - done < (int)sizeof chunk ? r->cx - done : sizeof chunk);
        sim_pc_read(r->ds, offset, chunk, n);
        size_t written = pc_console_write_to(r->bx == 1 ? STDOUT_FILENO : STDERR_FILENO, chunk, n);
        done = (uint16_t)(done + written);
        offset = (uint16_t)(offset + written);
        if (written < n) break;
    }
    dos_check_break();
    if (done == 0 && r->cx > 0) {
        r->ax = 5;  // access denied: the host took nothing
        return true;
    }
    r->ax = done;
    return false;
}

static const sim_service services[] = {
    {0x21, 0x01, input_with_echo},
    {0x21, 0x02, display_char},
    {0x21, 0x06, direct_console},
    {0x21, 0x07, input_without_echo},
    {0x21, 0x08, input_without_echo},
    {0x21, 0x09, display_string},
    {0x21, 0x0A, buffered_input},
    {0x21, 0x0B, input_status},
    {0x21, 0x0C, flush_and_input},
    {0x21, 0x40, write_handle},
};

const sim_service_table dos_console_services = service_table(services);
