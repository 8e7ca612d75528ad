// pryssor-net's own ways out: the socket files removed and the terminal's mode
// given back before a signal ends it.
#include "ways_out.h"
#include "host/link/link.h"

#include <csignal>
#include <unistd.h>

static termios user_mode;
static volatile sig_atomic_t mode_kept = 0;

void ways_out_keep_mode(const termios &user) {
    user_mode = user;
    mode_kept = 1;
}

void ways_out_give_mode_back() {
    // Without a terminal on standard input tcgetpgrp gives -1, which equals no process group, so
    // nothing is set.
    if (mode_kept && tcgetpgrp(STDIN_FILENO) == getpgrp()) tcsetattr(STDIN_FILENO, TCSANOW, &user_mode);
}

static void on_ending_signal(int sig) {
    link_remove_listen_paths();
    ways_out_give_mode_back();
    signal(sig, SIG_DFL);
    raise(sig);  // taken when the handler returns
}

void ways_out_install() {
    static const int ending[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    for (int sig : ending) {
        struct sigaction old{};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;  // started ignoring it: it stays so
        struct sigaction sa{};
        sa.sa_handler = on_ending_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}
