// The PC's 80x25 colour text screen (video mode 3) at B800:0000, drawn on
// the terminal of the standard output.  The screen is the simulated PC's
// memory; the BIOS's video functions and the console's teletype work on it.
// When the standard output is a terminal, the screen is drawn there from the
// first time a program touches it: on the terminal's alternate screen, each
// cell's byte as its code page 437 character in its colours, once a command
// and only the cells that changed.  Every way out puts the user's screen
// back.  When the standard output is no terminal the screen is only kept.
#pragma once
#include <cstdint>

// The cursor of page 0, in the BIOS data area.
struct screen_position {
    uint8_t row, column;
};
screen_position screen_cursor();
void screen_set_cursor(screen_position at);

// A cell's character and colours.
uint16_t screen_cell(screen_position at);
void screen_set_cell(screen_position at, uint8_t character, uint8_t colours);

// The rows `top` to `bottom` and columns `left` to `right` moved up (or
// down) by `lines`, the rows left blank filled with spaces in `colours`;
// `lines` 0 blanks the whole window.
void screen_scroll(bool up, int lines, uint8_t colours, screen_position top_left, screen_position bottom_right);

// The character as the BIOS teletype writes it: at the cursor, which moves
// on, the screen scrolling up at its foot; bell, backspace, line feed and
// carriage return act.
void screen_teletype(uint8_t c);

// A program has used the screen (a BIOS video function): it is drawn from
// the next refresh on.
void screen_touch();

// Draws what changed since the last refresh, if the screen is drawn or is
// now to be (touched, or its memory written).
void screen_refresh();

// Whether the screen is drawn on the terminal of descriptor `fd` (1 or 2):
// console output to it then goes into the screen.
bool screen_shows(int fd);

// Whether the standard output is a terminal, so that the screen is drawn
// once touched.
bool screen_on_terminal();

// Puts the user's screen back (leaves the alternate screen, colours and
// cursor as they were); the screen is drawn again, whole, at the next
// refresh after screen_return().
void screen_leave();
void screen_return();

// For the stop and continue handlers: the user's screen for the shell while
// the server is stopped, and the PC's again after; both only write.  The
// screen is drawn whole again at the next refresh, which a wait for a key
// makes when it finds one needed (screen_redraw_due).
void screen_stopping();
void screen_continuing();
bool screen_redraw_due();
