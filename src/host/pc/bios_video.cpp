// Interrupt 10h, the BIOS's video functions, on the simulated PC's text
// screen (text_screen.h): the cursor, scrolling, characters with their
// colours, the teletype and the mode.  Only page 0 of video mode 3 is there.
#include "host/pc/sim_services.h"
#include "host/pc/text_screen.h"
#include "host/pc/pc_console.h"

// Every function uses the screen: it is drawn from now on (on a terminal),
// and what a function changed is drawn after it (sim_pc_interrupt).
static screen_position position_of(uint16_t r) { return {high(r), low(r)}; }

// 00h: the mode set; text modes 2 and 3 (80 x 25) clear the screen.  Other
// modes are not there: nothing changes.
static bool set_mode(regs *r) {
    screen_touch();
    uint8_t mode = low(r->ax) & 0x7F;  // bit 7: keep the screen's contents
    if (mode != 2 && mode != 3) return false;
    if (!(low(r->ax) & 0x80)) screen_scroll(true, 0, 0x07, {0, 0}, {sim_pc_rows - 1, sim_pc_columns - 1});
    screen_set_cursor({0, 0});
    return false;
}

// 01h: the cursor's shape, CH its first line, CL its last.
static bool set_cursor_shape(regs *r) {
    screen_touch();
    sim_pc_poke(0x40, 0x60, low(r->cx));
    sim_pc_poke(0x40, 0x61, high(r->cx));
    return false;
}

// 02h: the cursor to row DH, column DL (page BH 0).
static bool set_cursor(regs *r) {
    screen_touch();
    screen_position at = position_of(r->dx);
    if (high(r->bx) == 0 && at.row < sim_pc_rows && at.column < sim_pc_columns) screen_set_cursor(at);
    return false;
}

// 03h: DH, DL <- the cursor's row and column; CH, CL <- its shape.
static bool get_cursor(regs *r) {
    screen_touch();
    screen_position at = screen_cursor();
    r->dx = make(at.row, at.column);
    r->cx = make(sim_pc_peek(0x40, 0x61), sim_pc_peek(0x40, 0x60));
    return false;
}

// 06h and 07h: the window from row CH, column CL to row DH, column DL
// scrolled up or down AL lines (0: blanked), the new lines in colours BH.
static bool scroll(regs *r, bool up) {
    screen_touch();
    screen_scroll(up, low(r->ax), high(r->bx), position_of(r->cx), position_of(r->dx));
    return false;
}
static bool scroll_up(regs *r) { return scroll(r, true); }
static bool scroll_down(regs *r) { return scroll(r, false); }

// 08h: AH <- the colours and AL <- the character at the cursor.
static bool read_cell(regs *r) {
    screen_touch();
    r->ax = screen_cell(screen_cursor());
    return false;
}

// 09h and 0Ah: AL written CX times from the cursor on, along the row and on
// to the next, with colours BL (09h) or those already there (0Ah); the
// cursor stays.
static bool write_cells(regs *r, bool colours) {
    screen_touch();
    screen_position at = screen_cursor();
    int cell = at.row * sim_pc_columns + at.column;
    for (int i = 0; i < r->cx && cell < sim_pc_rows * sim_pc_columns; i++, cell++) {
        screen_position here{(uint8_t)(cell / sim_pc_columns), (uint8_t)(cell % sim_pc_columns)};
        uint8_t keep = (uint8_t)(screen_cell(here) >> 8);
        screen_set_cell(here, low(r->ax), colours ? low(r->bx) : keep);
    }
    return false;
}
static bool write_with_colours(regs *r) { return write_cells(r, true); }
static bool write_characters(regs *r) { return write_cells(r, false); }

// 0Eh: AL at the cursor, teletype fashion.  Where no terminal shows the
// screen, the character also goes to the standard output, as a console's
// output does.
static bool teletype(regs *r) {
    screen_touch();
    uint8_t c = low(r->ax);
    screen_teletype(c);
    if (!screen_on_terminal()) pc_console_write(&c, 1);
    return false;
}

// 0Fh: AL <- the mode, 3; AH <- 80 columns; BH <- page 0.
static bool get_mode(regs *r) {
    screen_touch();
    r->ax = make(sim_pc_columns, 3);
    r->bx = make(0, low(r->bx));
    return false;
}

static const sim_service services[] = {
    {0x10, 0x00, set_mode},
    {0x10, 0x01, set_cursor_shape},
    {0x10, 0x02, set_cursor},
    {0x10, 0x03, get_cursor},
    {0x10, 0x06, scroll_up},
    {0x10, 0x07, scroll_down},
    {0x10, 0x08, read_cell},
    {0x10, 0x09, write_with_colours},
    {0x10, 0x0A, write_characters},
    {0x10, 0x0E, teletype},
    {0x10, 0x0F, get_mode},
};

const sim_service_table bios_video_services = service_table(services);
