// The children: where they run, how they are started, ended, and heard
// when they fail.
#include "bench.h"

#include <chrono>
#include <sched.h>
#include <thread>

namespace bench {

namespace {

// Where the children run: one processor of their own, apart from the
// driver's, so that every exchange crosses between the same two processors
// whichever child is measured (-1: as the scheduler likes).
int child_cpu = -1;

void pin(int pid, int cpu) {
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(pid, sizeof set, &set);
}

}  // namespace

// The driver on the first processor it may use, the children on the second.
std::string pin_driver() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) < 2) return "not pinned";
    int first = -1;
    for (int c = 0; c < CPU_SETSIZE; c++) {
        if (!CPU_ISSET(c, &set)) continue;
        if (first < 0) first = c;
        else if (child_cpu < 0) child_cpu = c;
    }
    pin(0, first);
    spinning = true;
    return "driver on processor " + std::to_string(first) + ", servers on " + std::to_string(child_cpu);
}

std::unique_ptr<Process> start(const char *path, std::vector<std::string> args, environment env) {
    Options o;
    o.args = std::move(args);
    o.cwd = dir->path();
    o.in = Stdin::null;
    o.env = std::move(env);
    auto p = std::make_unique<Process>(path, o);
    pin(p->pid(), child_cpu);
    return p;
}

// A file holding the limit server's reply to requests of `request_bytes`.
std::string reply_file(const program &g, size_t request_bytes, const std::string &reply) {
    std::string file = dir->file(std::string(g.name) + "-" + std::to_string(request_bytes) + ".reply");
    write_file(file, reply);
    return file;
}

// The limit server answering every request of `request_bytes` with `reply`.
std::unique_ptr<Process> start_answering(const program &g, size_t request_bytes, const std::string &reply,
                                         environment env) {
    return start(LIMIT_PATH, {"answer", std::to_string(request_bytes), reply_file(g, request_bytes, reply)},
                 std::move(env));
}

// Ends a server with command 24 and checks that it went the normal way.
void end_server(Process &p) {
    p.link.send_command(24);
    p.link.recv_int32("the reply to command 24");
    Exit e = p.wait();
    if (!e.exited || e.code != 0) throw Failure("the server ended with " + e.describe() + ": " + e.err + e.out);
}

void end_limit(Process &p) {
    p.close_link();
    Exit e = p.wait();
    if (!e.exited || e.code != 0) throw Failure("the limit server ended with " + e.describe() + ": " + e.err);
}

// A server that could not do a scenario: its last words if it has ended
// (a command it does not serve), else what went wrong.
figure failed(Process &p, const Failure &f) {
    std::string what = f.what();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!p.running()) {
        Exit e = p.wait();
        std::string said = e.err + e.out;
        while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
        size_t line = said.rfind('\n');
        what = "ended: " + said.substr(line == std::string::npos ? 0 : line + 1);
    }
    return {std::nullopt, what.substr(0, what.find('\n'))};
}

}  // namespace bench
