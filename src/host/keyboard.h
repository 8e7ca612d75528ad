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
