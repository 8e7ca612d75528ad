// The servers against the link's own limit.  Each scenario drives the real
// server and the limit server (bench/limit_server.cpp), each a child on its
// own socket pair of the same kind, with the same requests, checks that both
// answer the same bytes, and puts one row in the table.
//
//   pryssor_bench [--runs N] [SCENARIO...]
//
// Scenarios: read write ping boot idle memory allocations ports (all when
// none is named).  The exchanges of read, write and ping run in turns on the
// server and on the limit, so that on a shared machine both meet the same
// load; a boot is one stream, so it is run N times (3) on each, in turns, and
// the medians are compared.  With two processors or more, the driver runs on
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
const size_t ping_rounds = 100000;
const int idle_seconds = 3;
const int turns = 256;
int runs = 3;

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

// The same, each request's block first written to a file with one write, as
// a server hands every block to the host before its reply.
std::unique_ptr<Process> start_storing(const program &g, size_t request_bytes, const std::string &reply) {
    return start(LIMIT_PATH, {"store", std::to_string(request_bytes), std::to_string(g.block), limit_written_file,
                              reply_file(g, request_bytes, reply)});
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

// Processor time of a running child, from the scheduler's own account (ns).
double cpu_seconds(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long ns = 0;
    if (!(f >> ns)) throw Failure("cannot read /proc/" + std::to_string(pid) + "/schedstat");
    return ns / 1e9;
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

// One child doing a scenario's exchanges, and the time they took.
struct side {
    std::unique_ptr<Process> p;
    exchange one;
    double seconds = 0;
};

struct server_stopped {
    Failure failure;
};

// `count` exchanges on each side, in 256 short turns, the order changing
// every turn.  A failure of the server is thrown as server_stopped.
void in_turns(side &server, side &limit, size_t count) {
    static char reply[4096];
    plain_link(server.p->link.fd());
    plain_link(limit.p->link.fd());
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
            s->seconds += seconds_since(t0);
        }
    }
}

// ---- The table ----

struct row {
    std::string scenario, unit;
    figure server, limit;
    enum { ratio_at_least, below, equal } goal;
    double goal_value;
    std::string note;
};

std::vector<row> table;

row &add_row(const program *g, const char *scenario, const char *unit, decltype(row::goal) goal, double value) {
    table.push_back({std::string(g ? g->name : "PC ports") + " " + scenario, unit, {}, {}, goal, value, ""});
    return table.back();
}

// ---- Scenarios ----

// read: the network reads the 64 MiB file block by block; the server's peak
// resident size is taken at the end of it.
void read_scenario(const program &g, figure *server_peak) {
    row &r = add_row(&g, "read", "MB/s", row::ratio_at_least, 0.9);
    side server{start(g.path, {}), {}}, limit;
    try {
        int32_t id = open_on_server(*server.p, data_file, 0, 0);
        server.one = read_exchange(g, id);
        limit = {start(LIMIT_PATH, {"blocks", "24", std::to_string(g.block), data_file}), read_exchange(g, 0)};
        in_turns(server, limit, transfer_bytes / g.block);
        *server_peak = {peak_mib(server.p->pid()), ""};
        close_on_server(*server.p, id);
    } catch (const server_stopped &s) {
        r.server = *server_peak = failed(*server.p, s.failure);
        return;
    } catch (const Failure &f) {
        if (!limit.p) {
            r.server = *server_peak = failed(*server.p, f);
            return;
        }
        throw;
    }
    end_server(*server.p);
    end_limit(*limit.p);
    r.server = {transfer_bytes / server.seconds / 1e6, ""};
    r.limit = {transfer_bytes / limit.seconds / 1e6, ""};
}

// write: the network writes 64 MiB block by block; the file must hold them.
// The limit writes each block to a file of its own too.
void write_scenario(const program &g) {
    row &r = add_row(&g, "write", "MB/s", row::ratio_at_least, 0.9);
    side server{start(g.path, {}), {}}, limit;
    int32_t id;
    try {
        id = open_on_server(*server.p, written_file, 1, 1);
        server.one = write_exchange(g, id);
        limit = {start_storing(g, write_head(g, 0).size() + g.block, enc_int32(g.block) + enc_int32(0)),
                 write_exchange(g, 0)};
        in_turns(server, limit, transfer_bytes / g.block);
        close_on_server(*server.p, id);
    } catch (const server_stopped &s) {
        r.server = failed(*server.p, s.failure);
        return;
    } catch (const Failure &f) {
        if (!limit.p) {
            r.server = failed(*server.p, f);
            return;
        }
        throw;
    }
    end_server(*server.p);
    end_limit(*limit.p);
    bool same = read_file(dir->file(written_file)) == data;
    bool limit_same = read_file(dir->file(limit_written_file)) == data;
    unlink(dir->file(written_file).c_str());
    unlink(dir->file(limit_written_file).c_str());
    if (!same) {
        r.server = {std::nullopt, "the file written differs from the bytes sent"};
        return;
    }
    if (!limit_same) throw Failure("the limit server's file differs from the bytes sent");
    r.server = {transfer_bytes / server.seconds / 1e6, ""};
    r.limit = {transfer_bytes / limit.seconds / 1e6, ""};
}

