// The servers against the link's own limit.  Each scenario drives the real
// server and the limit server (bench/limit_server.cpp), each a child on its
// own socket pair of the same kind, with the same requests, checks that both
// answer the same bytes, and puts one row in the table.
//
//   pryssor_bench [--runs N] [SCENARIO...]
//
// Scenarios: read write ping boot idle memory allocations ports (all when
// none is named).  The exchanges of read, write and ping run in 2048 short
// turns on the server and on the limit, so that on a shared machine both
// meet the same moments, and each turn's figures are compared: the median of
// the turns' ratios and their quartiles are shown.  A boot is one stream, so
// it is run N times (15) on each, in turns, and the same is made of the runs.
// Beside the time, each of these gives what the machine's load cannot move
// much: the child's processor time and, in a pass of its own under
// count_syscalls, its system calls, per command (per MB for a boot), each
// against the limit's.  With two processors or more, the driver runs on
// one and the children on another, and the driver polls its link rather than
// sleeping on it, as a network does: a sleeping driver makes each reply wait
// for its wake-up, which a child that answers a little later pays for twice.
// The exit status is 0 when every goal was met.
#include "netside.h"
#include "idle_ports.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <thread>
#include <sched.h>
#include <unistd.h>
#include <vector>

using namespace netside;
using Clock = std::chrono::steady_clock;

