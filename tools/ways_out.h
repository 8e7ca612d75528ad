// The tool's own ways out.  A signal that ends it (a kill, a hangup, a
// Ctrl-C that is not the server's) first removes the socket files its
// listeners made and gives the terminal the user's mode back, then ends it
// as the signal would have.
#pragma once
#include <termios.h>

void ways_out_install();
// The terminal mode to give back, from now on.
void ways_out_keep_mode(const termios &user);
// Gives it back now, if the tool is the terminal's foreground job (a job in
// the background would be stopped for trying).
void ways_out_give_mode_back();
