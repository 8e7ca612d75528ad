// The PC's keyboard: the queue of keys typed on standard input, which is
// the console.  Keys come from the terminal in its keyboard mode
// (terminal_mode.h), each a byte as it is typed; keys typed while the server
// does other things wait in the terminal for the next read.  Keys that a
// terminal sends as an escape sequence come as a DOS extended key: 0, then
// the key's scan code on the next read (the table is in key_sequences.cpp);
// Backspace, Escape and a key, Ctrl-@ and a UTF-8 character come as the PC
// gave them (keyboard.cpp).  When standard input is not a terminal, a key is
// its next byte, unchanged.
#pragma once
#include "host/pc/terminal_mode.h"

// Whether a key can be taken without waiting: one typed, or the second code
// of an extended key still to be given.  False once input has ended.
bool key_ready();

// The next key, 0 to 255, waiting for one if need be; -1 when no key can ever
// come (standard input ended, closed or hung up).  A break during the wait
// takes the break path.
int key_read();

// The code `i` places ahead in the queue (0: the one key_read would give),
// -1 when there is none yet.  The two codes of an extended key are queued
// together.
int key_queued(int i);

// Drops every key typed and not yet taken, in the queue and in the terminal.
void key_flush();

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
