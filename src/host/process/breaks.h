// Breaks: DOS noticed Ctrl-C during its own service calls and ran the break
// handler there.  Here a signal only records itself; dos_check_break(), called
// where DOS would have looked, runs the program's handler in ordinary context,
// where it may print, close files and exit.
#pragma once
#include <csignal>
#include <poll.h>

using break_handler = void (*)(int sig);

// The signals that break into a server: Ctrl-C, Ctrl-\, a kill, a hangup,
// and every other one whose default action would end the process without
// its cleanup (the real-time signals too: break_install_realtime).  Each must end
// it through its own way out.  The signals of a fault in the server itself
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT...) keep their default: there is
// no sound way on after them.
inline constexpr int break_signals[] = {
    SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
    SIGXCPU,  // a processor-time limit (ulimit -t) reached
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
inline constexpr int break_signal_count = sizeof break_signals / sizeof break_signals[0];

// The signal number waiting to be handled, 0 when none.
extern volatile sig_atomic_t break_signal;

// Installs `handler` for each of the `count` signals in `signals`, but for
// those the process was started with ignored.  Blocking system calls are not
// restarted after them, so waits end at once.
void break_install(break_handler handler, const int *signals, int count);

// The real-time signals too (a server's: their default would end it), after
// break_install.
void break_install_realtime();

// Runs the installed handler if a break is waiting.  The handler never returns.
void dos_check_break();

// On a way out that follows a break or a lost network: from here no call
// blocks for more than a moment, so a standard error stream that nobody
// reads (a stalled terminal, a full pipe) cannot hold the exit; a message it
// cannot take is lost.  Breaks are no longer taken.
void break_leaving();

// On every other way out (the network ends serving, a failure before
// serving): the same bound on every call from here, but a break is still
// taken, where the way out checks for it, and ends the run as a break.
void break_bound();

// Run once by the first of break_bound() and break_leaving(), within their
// bound, before the way out writes anything: what must give the user's
// terminal back before its messages (the PC's screen) sets it.
extern void (*break_way_out_hook)();

// Around a line the run goes on after (the trace giving up): the line has
// the same moment as on a way out and is lost if it cannot go; after it the
// timer and SIGALRM are as they were.  Nothing to do on a way out, which is
// bounded already.
void break_bound_line_start();
void break_bound_line_end();

// Whether a way out is under way: break_bound() or break_leaving() called.
bool break_left();

// ppoll for at most `ms` milliseconds, but a break ends it: one waiting before
// the call (the signals are held off from the check to the wait itself, so
// none slips in between) or one arriving during it.  Then -1 with EINTR, and
// the caller's dos_check_break() takes it.
int break_poll(pollfd *fds, int count, int ms);

// The same on one descriptor: its poll events, 0 when the time ran out, -1
// (EINTR) for a break.
int break_poll_fd(int fd, short events, int ms);

// In a command's child before its exec: one signal the server took for
// itself as the server found it at its start, ignored or by default.
void break_give_back(int sig);

// Ignores or restores one signal around a child command (SIGINT belongs to the
// command while it runs, as under DOS).
void break_hold(int sig, bool hold);
