// Running a command line through the host's shell.  See shell.h.
#include "host/shell.h"
#include "host/breaks.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// In the child, between fork and exec: the command gets the signal handling
// a command expects, and an exec failure is told to the parent through the
// pipe, which closes by itself when the exec succeeds.
[[noreturn]] static void start_shell(const char *text, int report_fd) {
    signal(SIGINT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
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

int shell_run(const char *text) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;
    break_hold(SIGINT, true);
    pid_t child = fork();
    if (child == 0) start_shell(text, report[1]);
    close(report[1]);
    // A break other than SIGINT (which is held) still ends the server while
    // the command runs.
    int exec_error = 0;
    ssize_t got = -1;
    if (child > 0) {
        while ((got = read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR)
            dos_check_break();
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) dos_check_break();
    }
    close(report[0]);
    break_hold(SIGINT, false);
    return got == 0 ? 0 : -1;
}
