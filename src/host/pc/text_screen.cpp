// The PC's text screen, kept in the simulated PC's memory and drawn on the
// terminal.  See text_screen.h.
//
// Drawing compares every cell with what the terminal was last given and
// sends only the cells that differ, with a cursor move where a run of them
// breaks and a colour change where the colours do, all of it in one buffer
// that goes out in one write (or a few, for a whole screen).  The PC's
// colours 0 to 7 are black, blue, green, cyan, red, magenta, brown and grey,
// 8 to 15 their bright forms; bit 7 of a cell's colours is blink.
#include "host/pc/text_screen.h"
#include "host/pc/sim_pc.h"
#include "host/pc/codepage.h"
#include "host/files/dos_write.h"
#include "host/process/breaks.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

const int columns = sim_pc_columns, rows = sim_pc_rows;

static uint16_t offset_of(screen_position at) { return (uint16_t)(2 * (at.row * columns + at.column)); }

uint16_t screen_cell(screen_position at) {
    uint16_t o = offset_of(at);
    return (uint16_t)(sim_pc_peek(0xB800, o) | sim_pc_peek(0xB800, (uint16_t)(o + 1)) << 8);
}

void screen_set_cell(screen_position at, uint8_t character, uint8_t colours) {
    uint16_t o = offset_of(at);
    sim_pc_poke(0xB800, o, character);
    sim_pc_poke(0xB800, (uint16_t)(o + 1), colours);
}

screen_position screen_cursor() {
    screen_position at{sim_pc_peek(0x40, 0x51), sim_pc_peek(0x40, 0x50)};
    if (at.row >= rows) at.row = rows - 1;
    if (at.column >= columns) at.column = columns - 1;
    return at;
}

void screen_set_cursor(screen_position at) {
    sim_pc_poke(0x40, 0x50, at.column);
    sim_pc_poke(0x40, 0x51, at.row);
}

static void copy_row_part(int to, int from, int left, int right) {
    for (int c = left; c <= right; c++) {
        uint16_t cell = screen_cell({(uint8_t)from, (uint8_t)c});
        screen_set_cell({(uint8_t)to, (uint8_t)c}, (uint8_t)cell, (uint8_t)(cell >> 8));
    }
}

void screen_scroll(bool up, int lines, uint8_t colours, screen_position top_left, screen_position bottom_right) {
    int top = top_left.row, bottom = bottom_right.row < rows ? bottom_right.row : rows - 1;
    int left = top_left.column, right = bottom_right.column < columns ? bottom_right.column : columns - 1;
    if (top > bottom || left > right) return;
    int height = bottom - top + 1;
    if (lines <= 0 || lines > height) lines = height;
    for (int i = 0; i < height - lines; i++) {
        if (up) copy_row_part(top + i, top + i + lines, left, right);
        else copy_row_part(bottom - i, bottom - i - lines, left, right);
    }
    for (int i = 0; i < lines; i++)
        for (int c = left; c <= right; c++)
            screen_set_cell({(uint8_t)(up ? bottom - i : top + i), (uint8_t)c}, ' ', colours);
}

// ---- Drawing ----

static bool touched = false;   // a video function was used
static bool drawn = false;     // drawing has begun: the alternate screen is on
static bool away = false;      // the user's screen is back for now
static bool stale = true;      // the terminal holds nothing of ours: draw every cell
static int pen = -1;           // the colours the terminal writes in, -1 unknown
static int small_rows = 0, small_columns = 0;  // a terminal too small, once seen
static uint16_t shown[rows * columns];

static char out[16384];
static size_t used = 0;

// On a way out the write is bounded by the way out's timer, and the break
// being taken there must not be looked for again.
static void send_out() {
    if (used > 0) dos_write(STDOUT_FILENO, out, used, !break_left());
    used = 0;
}

static void put(const char *text, size_t n) {
    if (used + n > sizeof out) send_out();
    for (size_t i = 0; i < n; i++) out[used++] = text[i];
}

static void put_text(const char *text) {
    size_t n = 0;
    while (text[n] != '\0') n++;
    put(text, n);
}

bool screen_on_terminal() {
    static int terminal = -1;
    if (terminal < 0) terminal = isatty(STDOUT_FILENO) == 1;
    return terminal == 1;
}

static bool error_on_screen = false;  // the standard error is the screen's terminal too

bool screen_shows(int fd) {
    if (!drawn || away) return false;
    return fd == STDOUT_FILENO || (fd == STDERR_FILENO && error_on_screen);
}

static bool same_terminal(int fd) {
    struct stat a, b;
    return isatty(fd) && fstat(fd, &a) == 0 && fstat(STDOUT_FILENO, &b) == 0 && a.st_rdev == b.st_rdev;
}

void screen_touch() { touched = true; }

static void say_small() {
    if (small_rows == 0) return;
    fprintf(stderr, "%s: the terminal (%d x %d) is smaller than the PC's 80 x 25 screen: only what fitted was shown\n",
            program_invocation_short_name, small_columns, small_rows);
    small_rows = 0;
}

void screen_leave() {
    if (!drawn || away) return;
    away = true;  // first: a break during the write comes back here
    fflush(stdout);
    put_text("\x1b[0m\x1b[?1049l");
    send_out();
    say_small();
}

