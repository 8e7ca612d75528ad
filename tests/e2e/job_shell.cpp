// Only the job control of a shell: runs its arguments as the foreground job
// of its terminal, in a process group of its own, so that the job can be
// stopped (a process group without a shell to continue it cannot be, by
// SIGTSTP).  When the job stops, the shell takes the terminal back and
// leaves its mode alone, as dash does; SIGUSR1 is `fg`.  Its exit status is
// the job's.
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

static void take_terminal(pid_t group) { tcsetpgrp(STDIN_FILENO, group); }

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    signal(SIGTTOU, SIG_IGN);  // a shell may set the foreground job from the background
    pid_t job = fork();
    if (job < 0) return 2;
    if (job == 0) {
        setpgid(0, 0);
        take_terminal(getpgrp());
        signal(SIGTTOU, SIG_DFL);
        execv(argv[1], argv + 1);
        _exit(127);
    }
    setpgid(job, job);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, nullptr);
    for (;;) {
        int status;
        if (waitpid(job, &status, WUNTRACED) < 0) return 2;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        take_terminal(getpgrp());
        int sig;
        sigwait(&usr1, &sig);
        take_terminal(job);
        kill(-job, SIGCONT);
    }
}
