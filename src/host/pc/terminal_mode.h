// The terminal's modes.  While the server runs on a terminal that it holds
// in the foreground, the terminal of standard input is in keyboard mode
// (made as keyboard_mode.h says): every key is a byte as it is typed and
// nothing is echoed.  A console line read gets the mode the user had but
// for its suspend character, a command gets the mode the user had, a stop and a continue give it back and take it again, and every
// way out puts it back.  The key queue (keyboard.h) reads in this mode.
#pragma once
#include <termios.h>

// Puts the terminal of standard input into keyboard mode; the mode the user
// had is saved the first time, and put back at exit.  Nothing happens when
// standard input is no terminal or the server is not its foreground job.
void terminal_keyboard_mode();

// Puts back the mode the user had, if the keyboard or line mode is on.
void terminal_user_mode();

// For a console line read: the mode the user had, with its echo and line
// editing, but the suspend character off, so that Ctrl-Z is typed into the
// line as DOS took it (the end of data) instead of stopping the server.
// Nothing happens when the keyboard mode is not on.
void terminal_line_mode();

// For the key queue: sets the keyboard mode again when a shell put back a
// mode of its own while the server was in the background (bg, then fg,
// which brings no SIGCONT).
void keyboard_mode_again();

// Whether the keyboard mode is on: keys typed ahead then wait in the
// terminal as bytes, not in its line discipline.
bool keyboard_mode_is_on();

// The mode the user had, saved when the keyboard mode was first set: how
// keys typed ahead of a line read are edited and echoed.
const termios &user_terminal_mode();