void screen_return() {
    if (!drawn || !away) return;
    away = false;
    stale = true;
    pen = -1;
    put_text("\x1b[?1049h");
}

static void leave_at_exit() { screen_leave(); }

// Set by the handlers, read here: a stop has taken the alternate screen
// away, and a continue has given it back blank.
static volatile sig_atomic_t stopped_away = 0, redraw_due = 0;

void screen_stopping() {
    if (!drawn || away) return;
    static const char leave[] = "\x1b[0m\x1b[?1049l";
    if (write(STDOUT_FILENO, leave, sizeof leave - 1) > 0) stopped_away = 1;
}

void screen_continuing() {
    if (!stopped_away) return;
    static const char enter[] = "\x1b[?1049h";
    if (write(STDOUT_FILENO, enter, sizeof enter - 1) > 0) stopped_away = 0;
    redraw_due = 1;
}

bool screen_redraw_due() { return redraw_due != 0; }

static void begin_drawing() {
    drawn = true;
    error_on_screen = same_terminal(STDERR_FILENO);
    atexit(leave_at_exit);
    break_way_out_hook = leave_at_exit;  // before a way out's messages, so they stay seen
    put_text("\x1b[?1049h\x1b[H\x1b[2J");
}

// The SGR for a cell's colours.
static void put_colours(uint8_t colours) {
    static const char ansi[] = {'0', '4', '2', '6', '1', '5', '3', '7'};  // by PC colour
    char sgr[24];
    int fg = colours & 7, bright = colours & 8, bg = colours >> 4 & 7, blink = colours & 0x80;
    int n = snprintf(sgr, sizeof sgr, "\x1b[0;%c%c;4%c%sm", bright ? '9' : '3', ansi[fg], ansi[bg], blink ? ";5" : "");
    put(sgr, (size_t)n);
    pen = colours;
}

static void put_move(int row, int column) {
    char cup[16];
    int n = snprintf(cup, sizeof cup, "\x1b[%d;%dH", row + 1, column + 1);
    put(cup, (size_t)n);
}

static void put_character(uint8_t c) {
    char glyph[3];
    if (codepage_shown()) {
        put(glyph, (size_t)cp437_utf8(c, true, glyph));
        return;
    }
    glyph[0] = c < 32 || c == 127 ? ' ' : (char)c;  // bytes as they are, but no control
    put(glyph, 1);
}

// How much of the screen the terminal shows.
static void visible(int *r, int *c) {
    winsize size{};
    *r = rows;
    *c = columns;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return;
    if (size.ws_row < rows || size.ws_col < columns) {
        small_rows = size.ws_row;
        small_columns = size.ws_col;
    }
    if (size.ws_row < rows) *r = size.ws_row;
    if (size.ws_col < columns) *c = size.ws_col;
}

static void draw_changes(int shown_rows, int shown_columns) {
    int at_row = -1, at_column = -1;
    for (int r = 0; r < shown_rows; r++)
        for (int c = 0; c < shown_columns; c++) {
            uint16_t cell = screen_cell({(uint8_t)r, (uint8_t)c});
            uint16_t &was = shown[r * columns + c];
            if (!stale && was == cell) continue;
            if (r != at_row || c != at_column) put_move(r, c);
            if ((cell >> 8) != pen) put_colours((uint8_t)(cell >> 8));
            put_character((uint8_t)cell);
            was = cell;
            at_row = r;
            at_column = c + 1 < shown_columns ? c + 1 : -1;  // past the last column: unknown
        }
    stale = false;
}

void screen_refresh() {
    if (!drawn) {
        if (!(touched || sim_pc_screen_touched()) || !screen_on_terminal()) return;
        begin_drawing();
    }
    if (away) return;
    if (redraw_due) {
        redraw_due = 0;
        stale = true;
        pen = -1;
    }
    int shown_rows, shown_columns;
    visible(&shown_rows, &shown_columns);
    fflush(stdout);  // the server's own text first
    draw_changes(shown_rows, shown_columns);
    screen_position cursor = screen_cursor();
    if (cursor.row < shown_rows && cursor.column < shown_columns) put_move(cursor.row, cursor.column);
    send_out();
    dos_check_break();  // the write may have been cut short by one
}

// ---- The teletype ----

static void next_line(screen_position *at) {
    if (at->row + 1 < rows) {
        at->row++;
        return;
    }
    uint8_t colours = (uint8_t)(screen_cell(*at) >> 8);
    screen_scroll(true, 1, colours, {0, 0}, {rows - 1, columns - 1});
}

void screen_teletype(uint8_t c) {
    screen_position at = screen_cursor();
    switch (c) {
    case 7:
        if (drawn && !away) put_text("\a");
        return;
    case 8:
        if (at.column > 0) at.column--;
        break;
    case 10: next_line(&at); break;
    case 13: at.column = 0; break;
    default:
        screen_set_cell(at, c, (uint8_t)(screen_cell(at) >> 8));
        if (++at.column == columns) {
            at.column = 0;
            next_line(&at);
        }
    }
    screen_set_cursor(at);
}