// ping: round trips of the command with the smallest reply.  The peaks of
// both children are taken here too, for a server that cannot read.
void ping_scenario(const program &g, figure *server_peak, figure *limit_peak) {
    row &r = add_row(&g, "ping", "/s", row::ratio_at_least, 0.9);
    side server{start(g.path, {}), ping_exchange(g)};
    side limit{start_answering(g, g.ping.size(), g.ping_reply), ping_exchange(g)};
    try {
        in_turns(server, limit, ping_rounds);
    } catch (const server_stopped &s) {
        r.server = failed(*server.p, s.failure);
        return;
    }
    *server_peak = {peak_mib(server.p->pid()), ""};
    *limit_peak = {peak_mib(limit.p->pid()), ""};
    end_server(*server.p);
    end_limit(*limit.p);
    r.server = {ping_rounds / server.seconds, ""};
    r.limit = {ping_rounds / limit.seconds, ""};
}

// The 64 MiB of a boot as they arrive, from the first byte to the last (MB/s).
double receive_boot(int fd) {
    plain_link(fd);
    static char chunk[1 << 20];
    size_t got = 0, first = 0;
    Clock::time_point t0;
    while (got < transfer_bytes) {
        ssize_t r = recv(fd, chunk, std::min(sizeof chunk, transfer_bytes - got), 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) throw Failure("the boot stopped after " + std::to_string(got) + " bytes");
        if (got == 0) {
            t0 = Clock::now();
            first = (size_t)r;
        }
        expect_bytes(chunk, std::string_view(data).substr(got, r), "boot bytes");
        got += (size_t)r;
    }
    return (transfer_bytes - first) / seconds_since(t0) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// boot: the 64 MiB boot file, against a raw copy of it through the same kind
// of socket.
void boot_scenario(const program &g) {
    row &r = add_row(&g, "boot", "MB/s", row::ratio_at_least, 0.25);
    std::vector<double> server, limit;
    for (int run = 0; run < runs; run++) {
        auto p = start(g.path, {"-:b", data_file});
        try {
            server.push_back(receive_boot(p->link.fd()));
            end_server(*p);
        } catch (const Failure &f) {
            r.server = failed(*p, f);
            return;
        }
        auto c = start(LIMIT_PATH, {"copy", data_file});
        limit.push_back(receive_boot(c->link.fd()));
        end_limit(*c);
    }
    r.server = {median(server), ""};
    r.limit = {median(limit), ""};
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

// Heap allocations so far, from the preloaded counter (bench/count_alloc.cpp).
long allocations_so_far(Process &p) {
    p.signal(SIGURG);
    std::string line = p.read_until(Stream::err, "\n");
    size_t at = line.rfind("allocations ");
    if (at == std::string::npos) throw Failure("no count of allocations: " + line);
    return std::stol(line.substr(at + 12));
}

// Allocations per command over 10 000 rounds of the given commands, after a
// warm-up of 1000.
double allocations_per_command(Process &p, const std::vector<exchange> &commands) {
    static char reply[4096];
    plain_link(p.link.fd());
    const size_t warm = 1000, counted = 10000;
    auto run = [&](size_t from, size_t to) {
        for (size_t k = from; k < to; k++)
            for (const exchange &one : commands) one(p.link.fd(), k, reply);
    };
    run(0, warm);
    long before = allocations_so_far(p);
    run(warm, warm + counted);
    long after = allocations_so_far(p);
    return double(after - before) / (counted * commands.size());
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
        r.server = {allocations_per_command(
                        *server, {ping_exchange(g), read_exchange(g, in), write_exchange(g, out)}), ""};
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

bool print_table() {
    bool all_met = true;
    printf("machine: %s; %s\n\n", machine().c_str(), placement.c_str());
    printf("%-20s %14s %14s %6s  %-10s %s\n", "scenario", "server", "limit", "ratio", "goal", "");
    for (const row &r : table) {
        std::string ratio = "-", goal;
        bool met = false;
        char text[64];
        if (r.goal == row::ratio_at_least) {
            snprintf(text, sizeof text, ">= %.2f", r.goal_value);
            goal = text;
            if (r.server.value && r.limit.value) {
                double q = *r.server.value / *r.limit.value;
                snprintf(text, sizeof text, "%.2f", std::floor(q * 100) / 100);  // 0.897 is not 0.90
                ratio = text;
                met = q >= r.goal_value;
            }
        } else if (r.goal == row::below) {
            snprintf(text, sizeof text, "< %g %s", r.goal_value, r.unit.c_str());
            goal = text;
            met = r.server.value && *r.server.value < r.goal_value;
        } else {
            snprintf(text, sizeof text, "%g", r.goal_value);
            goal = text;
            met = r.server.value && *r.server.value == r.goal_value;
        }
        all_met = all_met && met;
        std::string verdict = met ? "met" : r.server.value ? "MISSED" : "not measured: " + r.server.why;
        printf("%-20s %14s %14s %6s  %-10s %s%s%s\n", r.scenario.c_str(), show(r.server, r.unit).c_str(),
               show(r.limit, r.unit).c_str(), ratio.c_str(), goal.c_str(), verdict.c_str(),
               r.note.empty() ? "" : "  ", r.note.c_str());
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
