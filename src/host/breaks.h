// Breaks: DOS noticed Ctrl-C during its own service calls and ran the break
// handler there.  Here a signal only records itself; dos_check_break(), called
// where DOS would have looked, runs the program's handler in ordinary context,
// where it may print, close files and exit.
#pragma once
#include <csignal>

using break_handler = void (*)(int sig);

// The signal number waiting to be handled, 0 when none.
extern volatile sig_atomic_t break_signal;

// Installs `handler` for each of the `count` signals in `signals`.  Blocking
// system calls are not restarted after them, so waits end at once.
void break_install(break_handler handler, const int *signals, int count);

// Runs the installed handler if a break is waiting.  The handler never returns.
void dos_check_break();

// Ignores or restores one signal around a child command (SIGINT belongs to the
// command while it runs, as under DOS).
void break_hold(int sig, bool hold);
