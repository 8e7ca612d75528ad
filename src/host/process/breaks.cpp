// The break signals and the ways out: a signal records itself and
// dos_check_break() runs the program's handler where DOS would have looked;
// the timers that bound the way out and a single line; polls that are break
// points.
#include "host/process/breaks.h"

#include <cerrno>
#include <sys/time.h>

volatile sig_atomic_t break_signal = 0;
static break_handler installed_handler = nullptr;
static volatile sig_atomic_t leaving = 0;

static void note_signal(int sig) {
    if (break_signal == 0 && !leaving) break_signal = sig;
}

// Signals the server was started with ignored (nohup, a background job of
// a script) stay ignored: whoever started it meant them not to reach it.
static sigset_t ignored_at_start;

static void catch_signal(int sig, const struct sigaction &sa) {
    struct sigaction old{};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
        sigaddset(&ignored_at_start, sig);
        return;
    }
    sigaction(sig, &sa, nullptr);
}

void break_install(break_handler handler, const int *signals, int count) {
    installed_handler = handler;
    struct sigaction sa{};
    sa.sa_handler = note_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocked read or poll must return
    sigemptyset(&ignored_at_start);
    for (int i = 0; i < count; i++) catch_signal(signals[i], sa);
    sa.sa_handler = SIG_IGN;
    catch_signal(SIGPIPE, sa);  // a broken link is a closed link, seen by write()
    catch_signal(SIGXFSZ, sa);  // a write past the file size limit fails (99), not the server
}

void break_install_realtime() {
    struct sigaction sa{};
    sa.sa_handler = note_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++) catch_signal(sig, sa);
}

void dos_check_break() {
    int sig = break_signal;
    if (sig != 0 && !leaving && installed_handler != nullptr) installed_handler(sig);
}

// The timer's signal is caught without SA_RESTART, so it cuts short
// whatever call blocks (its own handler, as a server started with SIGALRM
// ignored has no break handler for it).  A timer, not O_NONBLOCK, as the
// terminal's flags are shared with other processes.  A SIGALRM that someone
// sends, not the timer, is still a break while breaks are taken.
static const long leave_slice_us = 200 * 1000;
static bool bounded = false;
static volatile sig_atomic_t alarm_is_break = 0;

static void cut_short(int sig, siginfo_t *info, void *) {
    if (info->si_code <= 0 && alarm_is_break) note_signal(sig);  // <= 0: sent by a process
}

// The timer's slices start, its signal caught by cut_short; what SIGALRM
// and the timer were goes to `alarm_was` and `timer_was`.
static void arm_alarm(const itimerval &slices, struct sigaction *alarm_was, itimerval *timer_was) {
    struct sigaction sa{};
    alarm_is_break = sigaction(SIGALRM, nullptr, alarm_was) == 0 && alarm_was->sa_handler == note_signal;
    sa.sa_sigaction = cut_short;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO;
    sigaction(SIGALRM, &sa, nullptr);
    setitimer(ITIMER_REAL, &slices, timer_was);
}

void (*break_way_out_hook)() = nullptr;

void break_bound() {
    if (bounded) return;
    bounded = true;
    struct sigaction alarm_was{};
    itimerval timer_was{};
    arm_alarm({{0, leave_slice_us}, {0, leave_slice_us}}, &alarm_was, &timer_was);
    if (break_way_out_hook != nullptr) break_way_out_hook();
}

static struct sigaction alarm_before;
static itimerval timer_before;
static bool line_bounded = false;

void break_bound_line_start() {
    if (bounded || line_bounded) return;
    line_bounded = true;
    arm_alarm({{0, 0}, {0, leave_slice_us}}, &alarm_before, &timer_before);
}

void break_bound_line_end() {
    if (!line_bounded) return;
    line_bounded = false;
    itimerval off = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &off, nullptr);  // before the old handler is back: a late slice is no break
    sigaction(SIGALRM, &alarm_before, nullptr);
    setitimer(ITIMER_REAL, &timer_before, nullptr);
}

void break_leaving() {
    leaving = 1;
    break_bound();
}

bool break_left() { return bounded; }

int break_poll(pollfd *fds, int count, int ms) {
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    int n = -1, err = EINTR;
    if (break_signal == 0) {
        timespec t = {ms / 1000, (ms % 1000) * 1000000L};
        n = ppoll(fds, count, &t, &old);
        err = errno;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return n;
}

int break_poll_fd(int fd, short events, int ms) {
    pollfd p = {fd, events, 0};
    int n = break_poll(&p, 1, ms);
    return n <= 0 ? n : p.revents;
}

void break_give_back(int sig) {
    signal(sig, sigismember(&ignored_at_start, sig) ? SIG_IGN : SIG_DFL);
}

void break_hold(int sig, bool hold) {
    struct sigaction sa{};
    sa.sa_handler = hold || sigismember(&ignored_at_start, sig) ? SIG_IGN : note_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}
