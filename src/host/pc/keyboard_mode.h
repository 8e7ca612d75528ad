// The terminal mode that behaves like a PC keyboard, made from the user's
// own: no echo, no line editing, no translation of CR or LF, no output flow
// control, the quit and suspend characters off.  The interrupt character
// keeps its meaning, so Ctrl-C stays the break, and output processing is
// left alone, so the network's text prints as before.  Reads return at once
// (VMIN 0): the keyboard waits with poll, where a break can reach it.
#pragma once
#include <termios.h>
#include <unistd.h>

inline void keyboard_mode_of(termios *t) {
    t->c_iflag &= ~(tcflag_t)(ICRNL | INLCR | IGNCR | IXON);
    t->c_lflag &= ~(tcflag_t)(ICANON | ECHO | ECHONL | IEXTEN);
    t->c_cc[VQUIT] = _POSIX_VDISABLE;
    t->c_cc[VSUSP] = _POSIX_VDISABLE;
    t->c_cc[VMIN] = 0;
    t->c_cc[VTIME] = 0;
}
