// The PC's keyboard.  The console is standard input.  On a terminal a key is
// taken without echo: the terminal goes to non-canonical, no-echo mode for the
// read alone and is put back right after (and at exit), so keys typed while
// the server does other things wait in the terminal for the next read.  Keys
// that a terminal sends as an escape sequence come as a DOS extended key: 0,
// then the key's scan code on the next read (the table is in keyboard.cpp).
// When standard input is not a terminal, a key is its next byte, unchanged.
#pragma once

// Whether a key can be taken without waiting.
bool key_ready();

// The next key, 0 to 255, waiting for one if need be; -1 when no key can ever
// come (standard input ended, closed or hung up).  A break during the wait
// takes the break path.
int key_read();