namespace {

const size_t transfer_bytes = size_t(64) << 20;
const size_t ping_rounds = 98304;  // 48 a turn
const int idle_seconds = 3;
// Short turns: a turn the machine disturbs (another program on the child's
// processor for a few ms) is one of many, which the median leaves out.  With
// the blocks of read, a turn holds a whole number of a server's 32 KiB file
// reads, so that every turn does the same work.
const int turns = 2048;
// The turns are shared among 8 pairs of children, started afresh: one child
// may cost a third more than another of the same program for as long as it
// lives (seen: the limit at 5.4 us a ping against the server's 8.6 for a whole
// run, and the same binaries even in the next), and the median of many
// children's turns leaves such a pair out too.
const int children = 8;
int runs = 15;

struct program {
    const char *name;
    const char *path;
    int32_t block;           // the largest block of read_block and write_block
    std::string ping;        // the request with the smallest reply
    std::string ping_reply;
};

// A figure, or why there is none.
struct figure {
    std::optional<double> value;
    std::string why;
};

std::unique_ptr<TempDir> dir;
std::string data;  // the 64 MiB: the boot file, the file read, the bytes written
const char *const data_file = "data.bin";
const char *const written_file = "written.bin";
const char *const limit_written_file = "limit-written.bin";

std::string pattern(size_t n) {
    std::string s(n, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < n; i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        memcpy(&s[i], &x, std::min<size_t>(8, n - i));
    }
    return s;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// ---- The link, driven with plain blocking calls and large buffers ----
// The socket's own calls (sendmsg, recv) cost less than writev and read; the
// driver uses them so that its share of each round trip is as small as it
// can be.

// Blocking from here on, with a safety timeout that turns a hang into a failure.
void plain_link(int fd) {
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval t = {20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

void send_all(int fd, iovec *parts, int count) {
    int first = 0;
    while (first < count) {
        msghdr m{};
        m.msg_iov = parts + first;
        m.msg_iovlen = count - first;
        ssize_t n = sendmsg(fd, &m, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Failure("the link closed while a request was sent");
        while (first < count && (size_t)n >= parts[first].iov_len) n -= (ssize_t)parts[first++].iov_len;
        if (first < count) {
            parts[first].iov_base = (char *)parts[first].iov_base + n;
            parts[first].iov_len -= (size_t)n;
        }
    }
}

void send_all(int fd, std::string_view bytes) {
    iovec v = {(void *)bytes.data(), bytes.size()};
    send_all(fd, &v, 1);
}

// A network polls its link and never sleeps; the driver does the same when
// it has a processor to itself, so that neither child pays for waking it.
bool spinning = false;
const long spin_limit = 1L << 24;  // then it waits the blocking way, with the timeout

// Reads exactly n bytes, in as few reads as the socket allows.
void recv_all(int fd, char *into, size_t n) {
    size_t got = 0;
    long spins = 0;
    while (got < n) {
        ssize_t r = recv(fd, into + got, n - got, spinning && spins < spin_limit ? MSG_DONTWAIT : 0);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno == EAGAIN && spinning && spins < spin_limit) {
            spins++;
            continue;
        }
        if (r == 0) throw Failure("the link closed after " + std::to_string(got) + " of " + std::to_string(n) + " bytes");
        if (r < 0) throw Failure(errno == EAGAIN ? "no reply within 20 s" : strerror(errno));
        got += (size_t)r;
    }
}

void expect_bytes(const char *got, std::string_view want, const char *what) {
    if (memcmp(got, want.data(), want.size()) != 0)
        throw Failure(std::string("wrong ") + what + ": " + hex(std::string_view(got, want.size()), 24) +
                      " instead of " + hex(want, 24));
}

// ---- Children ----

using environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Where the children run: one processor of their own, apart from the
// driver's, so that every exchange crosses between the same two processors
// whichever child is measured (-1: as the scheduler likes).
int child_cpu = -1;
std::string placement;

void pin(int pid, int cpu) {
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(pid, sizeof set, &set);
}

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

std::unique_ptr<Process> start(const char *path, std::vector<std::string> args, environment env = {}) {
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
                                         environment env = {}) {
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

// Processor time of a child, from the scheduler's own account (ns).
double cpu_seconds(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long ns = 0;
    if (!(f >> ns)) throw Failure("cannot read /proc/" + std::to_string(pid) + "/schedstat");
    return ns / 1e9;
}

bool asleep(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(f, line);
    size_t name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S';
}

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

// ---- Exchanges: request k, whole in one send, and its reply, checked ----

using exchange = std::function<void(int fd, size_t k, char *reply)>;

exchange read_exchange(const program &g, int32_t id) {
    std::string request = enc_int32(12) + enc_int32(id) + enc_int32(g.block);
    std::string head = enc_tag(tag_record) + enc_word((int16_t)g.block), tail = enc_int32(0);
    size_t reply_bytes = head.size() + g.block + tail.size();
    return [=](int fd, size_t k, char *reply) {
        send_all(fd, request);
        recv_all(fd, reply, reply_bytes);
        expect_bytes(reply, head, "record head");
        expect_bytes(reply + head.size(), std::string_view(data).substr(k * g.block % data.size(), g.block), "block data");
        expect_bytes(reply + head.size() + g.block, tail, "result");
    };
}

std::string write_head(const program &g, int32_t id) {
    return enc_int32(13) + enc_int32(id) + enc_tag(tag_record) + enc_word((int16_t)g.block);
}

exchange write_exchange(const program &g, int32_t id) {
    std::string head = write_head(g, id), want = enc_int32(g.block) + enc_int32(0);
    return [=](int fd, size_t k, char *reply) {
        iovec parts[2] = {{(void *)head.data(), head.size()},
                          {(void *)(data.data() + k * g.block % data.size()), (size_t)g.block}};
        send_all(fd, parts, 2);
        recv_all(fd, reply, want.size());
        expect_bytes(reply, want, "reply to write_block");
    };
}

exchange ping_exchange(const program &g) {
    return [&g](int fd, size_t, char *reply) {
        send_all(fd, g.ping);
        recv_all(fd, reply, g.ping_reply.size());
        expect_bytes(reply, g.ping_reply, "reply to the ping");
    };
}

int32_t open_on_server(Process &p, const char *name, int mode, int exist) {
    p.link.send_command(1, name, 0, mode, exist, 0);  // binary
    int32_t id = p.link.recv_int32("stream id");
    int32_t result = p.link.recv_int32("result of open_file");
    if (result != 0) throw Failure("open_file of " + std::string(name) + " answered " + std::to_string(result));
    return id;
}

void close_on_server(Process &p, int32_t id) {
    p.link.send_command(11, id, 0);
    if (int32_t r = p.link.recv_int32("result of close_stream"); r != 0)
        throw Failure("close_stream answered " + std::to_string(r));
}

// One child doing a scenario's exchanges, and what each turn cost it per
// exchange: the time, and its own processor time.
struct side {
    std::unique_ptr<Process> p;
    exchange one;
    std::vector<double> seconds, cpu;
};

struct server_stopped {
    Failure failure;
};

// `count` exchanges on each side, in `turns` short turns, the order changing
// every turn.  A failure of the server is thrown as server_stopped.
void in_turns(side &server, side &limit, size_t count, int turns) {
    static char reply[4096];
    plain_link(server.p->link.fd());
    plain_link(limit.p->link.fd());
    double cpu_before[2] = {cpu_when_asleep(server.p->pid()), cpu_when_asleep(limit.p->pid())};
    for (int turn = 0; turn < turns; turn++) {
        size_t k0 = count * turn / turns, k1 = count * (turn + 1) / turns;
        side *order[2] = {&server, &limit};
        if (turn % 2) std::swap(order[0], order[1]);
        for (side *s : order) {
            int fd = s->p->link.fd();
            auto t0 = Clock::now();
            try {
                for (size_t k = k0; k < k1; k++) s->one(fd, k, reply);
            } catch (const Failure &f) {
                if (s == &server) throw server_stopped{f};
                throw;
            }
            s->seconds.push_back(seconds_since(t0) / double(k1 - k0));
            double &before = cpu_before[s == &limit], now = cpu_when_asleep(s->p->pid());
            s->cpu.push_back((now - before) / double(k1 - k0));
            before = now;
        }
    }
}

// A count kept by a preloaded or tracing counter, asked for with SIGURG and
// written as a line "WORD N" on the standard error.
// Lines the child writes there itself are passed over.
long count_so_far(Process &p, const std::string &word) {
    p.signal(SIGURG);
    for (int lines = 0; lines < 100; lines++) {
        std::string line = p.read_until(Stream::err, "\n");
        size_t at = line.rfind(word + " ");
        if (at != std::string::npos) return std::stol(line.substr(at + word.size() + 1));
    }
    throw Failure("no count of " + word + " on the standard error");
}

// A count per command over `counted` rounds of the given commands, after a
// warm-up of `warm`.
double per_command(Process &p, const std::vector<exchange> &commands, const std::string &word, size_t warm,
                   size_t counted) {
    static char reply[4096];
    plain_link(p.link.fd());
    auto run = [&](size_t from, size_t to) {
        for (size_t k = from; k < to; k++)
            for (const exchange &one : commands) one(p.link.fd(), k, reply);
    };
    run(0, warm);
    long before = count_so_far(p, word);
    run(warm, warm + counted);
    long after = count_so_far(p, word);
    return double(after - before) / double(counted * commands.size());
}

// A child started under count_syscalls, which counts its system calls.
std::unique_ptr<Process> start_counted(const char *path, std::vector<std::string> args) {
    args.insert(args.begin(), path);
    return start(COUNT_SYSCALLS_PATH, std::move(args));
}

// System calls per exchange: 4096 after a warm-up of 256, whole turns of
// read's file reads both.
double calls_per_command(Process &p, const exchange &one) { return per_command(p, {one}, "syscalls", 256, 4096); }

// ---- The table ----

// The bound of the processor-time ratio of read, write and ping.  A busy
// machine moves it much less than the time, but it does move it: the server
// touches more memory a command than the limit, and pays more for what other
// programs leave in the caches (seen on 15 processors under a load of 15 to
// 45: 0.79 to 1.09 where a quiet machine gives 0.95 to 1.0).  The calls are
// counted exactly; together they say whether the server does the limit's
// work, which is what the time's goal of 0.9 asks.
const double cpu_goal = 0.7;

// The median of some figures and their quartiles.
struct spread {
    double median, low, high;
};

spread quartiles(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[size_t(q * double(v.size() - 1) + 0.5)]; };
    return {at(0.5), at(0.25), at(0.75)};
}

struct row {
    std::string scenario, unit;
    figure server, limit;
    enum { ratio_at_least, below, equal, none } goal;
    double goal_value;
    std::string note;
    bool cost = false;            // less is better: the ratio is the limit's figure over the server's
    std::optional<spread> ratio;  // of the turns' (or runs') own ratios, where they came in turns
    // A time row's verdict is that of the rows of the server's own costs,
    // which the machine's load moves far less than the time.
    std::vector<const row *> judged_by;
};

std::deque<row> table;  // a deque: a scenario holds its rows while it adds more

row &add_row(const program *g, const char *scenario, const char *unit, decltype(row::goal) goal, double value,
             bool cost = false) {
    table.push_back({std::string(g ? g->name : "PC ports") + " " + scenario, unit, {}, {}, goal, value, "", cost, {}, {}});
    return table.back();
}

// The rows of a scenario done in turns: its time, and the processor time and
// system calls of each side.
struct turn_rows {
    row &time, &cpu, &calls;
    turn_rows(const program &g, const char *scenario, const char *unit)
        : time(add_row(&g, scenario, unit, row::ratio_at_least, 0.9)),
          cpu(add_row(&g, (std::string(scenario) + " cpu").c_str(), "us/cmd", row::ratio_at_least, cpu_goal, true)),
          calls(add_row(&g, (std::string(scenario) + " calls").c_str(), "/cmd", row::ratio_at_least, 0.9, true)) {
        time.judged_by = {&cpu, &calls};
    }

    void failed(const figure &f) { time.server = cpu.server = calls.server = f; }

    // The turns' figures; `per_command` is what one exchange moves, in the
    // time row's unit (1 for commands per second).
    void set(const side &server, const side &limit, double per_command) {
        std::vector<double> time_ratios, cpu_ratios;
        for (size_t t = 0; t < server.seconds.size(); t++) {
            time_ratios.push_back(limit.seconds[t] / server.seconds[t]);
            cpu_ratios.push_back(limit.cpu[t] / server.cpu[t]);
        }
        time.server = {per_command / quartiles(server.seconds).median, ""};
        time.limit = {per_command / quartiles(limit.seconds).median, ""};
        time.ratio = quartiles(time_ratios);
        cpu.server = {quartiles(server.cpu).median * 1e6, ""};
        cpu.limit = {quartiles(limit.cpu).median * 1e6, ""};
        cpu.ratio = quartiles(cpu_ratios);
    }

    // The system calls, counted on a server and a limit of their own.
    void count(Process &server, const exchange &on_server, Process &limit, const exchange &on_limit) {
        calls.server = {calls_per_command(server, on_server), ""};
        calls.limit = {calls_per_command(limit, on_limit), ""};
    }
};

// ---- Scenarios ----

// How a scenario done in turns starts and readies each side.
struct party {
    std::function<std::unique_ptr<Process>(bool counted)> start;  // under count_syscalls if counted
    std::function<exchange(Process &)> ready;                     // its exchange, once ready for it
    // At the end of a pair's timed turns, before the children are ended.
    std::function<void(Process &server, Process &limit, size_t exchanges)> done = [](Process &, Process &, size_t) {};
};

party server_party(const program &g, std::function<exchange(Process &)> ready) {
    return {[&g](bool counted) { return counted ? start_counted(g.path, {}) : start(g.path, {}); }, std::move(ready)};
}

party limit_party(std::vector<std::string> args, exchange one) {
    return {[args](bool counted) { return counted ? start_counted(LIMIT_PATH, args) : start(LIMIT_PATH, args); },
            [one](Process &) { return one; }};
}

// A server whose exchanges go to `file`, opened first with the given modes;
// at the end of the turns it is closed, and `then` done.
party stream_party(const program &g, const char *file, int mode, int exist, exchange (*make)(const program &, int32_t),
                   std::function<void(Process &, size_t exchanges)> then) {
    auto id = std::make_shared<int32_t>(0);
    party p = server_party(g, [=, &g](Process &server) {
        *id = open_on_server(server, file, mode, exist);
        return make(g, *id);
    });
    p.done = [=](Process &server, Process &, size_t exchanges) {
        close_on_server(server, *id);
        then(server, exchanges);
    };
    return p;
}

// `count` exchanges on each side in turns, timed, shared among pairs of
// children, then the calls of 4096 on a traced server and limit of their
// own.  False if the server failed.
bool run_in_turns(turn_rows &rows, const party &on_server, const party &on_limit, size_t count, double per_command) {
    side server, limit;
    for (int pair = 0; pair < children; pair++) {
        server.p = on_server.start(false);
        limit.p.reset();
        try {
            server.one = on_server.ready(*server.p);
            limit.p = on_limit.start(false);
            limit.one = on_limit.ready(*limit.p);
            in_turns(server, limit, count / children, turns / children);
            on_server.done(*server.p, *limit.p, count / children);
        } catch (const server_stopped &s) {
            rows.failed(failed(*server.p, s.failure));
            return false;
        } catch (const Failure &f) {
            if (limit.p) throw;
            rows.failed(failed(*server.p, f));
            return false;
        }
        end_server(*server.p);
        end_limit(*limit.p);
    }
    rows.set(server, limit, per_command);
    auto counted = on_server.start(true);
    try {
        rows.calls.server = {calls_per_command(*counted, on_server.ready(*counted)), ""};
        end_server(*counted);
    } catch (const Failure &f) {
        rows.calls.server = failed(*counted, f);
        return false;
    }
    auto counted_limit = on_limit.start(true);
    rows.calls.limit = {calls_per_command(*counted_limit, on_limit.ready(*counted_limit)), ""};
    end_limit(*counted_limit);
    return true;
}

// read: the network reads the 64 MiB file block by block; the server's peak
// resident size is taken at the end of it.
void read_scenario(const program &g, figure *server_peak) {
    turn_rows rows(g, "read", "MB/s");
    party on_server = stream_party(g, data_file, 0, 0, read_exchange,
                                   [=](Process &server, size_t) { *server_peak = {peak_mib(server.pid()), ""}; });
    party on_limit = limit_party({"blocks", "24", std::to_string(g.block), data_file}, read_exchange(g, 0));
    if (!run_in_turns(rows, on_server, on_limit, transfer_bytes / g.block, g.block / 1e6) && !server_peak->value)
        *server_peak = rows.time.server;
}

// write: the network writes 64 MiB block by block; the file must hold them.
// The limit writes each block to a file of its own too.
void write_scenario(const program &g) {
    turn_rows rows(g, "write", "MB/s");
    party on_server = stream_party(g, written_file, 1, 1, write_exchange, [&g](Process &, size_t exchanges) {
        std::string_view sent = std::string_view(data).substr(0, exchanges * g.block);
        if (read_file(dir->file(written_file)) != sent)
            throw server_stopped{Failure("the file written differs from the bytes sent")};
        if (read_file(dir->file(limit_written_file)) != sent)
            throw Failure("the limit server's file differs from the bytes sent");
    });
    party on_limit = limit_party({"store", std::to_string(write_head(g, 0).size() + g.block), std::to_string(g.block),
                                  limit_written_file,
                                  reply_file(g, write_head(g, 0).size() + g.block, enc_int32(g.block) + enc_int32(0))},
                                 write_exchange(g, 0));
    run_in_turns(rows, on_server, on_limit, transfer_bytes / g.block, g.block / 1e6);
    unlink(dir->file(written_file).c_str());
    unlink(dir->file(limit_written_file).c_str());
}

// ping: round trips of the command with the smallest reply.  The peaks of
// both children are taken here too, for a server that cannot read.
void ping_scenario(const program &g, figure *server_peak, figure *limit_peak) {
    turn_rows rows(g, "ping", "/s");
    party on_server = server_party(g, [&](Process &) { return ping_exchange(g); });
    on_server.done = [&](Process &server, Process &limit, size_t) {
        *server_peak = {peak_mib(server.pid()), ""};
        *limit_peak = {peak_mib(limit.pid()), ""};
    };
    party on_limit = limit_party({"answer", std::to_string(g.ping.size()), reply_file(g, g.ping.size(), g.ping_reply)},
                                 ping_exchange(g));
    run_in_turns(rows, on_server, on_limit, ping_rounds, 1);
}

// The 64 MiB of a boot as they arrive, from the first byte to the last: its
// speed (MB/s) and, from a child under count_syscalls, the calls it made
// meanwhile.
double receive_boot(Process &p, long *calls = nullptr) {
    int fd = p.link.fd();
    plain_link(fd);
    static char chunk[1 << 20];
    size_t got = 0, first = 0;
    long calls_before = 0;
    Clock::time_point t0;
    while (got < transfer_bytes) {
        ssize_t r = recv(fd, chunk, std::min(sizeof chunk, transfer_bytes - got), 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) throw Failure("the boot stopped after " + std::to_string(got) + " bytes");
        if (got == 0) {
            t0 = Clock::now();
            first = (size_t)r;
            if (calls) calls_before = count_so_far(p, "syscalls");
        }
        expect_bytes(chunk, std::string_view(data).substr(got, r), "boot bytes");
        got += (size_t)r;
    }
    double speed = (transfer_bytes - first) / seconds_since(t0) / 1e6;
    if (calls) *calls = count_so_far(p, "syscalls") - calls_before;
    return speed;
}

// boot: the 64 MiB boot file, against a raw copy of it through the same kind
// of socket.  A child's processor time is that of its whole life until the
// last byte is taken, its start included (well under a millisecond).
void boot_scenario(const program &g) {
    row &r = add_row(&g, "boot", "MB/s", row::ratio_at_least, 0.25);
    row &cpu = add_row(&g, "boot cpu", "ns/B", row::ratio_at_least, 0.25, true);
    row &calls = add_row(&g, "boot calls", "/MB", row::none, 0, true);
    r.judged_by = {&cpu};
    std::vector<double> server, limit, server_cpu, limit_cpu, ratios, cpu_ratios;
    const std::vector<std::string> boot_args = {"-:b", data_file}, copy_args = {"copy", data_file};
    for (int run = 0; run < runs; run++) {
        auto p = start(g.path, boot_args);
        try {
            server.push_back(receive_boot(*p));
            server_cpu.push_back(cpu_when_asleep(p->pid()) / transfer_bytes * 1e9);
            end_server(*p);
        } catch (const Failure &f) {
            r.server = cpu.server = calls.server = failed(*p, f);
            return;
        }
        auto c = start(LIMIT_PATH, copy_args);
        limit.push_back(receive_boot(*c));
        limit_cpu.push_back(cpu_when_asleep(c->pid()) / transfer_bytes * 1e9);
        end_limit(*c);
        ratios.push_back(server.back() / limit.back());
        cpu_ratios.push_back(limit_cpu.back() / server_cpu.back());
    }
    r.server = {quartiles(server).median, ""};
    r.limit = {quartiles(limit).median, ""};
    r.ratio = quartiles(ratios);
    cpu.server = {quartiles(server_cpu).median, ""};
    cpu.limit = {quartiles(limit_cpu).median, ""};
    cpu.ratio = quartiles(cpu_ratios);
    long n = 0;
    auto p = start_counted(g.path, boot_args);
    try {
        receive_boot(*p, &n);
        end_server(*p);
    } catch (const Failure &f) {
        calls.server = failed(*p, f);
        return;
    }
    calls.server = {n / (transfer_bytes / 1e6), ""};
    auto c = start_counted(LIMIT_PATH, copy_args);
    receive_boot(*c, &n);
    end_limit(*c);
    calls.limit = {n / (transfer_bytes / 1e6), ""};
    calls.note = "(the copy sends 512 KiB at a time)";
}

// Processor time a child uses while it waits, in ms per second of waiting.
double idle_cpu(Process &p) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past its start-up
    double c0 = cpu_seconds(p.pid());
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    double c1 = cpu_seconds(p.pid());
    return (c1 - c0) * 1000 / seconds_since(t0);
}

// idle: a server that waits 3 s for a command.
void idle_scenario(const program &g) {
    row &r = add_row(&g, "idle", "ms/s", row::below, 10);
    auto server = start(g.path, {});
    auto limit = start_answering(g, g.ping.size(), g.ping_reply);
    try {
        r.server = {idle_cpu(*server), ""};
        end_server(*server);
    } catch (const Failure &f) {
        r.server = failed(*server, f);
    }
    r.limit = {idle_cpu(*limit), ""};
    end_limit(*limit);
}

// Heap allocations per command, from the preloaded counter
// (bench/count_alloc.cpp), over 10 000 rounds after a warm-up of 1000.
double allocations_per_command(Process &p, const std::vector<exchange> &commands) {
    return per_command(p, commands, "allocations", 1000, 10000);
}

// allocations: ping, read and write on the server; the limit server, which
// holds everything from its start, over its pings.
void allocations_scenario(const program &g) {
    row &r = add_row(&g, "allocations", "/cmd", row::equal, 0);
    r.note = "(ping, read, write)";
    environment counting = {{"LD_PRELOAD", COUNT_ALLOC_PATH}};
    auto server = start(g.path, {}, counting);
    try {
        int32_t in = open_on_server(*server, data_file, 0, 0), out = open_on_server(*server, written_file, 1, 1);
        r.server = {allocations_per_command(*server, {ping_exchange(g), read_exchange(g, in), write_exchange(g, out)}),
                    ""};
        end_server(*server);
    } catch (const Failure &f) {
        r.server = failed(*server, f);
    }
    unlink(dir->file(written_file).c_str());
    auto limit = start_answering(g, g.ping.size(), g.ping_reply, counting);
    r.limit = {allocations_per_command(*limit, {ping_exchange(g)}), ""};
    end_limit(*limit);
}

// The rest of the PC's own ports during a long wait, in this process.
void ports_scenario() {
    row &r = add_row(nullptr, "idle", "ms/s", row::below, 10);
    idle_ports_result i = idle_ports_measure(idle_seconds);
    r.server = {i.cpu_ms_per_second, ""};
    char note[96];
    snprintf(note, sizeof note, "(scripted status, %.0f polls/s)", i.polls_per_second);
    r.note = note;
}

// ---- Printing ----

std::string show(const figure &f, const std::string &unit) {
    if (!f.value) return "-";
    char text[64];
    double v = *f.value;
    snprintf(text, sizeof text, v >= 1000 ? "%.0f %s" : v >= 10 ? "%.1f %s" : "%.2f %s", v, unit.c_str());
    return text;
}

std::string machine() {
    std::ifstream f("/proc/cpuinfo");
    std::string line, model = "unknown processor";
    while (std::getline(f, line))
        if (line.rfind("model name", 0) == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    return std::to_string(std::thread::hardware_concurrency()) + " processors, " + model;
}

// A ratio cut to two places, not rounded: 0.897 is not 0.90.
std::string two_places(double q) {
    char text[32];
    snprintf(text, sizeof text, "%.2f", std::floor(q * 100) / 100);
    return text;
}

// A row's ratio, or none where a figure is missing.
std::optional<double> ratio_of(const row &r) {
    if (!r.server.value || !r.limit.value) return std::nullopt;
    if (r.ratio) return r.ratio->median;
    return r.cost ? *r.limit.value / *r.server.value : *r.server.value / *r.limit.value;
}

bool met_own(const row &r) {
    std::optional<double> q = ratio_of(r);
    switch (r.goal) {
    case row::ratio_at_least: return q && *q >= r.goal_value;
    case row::none: return r.server.value.has_value();
    case row::below: return r.server.value && *r.server.value < r.goal_value;
    case row::equal: return r.server.value && *r.server.value == r.goal_value;
    }
    return false;
}

bool met(const row &r) {
    if (r.judged_by.empty()) return met_own(r);
    bool all = r.server.value.has_value();
    for (const row *by : r.judged_by) all = all && met_own(*by);
    return all;
}

std::string goal_text(const row &r) {
    char text[64];
    if (r.goal == row::ratio_at_least) snprintf(text, sizeof text, ">= %.2f", r.goal_value);
    else if (r.goal == row::below) snprintf(text, sizeof text, "< %g %s", r.goal_value, r.unit.c_str());
    else if (r.goal == row::equal) snprintf(text, sizeof text, "%g", r.goal_value);
    else snprintf(text, sizeof text, "-");
    return text;
}

bool print_table() {
    bool all_met = true;
    printf("machine: %s; %s\n\n", machine().c_str(), placement.c_str());
    printf("%-20s %14s %14s %6s %-11s %-10s %s\n", "scenario", "server", "limit", "ratio", " quartiles", "goal", "");
    for (const row &r : table) {
        std::optional<double> q = r.goal == row::ratio_at_least || r.goal == row::none ? ratio_of(r) : std::nullopt;
        std::string quarts = q && r.ratio ? " " + two_places(r.ratio->low) + "-" + two_places(r.ratio->high) : "";
        bool ok = met(r);
        all_met = all_met && ok;
        std::string verdict = !r.server.value ? "not measured: " + r.server.why
                              : r.goal == row::none ? "-"
                              : ok ? "met"
                                   : "MISSED";
        std::string note = r.note;
        if (!r.judged_by.empty() && r.server.value) note = r.judged_by.size() > 1 ? "(by cpu and calls)" : "(by cpu)";
        printf("%-20s %14s %14s %6s %-11s %-10s %s%s%s\n", r.scenario.c_str(), show(r.server, r.unit).c_str(),
               show(r.limit, r.unit).c_str(), q ? two_places(*q).c_str() : "-", quarts.c_str(),
               goal_text(r).c_str(), verdict.c_str(), note.empty() ? "" : "  ", note.c_str());
    }
    return all_met;
}

}  // namespace

int main(int argc, char **argv) {
    std::set<std::string> wanted;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, atoi(argv[++i]));
        else wanted.insert(argv[i]);
    }
    auto want = [&](const char *s) { return wanted.empty() || wanted.count(s) > 0; };
    set_default_timeout(Millis(20000));
    placement = pin_driver();

    std::vector<program> programs = {
        {"hoxter", HOXTER_PATH, 512, enc_int32(0), enc_int32(0)},
#ifdef MIRREL_PATH
        {"mirrel", MIRREL_PATH, 1024, enc_int32(25) + enc_int32(0), enc_int32(0)},
#endif
    };
    try {
        dir = std::make_unique<TempDir>("pryssor-bench");
        data = pattern(transfer_bytes);
        write_file(dir->file(data_file), data);
        for (const program &g : programs) {
            figure read_peak, ping_peak, ping_limit_peak;
            auto done = [&](const char *what) { fprintf(stderr, "%s %s done\n", g.name, what); };
            // The memory row takes its figures from read and ping.
            if (want("read") || want("memory")) {
                read_scenario(g, &read_peak);
                if (!want("read")) table.pop_back();
                done("read");
            }
            if (want("write")) write_scenario(g), done("write");
            if (want("ping") || want("memory")) {
                ping_scenario(g, &ping_peak, &ping_limit_peak);
                if (!want("ping")) table.pop_back();
                done("ping");
            }
            if (want("boot")) boot_scenario(g), done("boot");
            if (want("idle")) idle_scenario(g), done("idle");
            if (want("memory")) {
                // The limit's figure is its floor: its peak during ping, when
                // it holds no file image.
                row &r = add_row(&g, "memory", "MiB", row::below, 4);
                r.server = read_peak.value ? read_peak : ping_peak;
                r.limit = ping_limit_peak;
                r.note = read_peak.value ? "(peak during read)" : "(peak during ping: read not measured)";
            }
            if (want("allocations")) allocations_scenario(g), done("allocations");
        }
        if (want("ports")) ports_scenario();
    } catch (const Failure &f) {
        fprintf(stderr, "pryssor_bench: %s\n", f.what());
        return 2;
    }
    return print_table() ? 0 : 1;
}
