// The terminal's modes.  See terminal_mode.h.
#include "host/pc/terminal_mode.h"
#include "host/pc/keyboard_mode.h"
#include "host/pc/text_screen.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <termios.h>
#include <unistd.h>

// The mode the user had, saved once, the first time the keyboard mode is
// set: it is what a line read, a command and the end of the run get back.
// Both modes are made beforehand, so that the stop and continue handlers
// only have to set one.
static termios user_mode, keyboard_mode, line_mode;
static bool user_mode_saved = false;
// Whether the keyboard mode or the line mode is meant to be on: the
// handlers read them.
static volatile sig_atomic_t keyboard_mode_on = false, line_mode_on = false;

// Only the terminal's foreground job may change its mode: a server in the
// background leaves it alone, and is not stopped for trying (at its exit,
// say, where its shell has put back a mode of its own).
static bool in_foreground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

static void set_mode_if_foreground(const termios *mode) {
    if (in_foreground()) tcsetattr(STDIN_FILENO, TCSANOW, mode);
}

void terminal_user_mode() {
    if (!keyboard_mode_on && !line_mode_on) return;
    keyboard_mode_on = false;
    line_mode_on = false;
    set_mode_if_foreground(&user_mode);
}

void terminal_line_mode() {
    if (!keyboard_mode_on) return;
    line_mode_on = true;  // first, so that a way out from here puts the user's mode back
    keyboard_mode_on = false;
    set_mode_if_foreground(&line_mode);
}

// Continued after any stop: a shell may have put back a mode of its own
// meanwhile, so the keyboard mode is set again, if the server is still the
// foreground job.
static void on_continue(int) {
    int saved_errno = errno;
    if (keyboard_mode_on) set_mode_if_foreground(&keyboard_mode);
    if (line_mode_on) set_mode_if_foreground(&line_mode);
    screen_continuing();
    errno = saved_errno;
}

static void install_stop_handler(int sig, void (*handler)(int)) {
    struct sigaction sa{};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;  // a stop is no break: what waited goes on waiting
    sigaction(sig, &sa, nullptr);
}

// A stop asked for (kill -TSTP): the user's mode goes back for the shell,
// then the server stops as it would have without this handler.  A process
// group without a shell to continue it is not stopped by SIGTSTP, and then
// the keyboard mode simply comes back here.
static void on_stop(int sig) {
    int saved_errno = errno;
    if (keyboard_mode_on || line_mode_on) set_mode_if_foreground(&user_mode);
    screen_stopping();
    install_stop_handler(sig, SIG_DFL);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, sig);
    raise(sig);
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);  // the stop is taken here
    sigprocmask(SIG_BLOCK, &just_this, nullptr);
    install_stop_handler(sig, on_stop);
    errno = saved_errno;
    on_continue(SIGCONT);
}

// A job put in the background and brought back (bg, then fg) gets no
// SIGCONT at its return, and its shell has put back a mode of its own
// meanwhile: the waits for keys look, and set the keyboard mode again.
void keyboard_mode_again() {
    termios now;
    if (!keyboard_mode_on || !in_foreground() || tcgetattr(STDIN_FILENO, &now) != 0) return;
    if (now.c_lflag != keyboard_mode.c_lflag || now.c_iflag != keyboard_mode.c_iflag)
        tcsetattr(STDIN_FILENO, TCSANOW, &keyboard_mode);
}

void terminal_keyboard_mode() {
    if (keyboard_mode_on) {
        keyboard_mode_again();
        return;
    }
    if (!isatty(STDIN_FILENO) || !in_foreground()) return;
    if (!user_mode_saved) {
        if (tcgetattr(STDIN_FILENO, &user_mode) != 0) return;
        keyboard_mode = user_mode;
        keyboard_mode_of(&keyboard_mode);
        line_mode = user_mode;
        line_mode.c_cc[VSUSP] = _POSIX_VDISABLE;
        user_mode_saved = true;
        atexit(terminal_user_mode);
        install_stop_handler(SIGTSTP, on_stop);
        install_stop_handler(SIGCONT, on_continue);
    }
    line_mode_on = false;
    keyboard_mode_on = true;  // first, so that a stop from here on puts the user's mode back
    if (tcsetattr(STDIN_FILENO, TCSANOW, &keyboard_mode) != 0) keyboard_mode_on = false;
}

bool keyboard_mode_is_on() { return keyboard_mode_on; }

const termios &user_terminal_mode() { return user_mode; }
