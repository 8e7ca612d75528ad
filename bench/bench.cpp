// The servers against the link's own limit.  Each scenario runs the real
// server and then the limit server (bench/limit_server.cpp) as a child on the
// same kind of socket, drives both with the same requests, checks that both
// answer the same bytes, and prints one table.
//
//   pryssor_bench [--runs N] [SCENARIO...]    scenarios: read write ping boot
//                                             idle memory allocations ports
//
// A timed figure is the median of N runs (3), taken in turns with the limit.
// The exit status is 0 when every goal was met.
#include "netside.h"
#include "idle_ports.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace netside;
using Clock = std::chrono::steady_clock;

namespace {

const size_t transfer_bytes = size_t(64) << 20;
const int ping_rounds = 100000;
const int idle_seconds = 3;

struct program {
    const char *name;
    const char *path;
    int32_t block;          // largest block of read_block and write_block
    std::string ping;       // the request with the smallest reply
    std::string ping_reply;
};

// A figure, or why there is none.
struct figure {
    std::optional<double> value;
    std::string why;
};

std::string data;  // 64 MiB of pattern: the boot file, the file read, the bytes written
std::unique_ptr<TempDir> dir;
int runs = 3;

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

// ---- The link, driven with plain blocking calls ----

// Blocking from here on, with a safety timeout that turns a hang into a failure.
void plain_link(int fd) {
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval t = {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

void send_all(int fd, const iovec *parts, int count) {
    iovec v[4];
    std::copy(parts, parts + count, v);
    int first = 0;
    while (first < count) {
        ssize_t n = writev(fd, v + first, count - first);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Failure("the link closed while a request was sent");
        while (first < count && (size_t)n >= v[first].iov_len) n -= (ssize_t)v[first++].iov_len;
        if (first < count) {
            v[first].iov_base = (char *)v[first].iov_base + n;
            v[first].iov_len -= (size_t)n;
        }
    }
}

void send_all(int fd, std::string_view bytes) {
    iovec v = {(void *)bytes.data(), bytes.size()};
    send_all(fd, &v, 1);
}

// Reads exactly n bytes, in as few reads as the socket allows.
void recv_all(int fd, char *into, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, into + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) throw Failure("the link closed after " + std::to_string(got) + " of " + std::to_string(n) + " bytes");
        if (r < 0) throw Failure(errno == EAGAIN ? "no reply within 10 s" : strerror(errno));
        got += (size_t)r;
    }
}

void expect_bytes(const char *got, std::string_view want, const char *what) {
    if (memcmp(got, want.data(), want.size()) != 0)
        throw Failure(std::string("wrong ") + what + ": " + hex(std::string_view(got, want.size()), 24) +
                      " instead of " + hex(want, 24));
}

// ---- Children ----

std::unique_ptr<Process> start(const char *path, std::vector<std::string> args,
                               std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    Options o;
    o.args = std::move(args);
    o.cwd = dir->path();
    o.in = Stdin::null;
    o.env = std::move(env);
    o.timeout = Millis(20000);
    return std::make_unique<Process>(path, o);
}

std::unique_ptr<Process> start_limit(std::vector<std::string> args) { return start(LIMIT_PATH, std::move(args)); }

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

// What a server that left early said, for the table.
std::string why_it_ended(Process &p, const std::string &what) {
    if (p.running()) return what;
    Exit e = p.wait();
    std::string said = e.err + e.out;
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    size_t line = said.rfind('\n');
    return "not served (" + said.substr(line == std::string::npos ? 0 : line + 1) + ")";
}

// Processor time of a running child, from the scheduler's own account.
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

// ---- Scenarios: each gives its figure for one child ----

struct measured {
    figure speed;       // the scenario's own figure
    figure peak;        // VmHWM at its end (MiB)
};

// Request k of a block scenario, whole, and the reply it must get.
using exchange = std::function<void(int fd, size_t k, char *reply)>;

double timed_exchanges(int fd, size_t count, const exchange &one) {
    plain_link(fd);
    static char reply[4096];
    auto t0 = Clock::now();
    for (size_t k = 0; k < count; k++) one(fd, k, reply);
    return seconds_since(t0);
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

// read: the network reads the 64 MiB file block by block.
exchange read_exchange(const program &g, int32_t id) {
    std::string request = enc_int32(12) + enc_int32(id) + enc_int32(g.block);
    std::string head = enc_tag(tag_record) + enc_word((int16_t)g.block), tail = enc_int32(0);
    size_t reply_bytes = head.size() + g.block + tail.size();
    return [=](int fd, size_t k, char *reply) {
        send_all(fd, request);
        recv_all(fd, reply, reply_bytes);
        expect_bytes(reply, head, "record head");
        expect_bytes(reply + head.size(), std::string_view(data).substr(k * g.block, g.block), "block data");
        expect_bytes(reply + head.size() + g.block, tail, "result");
    };
}

const std::string data_file = "data.bin", written_file = "written.bin";

measured read_server(const program &g) {
    auto p = start(g.path, {});
    int32_t id;
    try {
        id = open_on_server(*p, data_file.c_str(), 0, 0);
    } catch (const Failure &f) {
        return {{std::nullopt, why_it_ended(*p, f.what())}, {}};
    }
    size_t count = transfer_bytes / g.block;
    try {
        double s = timed_exchanges(p->link.fd(), count, read_exchange(g, id));
        double peak = peak_mib(p->pid());
        close_on_server(*p, id);
        end_server(*p);
        return {{transfer_bytes / s / 1e6, ""}, {peak, ""}};
    } catch (const Failure &f) {
        return {{std::nullopt, why_it_ended(*p, f.what())}, {}};
    }
}

measured read_limit(const program &g) {
    std::string request_bytes = std::to_string(3 * 8);
    auto p = start_limit({"blocks", request_bytes, std::to_string(g.block), data_file});
    double s = timed_exchanges(p->link.fd(), transfer_bytes / g.block, read_exchange(g, 0));
    double peak = peak_mib(p->pid());
    end_limit(*p);
    return {{transfer_bytes / s / 1e6, ""}, {peak, ""}};
}

// write: the network writes 64 MiB block by block.
exchange write_exchange(const program &g, int32_t id) {
    std::string head = enc_int32(13) + enc_int32(id) + enc_tag(tag_record) + enc_word((int16_t)g.block);
    std::string want = enc_int32(g.block) + enc_int32(0);
    return [=](int fd, size_t k, char *reply) {
        iovec parts[2] = {{(void *)head.data(), head.size()}, {(void *)(data.data() + k * g.block), (size_t)g.block}};
        send_all(fd, parts, 2);
        recv_all(fd, reply, want.size());
        expect_bytes(reply, want, "reply to write_block");
    };
}

size_t write_request_bytes(const program &g) { return 6 * 4 + g.block; }

measured write_server(const program &g) {
    auto p = start(g.path, {});
    int32_t id;
    try {
        id = open_on_server(*p, written_file.c_str(), 1, 1);
    } catch (const Failure &f) {
        return {{std::nullopt, why_it_ended(*p, f.what())}, {}};
    }
    try {
        double s = timed_exchanges(p->link.fd(), transfer_bytes / g.block, write_exchange(g, id));
        close_on_server(*p, id);
        end_server(*p);
        if (read_file(dir->file(written_file)) != data) return {{std::nullopt, "the file written differs"}, {}};
        unlink(dir->file(written_file).c_str());
        return {{transfer_bytes / s / 1e6, ""}, {}};
    } catch (const Failure &f) {
        return {{std::nullopt, why_it_ended(*p, f.what())}, {}};
    }
}

measured write_limit(const program &g) {
    std::string reply = dir->file(std::string(g.name) + "-write.reply");
    write_file(reply, enc_int32(g.block) + enc_int32(0));
    auto p = start_limit({"answer", std::to_string(write_request_bytes(g)), reply});
    double s = timed_exchanges(p->link.fd(), transfer_bytes / g.block, write_exchange(g, 0));
    end_limit(*p);
    return {{transfer_bytes / s / 1e6, ""}, {}};
}

// ping: round trips of the command with the smallest reply.
exchange ping_exchange(const program &g) {
    return [&g](int fd, size_t, char *reply) {
        send_all(fd, g.ping);
        recv_all(fd, reply, g.ping_reply.size());
        expect_bytes(reply, g.ping_reply, "reply to the ping");
    };
}

measured ping_server(const program &g) {
    auto p = start(g.path, {});
    try {
        double s = timed_exchanges(p->link.fd(), ping_rounds, ping_exchange(g));
        double peak = peak_mib(p->pid());
        end_server(*p);
        return {{ping_rounds / s, ""}, {peak, ""}};
    } catch (const Failure &f) {
        return {{std::nullopt, why_it_ended(*p, f.what())}, {}};
    }
}

measured ping_limit(const program &g) {
    std::string reply = dir->file(std::string(g.name) + "-ping.reply");
    write_file(reply, g.ping_reply);
    auto p = start_limit({"answer", std::to_string(g.ping.size()), reply});
    double s = timed_exchanges(p->link.fd(), ping_rounds, ping_exchange(g));
    double peak = peak_mib(p->pid());
    end_limit(*p);
    return {{ping_rounds / s, ""}, {peak, ""}};
}

// boot: the 64 MiB boot file as it arrives, from its first byte to its last.
double receive_boot(int fd) {
    plain_link(fd);
    static char chunk[1 << 20];
    size_t got = 0, first = 0;
    Clock::time_point t0;
    while (got < transfer_bytes) {
        ssize_t r = read(fd, chunk, std::min(sizeof chunk, transfer_bytes - got));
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

measured boot_server(const program &g) {
    auto p = start(g.path, {"-:b", data_file});
    try {
        double rate = receive_boot(p->link.fd());
        end_server(*p);
        return {{rate, ""}, {}};
    } catch (const Failure &f) {
        return {{std::nullopt, why_it_ended(*p, f.what())}, {}};
    }
}

measured boot_limit(const program &) {
    auto p = start_limit({"copy", data_file});
    double rate = receive_boot(p->link.fd());
    end_limit(*p);
    return {{rate, ""}, {}};
}

// idle: processor time while the child waits for a command, per second.
double idle_cpu(Process &p) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past its start-up
    double c0 = cpu_seconds(p.pid());
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    double c1 = cpu_seconds(p.pid());
    return (c1 - c0) * 1000 / seconds_since(t0);
}

measured idle_server(const program &g) {
    auto p = start(g.path, {});
    try {
        double ms = idle_cpu(*p);
        end_server(*p);
        return {{ms, ""}, {}};
    } catch (const Failure &f) {
        return {{std::nullopt, why_it_ended(*p, f.what())}, {}};
    }
}

measured idle_limit(const program &g) {
    std::string reply = dir->file(std::string(g.name) + "-ping.reply");
    write_file(reply, g.ping_reply);
    auto p = start_limit({"answer", std::to_string(g.ping.size()), reply});
    double ms = idle_cpu(*p);
    end_limit(*p);
    return {{ms, ""}, {}};
}

// allocations: heap allocations per command, counted by a preloaded library
// that reports its count on SIGUSR2; read and ping commands after a warm-up.
long allocations_so_far(Process &p) {
    p.signal(SIGUSR2);
    std::string line = p.read_until(Stream::err, "\n");
    size_t at = line.rfind("allocations ");
    if (at == std::string::npos) throw Failure("no count of allocations: " + line);
    return std::stol(line.substr(at + 12));
}

figure allocations_per_command(const char *path, const program &g, bool is_limit, std::string *note) {
    std::unique_ptr<Process> p;
    std::vector<std::pair<std::string, std::optional<std::string>>> env = {{"LD_PRELOAD", COUNT_ALLOC_PATH}};
    if (is_limit) {
        std::string reply = dir->file(std::string(g.name) + "-ping.reply");
        write_file(reply, g.ping_reply);
        p = start(LIMIT_PATH, {"answer", std::to_string(g.ping.size()), reply}, env);
    } else {
        p = start(path, {}, env);
    }
    try {
        exchange ping = ping_exchange(g);
        std::optional<int32_t> id;
        if (!is_limit) {
            try {
                id = open_on_server(*p, data_file.c_str(), 0, 0);
            } catch (const Failure &) {
                if (!p->running()) return {std::nullopt, why_it_ended(*p, "")};
                throw;
            }
        }
        plain_link(p->link.fd());
        static char reply[4096];
        const size_t warm = 1000, counted = 10000;
        exchange read = id ? read_exchange(g, *id) : exchange();
        for (size_t k = 0; k < warm; k++) {
            ping(p->link.fd(), k, reply);
            if (id) read(p->link.fd(), k, reply);
        }
        long before = allocations_so_far(*p);
        for (size_t k = warm; k < warm + counted; k++) {
            ping(p->link.fd(), k, reply);
            if (id) read(p->link.fd(), k, reply);
        }
        long after = allocations_so_far(*p);
        if (is_limit) end_limit(*p);
        else end_server(*p);
        if (!id && !is_limit) *note = "(ping only: read not served)";
        return {double(after - before) / (counted * (id ? 2 : 1)), ""};
    } catch (const Failure &f) {
        return {std::nullopt, why_it_ended(*p, f.what())};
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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs server and limit in turns and keeps the medians.
void timed_row(const std::string &scenario, const std::string &unit, double goal_ratio, const program &g,
               measured (*server)(const program &), measured (*limit)(const program &),
               figure *server_peak = nullptr, figure *limit_peak = nullptr) {
    std::vector<double> s, l;
    figure failed;
    for (int i = 0; i < runs && failed.why.empty(); i++) {
        measured m = server(g);
        if (!m.speed.value) {
            failed = m.speed;
            break;
        }
        s.push_back(*m.speed.value);
        if (server_peak) *server_peak = m.peak;
        measured lm = limit(g);
        l.push_back(*lm.speed.value);
        if (limit_peak) *limit_peak = lm.peak;
    }
    row r{std::string(g.name) + " " + scenario, unit, {}, {}, row::ratio_at_least, goal_ratio, ""};
    if (!failed.why.empty()) {
        r.server = failed;
        if (server_peak) *server_peak = failed;
    } else {
        r.server = {median(s), ""};
        r.limit = {median(l), ""};
    }
    table.push_back(r);
    fprintf(stderr, "  %s done\n", r.scenario.c_str());
}

std::string show(const figure &f, const std::string &unit) {
    if (!f.value) return f.why.empty() ? "-" : f.why;
    char text[64];
    double v = *f.value;
    snprintf(text, sizeof text, v >= 1000 ? "%.0f %s" : v >= 10 ? "%.1f %s" : "%.2f %s", v, unit.c_str());
    return text;
}

bool print_table() {
    bool all_met = true;
    printf("%-22s %16s %16s %7s  %-10s %s\n", "scenario", "server", "limit", "ratio", "goal", "");
    for (const row &r : table) {
        std::string ratio = "-", goal, verdict;
        bool met = false;
        char text[64];
        if (r.goal == row::ratio_at_least) {
            snprintf(text, sizeof text, ">= %.2f", r.goal_value);
            goal = text;
            if (r.server.value && r.limit.value) {
                double q = *r.server.value / *r.limit.value;
                snprintf(text, sizeof text, "%.2f", q);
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
        verdict = met ? "met" : r.server.value ? "MISSED" : "not measured";
        all_met = all_met && met;
        printf("%-22s %16s %16s %7s  %-10s %s%s%s\n", r.scenario.c_str(), show(r.server, r.unit).c_str(),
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
            fprintf(stderr, "%s:\n", g.name);
            figure server_peak, limit_peak;
            bool peak_from_read = false;
            if (want("read") || want("memory")) {
                timed_row("read", "MB/s", 0.9, g, read_server, read_limit, &server_peak, &limit_peak);
                if (!want("read")) table.pop_back();
                peak_from_read = server_peak.value.has_value();
            }
            if (want("write")) timed_row("write", "MB/s", 0.9, g, write_server, write_limit);
            if (want("ping") || (want("memory") && !peak_from_read)) {
                figure ping_peak, ping_limit_peak;
                timed_row("ping", "/s", 0.9, g, ping_server, ping_limit, &ping_peak, &ping_limit_peak);
                if (!want("ping")) table.pop_back();
                if (!peak_from_read) server_peak = ping_peak;
                limit_peak = ping_limit_peak;  // the limit's own floor: it holds no file image there
            }
            if (want("boot")) timed_row("boot", "MB/s", 0.25, g, boot_server, boot_limit);
            if (want("idle")) {
                row r{std::string(g.name) + " idle", "ms/s", idle_server(g).speed, idle_limit(g).speed,
                      row::below, 10, ""};
                table.push_back(r);
            }
            if (want("memory")) {
                table.push_back({std::string(g.name) + " memory", "MiB", server_peak, limit_peak, row::below, 4,
                                 peak_from_read ? "(during read)" : "(during ping: read not served)"});
            }
            if (want("allocations")) {
                std::string note;
                figure s = allocations_per_command(g.path, g, false, &note);
                figure l = allocations_per_command(LIMIT_PATH, g, true, &note);
                table.push_back({std::string(g.name) + " allocations", "/cmd", s, l, row::equal, 0, note});
            }
        }
        if (want("ports")) {
            idle_ports_result r = idle_ports_measure(idle_seconds);
            char note[96];
            snprintf(note, sizeof note, "(scripted status, %.0f polls/s)", r.polls_per_second);
            row ports{"PC ports idle", "ms/s", figure{r.cpu_ms_per_second, ""}, figure{}, row::below, 10, note};
            table.push_back(ports);
        }
    } catch (const Failure &f) {
        fprintf(stderr, "pryssor_bench: %s\n", f.what());
        return 2;
    }
    return print_table() ? 0 : 1;
}
