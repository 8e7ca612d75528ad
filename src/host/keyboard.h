// The PC's keyboard.  The console is standard input.  While the server runs
// on a terminal that it holds in the foreground, the terminal is in keyboard
// mode (keyboard_mode.h): every key is a byte as it is typed, nothing is
// echoed, and keys typed while the server does other things wait in the
// terminal for the next read.  A console line read and a command get the
// mode the user had, and every way out puts it back.  Keys that a terminal
// sends as an escape sequence come as a DOS extended key: 0, then the key's
// scan code on the next read (the table is in keyboard.cpp).  When standard
// input is not a terminal, a key is its next byte, unchanged.
#pragma once

// Whether a key can be taken without waiting: one typed, or the second code
// of an extended key still to be given.  False once input has ended.
bool key_ready();

// The next key, 0 to 255, waiting for one if need be; -1 when no key can ever
// come (standard input ended, closed or hung up).  A break during the wait
// takes the break path.
int key_read();

// Puts the terminal of standard input into keyboard mode; the mode the user
// had is saved the first time, and put back at exit.  Nothing happens when
// standard input is no terminal or the server is not its foreground job.
void terminal_keyboard_mode();

// Puts back the mode the user had, if the keyboard mode is on.
void terminal_user_mode();

// The keys typed before a console line read began, taken as the user's own
// line discipline would have taken them, into `line` (room for `room`
// bytes): first the keys already taken from the terminal (extended keys
// dropped), then what still waits there.  CR and LF are translated, the
// erase, word erase and kill characters edit, as the user's mode says, and
// what is left is echoed if that mode echoes.  The end-of-file character
// after characters hands them on and the line goes on, as on a terminal.
// *complete tells that the line needs nothing more: its end was typed, or
// the end of data, or `room` is full; the keys after it stay for the next
// read.  *ended tells the end of data: the end-of-file character at the
// start of what is left.  Returns the number of bytes in `line`.
int typed_ahead_line(char *line, int room, bool *complete, bool *ended);
