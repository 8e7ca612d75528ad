// Counts the system calls of a program, for the benchmark: it starts
// PROGRAM as its traced child and stops at every call the child or any of
// its threads makes.  On SIGURG it writes "syscalls N files M" (the calls
// entered so far, and how many of them were made on a descriptor of a
// regular file: a read, write, seek or status of a file, as against the
// link's calls and the rest) on its standard error, so that the benchmark
// can take the calls of a stretch of commands as the difference of two
// counts; it ends with the child's own status.  It needs no privilege: a process may trace its own
// child.  Being traced slows every call, so the benchmark counts in a pass
// of its own, never while it times.
//
//   count_syscalls PROGRAM [ARGUMENT...]
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

static volatile sig_atomic_t asked = 0;
static void ask(int) { asked = 1; }

[[noreturn]] static void fail(const char *what) {
    fprintf(stderr, "count_syscalls: %s: %s\n", what, strerror(errno));
    _exit(127);
}

// The calls whose first argument is the descriptor they work on.
static bool on_descriptor(unsigned long long nr) {
    static const long calls[] = {SYS_read,  SYS_write,  SYS_pread64,   SYS_pwrite64, SYS_readv,
                                 SYS_writev, SYS_preadv, SYS_pwritev,  SYS_lseek,    SYS_fstat,
                                 SYS_fsync, SYS_fdatasync, SYS_ftruncate, SYS_newfstatat};
    for (long c : calls)
        if ((long)nr == c) return true;
    return false;
}

// Whether descriptor `fd` of process `pid` names a regular file.
static bool regular_file(pid_t pid, long long fd) {
    if (fd < 0) return false;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/fd/%lld", (int)pid, fd);
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Whether a syscall stop is the entry of a call (not its return), and if so
// whether the call works on a regular file.
static bool entering(pid_t pid, bool *on_file) {
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) return false;
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY) return false;
    *on_file = on_descriptor(info.entry.nr) && regular_file(pid, (long long)info.entry.args[0]);
    return true;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: count_syscalls PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    struct sigaction sa {};
    sa.sa_handler = ask;  // no SA_RESTART: the wait below returns to answer
    sigaction(SIGURG, &sa, nullptr);
    pid_t child = fork();
    if (child < 0) fail("fork");
    if (child == 0) {
        signal(SIGURG, SIG_DFL);
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) fail("PTRACE_TRACEME");
        raise(SIGSTOP);
        execvp(argv[1], argv + 1);
        fail(argv[1]);
    }
    int status;
    if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) fail("the first stop of the child");
    long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
                   PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
    if (ptrace(PTRACE_SETOPTIONS, child, nullptr, (void *)options) != 0) fail("PTRACE_SETOPTIONS");
    if (ptrace(PTRACE_SYSCALL, child, nullptr, nullptr) != 0) fail("PTRACE_SYSCALL");
    unsigned long long calls = 0, file_calls = 0;
    int child_status = 0;
    for (;;) {
        if (asked) {
            asked = 0;
            fprintf(stderr, "syscalls %llu files %llu\n", calls, file_calls);
        }
        pid_t pid = waitpid(-1, &status, __WALL);
        if (pid < 0) {
            if (errno == EINTR) continue;
            if (errno == ECHILD) break;
            fail("waitpid");
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (pid == child) child_status = status;
            continue;
        }
        int sig = WSTOPSIG(status), deliver = 0;
        if (sig == (SIGTRAP | 0x80)) {
            bool on_file = false;
            if (entering(pid, &on_file)) {
                calls++;
                file_calls += on_file;
            }
        } else if (status >> 16 != 0) {
            // an event (a new thread or process, an exec): nothing to pass on
        } else if (sig != SIGSTOP && sig != SIGTRAP) {
            deliver = sig;  // a signal for the child: it gets it
        }
        // A new thread starts with a SIGSTOP of its own, which is not passed on.
        ptrace(PTRACE_SYSCALL, pid, nullptr, (void *)(long)deliver);
    }
    if (WIFSIGNALED(child_status)) {
        signal(WTERMSIG(child_status), SIG_DFL);
        raise(WTERMSIG(child_status));
    }
    return WEXITSTATUS(child_status);
}
