// What a child costs that the machine's load cannot move much: its
// processor time and peak size from the kernel's account of it, and the
// counts kept by a preloaded or tracing counter (its allocations, its
// system calls).
#include "bench.h"

#include <csignal>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace bench {

// Processor time of a child, from the scheduler's own account (ns).
double cpu_seconds(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long ns = 0;
    if (!(f >> ns)) throw Failure("cannot read /proc/" + std::to_string(pid) + "/schedstat");
    return ns / 1e9;
}

namespace {

bool asleep(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(f, line);
    size_t name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S';
}

}  // namespace

// The account is exact only while the child sleeps (a running child's is
// brought up to date at the scheduler's next tick, milliseconds later), so it
// is read once the child waits again for a request, at most 1 s later.
double cpu_when_asleep(int pid) {
    auto t0 = Clock::now();
    while (!asleep(pid) && seconds_since(t0) < 1) std::this_thread::yield();
    return cpu_seconds(pid);
}

// Peak resident size of a running child, in MiB.
double peak_mib(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    throw Failure("no VmHWM in /proc/" + std::to_string(pid) + "/status");
}

// Counts kept by a preloaded or tracing counter, asked for with SIGURG and
// written as one line "WORD N [WORD N]..." on the standard error: those of
// `words`, from the same line.  Lines the child writes there itself are
// passed over.
std::vector<long> counts_so_far(Process &p, const std::vector<std::string> &words) {
    p.signal(SIGURG);
    for (int lines = 0; lines < 100; lines++) {
        std::string line = p.read_until(Stream::err, "\n");
        if (line.rfind(words.front() + " ") == std::string::npos) continue;
        std::vector<long> counts;
        for (const std::string &word : words) {
            size_t at = line.rfind(word + " ");
            if (at == std::string::npos) throw Failure("no count of " + word + " in \"" + line + "\"");
            counts.push_back(std::stol(line.substr(at + word.size() + 1)));
        }
        return counts;
    }
    throw Failure("no count of " + words.front() + " on the standard error");
}

long count_so_far(Process &p, const std::string &word) { return counts_so_far(p, {word}).front(); }

// Counts per command over `counted` rounds of the given commands, after a
// warm-up of `warm`: one for each of `words`.
std::vector<double> per_command(Process &p, const std::vector<exchange> &commands,
                                const std::vector<std::string> &words, size_t warm, size_t counted) {
    static char reply[4096];
    plain_link(p.link.fd());
    auto run = [&](size_t from, size_t to) {
        for (size_t k = from; k < to; k++)
            for (const exchange &one : commands) one(p.link.fd(), k, reply);
    };
    run(0, warm);
    std::vector<long> before = counts_so_far(p, words);
    run(warm, warm + counted);
    std::vector<long> after = counts_so_far(p, words);
    std::vector<double> each;
    for (size_t i = 0; i < words.size(); i++)
        each.push_back(double(after[i] - before[i]) / double(counted * commands.size()));
    return each;
}

// A child started under count_syscalls, which counts its system calls.
std::unique_ptr<Process> start_counted(const char *path, std::vector<std::string> args) {
    args.insert(args.begin(), path);
    return start(COUNT_SYSCALLS_PATH, std::move(args));
}

// A child to be timed, or counted: its calls traced, or its instructions
// (all of its user space: its own code and its libraries') totalled by
// valgrind's callgrind, which simulates no cache and so costs least of its
// counters.  The total goes to a file named by the child's process id.
std::unique_ptr<Process> start_as(how h, const char *path, std::vector<std::string> args) {
    if (h == how::timed) return start(path, std::move(args));
    if (h == how::calls) return start_counted(path, std::move(args));
    args.insert(args.begin(), {"--tool=callgrind", "--callgrind-out-file=callgrind.%p", path});
    return start("valgrind", std::move(args));
}

// The instructions of a child started under callgrind, once it has ended:
// the file's "totals:" line.
double instructions_at_end(Process &p) {
    std::string file = dir->file("callgrind." + std::to_string(p.pid()));
    std::ifstream f(file);
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("totals:", 0) == 0 || line.rfind("summary:", 0) == 0) {
            unlink(file.c_str());
            return std::stod(line.substr(line.find(':') + 1));
        }
    throw Failure("no total of instructions in " + file);
}

// System calls per exchange: 4096 after a warm-up of 256.  All of them, and
// those on a regular file.
calls calls_per_command(Process &p, const exchange &one) {
    std::vector<double> each = per_command(p, {one}, {"syscalls", "files"}, 256, 4096);
    return {each[0], each[1]};
}

}  // namespace bench
