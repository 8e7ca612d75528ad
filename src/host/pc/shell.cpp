// Running a command line through the host's shell.  See shell.h.
#include "host/pc/shell.h"
#include "host/files/dos_dir.h"
#include "host/pc/text_screen.h"
#include "host/process/breaks.h"
#include "host/pc/terminal_mode.h"
#include "host/link/link.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// In the child, between fork and exec: the command gets the signal handling
// the server was started with (what its starter ignored, the command ignores
// too), and an exec failure is told to the parent through the pipe, which
// closes by itself when the exec succeeds.
static const int held_by_the_server[] = {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ};

[[noreturn]] static void start_shell(const char *text, const char *directory, int report_fd) {
    for (int sig : held_by_the_server) break_give_back(sig);
    if (chdir(directory) != 0) {  // the DOS current directory, which the server keeps as a name
        int err = errno;
        ssize_t ignored = write(report_fd, &err, sizeof err);
        (void)ignored;
        _exit(127);
    }
    const char *shell = "/bin/sh";
    if (text[0] == '\0') {
        const char *user_shell = getenv("SHELL");
        if (user_shell != nullptr && user_shell[0] != '\0') shell = user_shell;
        execl(shell, shell, (char *)nullptr);
    } else {
        execl(shell, "sh", "-c", text, (char *)nullptr);
    }
    int err = errno;
    ssize_t ignored = write(report_fd, &err, sizeof err);
    (void)ignored;
    _exit(127);
}

// An interactive shell takes the terminal for its jobs and gives it back when
// it leaves; one that is killed cannot, and the server would be stopped at
// its next key read.  `owner` is the terminal's process group before the run.
static void take_terminal_back(pid_t owner) {
    if (owner < 0 || owner != getpgrp() || tcgetpgrp(STDIN_FILENO) == owner) return;
    struct sigaction ignore {}, old;
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGTTOU, &ignore, &old);  // a background group may take the terminal only so
    tcsetpgrp(STDIN_FILENO, owner);
    sigaction(SIGTTOU, &old, nullptr);
}

// Until the command has ended.  Its exit is waited for as a descriptor that
// becomes readable, so that the wait answers a break however the signal
// falls; a kernel without such descriptors is waited for by waitpid, which a
// signal interrupts.
static void wait_for(pid_t child) {
    int exit_fd = -1;
#ifdef SYS_pidfd_open
    exit_fd = (int)syscall(SYS_pidfd_open, child, 0);  // close-on-exec by itself
#endif
    if (exit_fd >= 0) {
        link_wait_host(exit_fd, POLLIN);
        close(exit_fd);
    }
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) dos_check_break();
}

int shell_run(const char *text) {
    static char directory[4096];
    if (dos_host_name(".", directory, sizeof directory) != 0) return -1;
    link_send_held();  // the network may read its replies while the command runs
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;
    pid_t terminal_owner = isatty(STDIN_FILENO) ? tcgetpgrp(STDIN_FILENO) : -1;
    terminal_user_mode();  // the command gets the terminal as the user had it
    screen_leave();        // and the user's screen, not the PC's
    // Ctrl-C and Ctrl-\ belong to the command while it runs; any other break
    // still ends the server.
    break_hold(SIGINT, true);
    break_hold(SIGQUIT, true);
    pid_t child = fork();
    if (child == 0) start_shell(text, directory, report[1]);
    close(report[1]);
    int exec_error = 0;
    ssize_t got = -1;
    if (child > 0) {
        for (;;) {  // the pipe closes at the exec, or brings its failure
            link_wait_host(report[0], POLLIN);
            got = read(report[0], &exec_error, sizeof exec_error);
            if (got >= 0 || errno != EINTR) break;
            dos_check_break();
        }
        wait_for(child);
    }
    close(report[0]);
    take_terminal_back(terminal_owner);
    terminal_keyboard_mode();
    screen_return();
    screen_refresh();
    break_hold(SIGQUIT, false);
    break_hold(SIGINT, false);
    return got == 0 ? 0 : -1;
}
