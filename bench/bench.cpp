// The servers against the link's own limit.  Each scenario drives the real
// server and the limit server (bench/limit_server.cpp), each a child on its
// own socket pair of the same kind, with the same requests, checks that both
// answer the same bytes, and puts one row in the table.
//
//   pryssor_bench [--runs N] [SCENARIO...]
//
// Scenarios: read write ping boot idle memory allocations names ports (all when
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
#include "bench.h"
#include "idle_ports.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace bench {

std::unique_ptr<TempDir> dir;
std::string data;  // the 64 MiB: the boot file, the file read, the bytes written

namespace {

const size_t transfer_bytes = size_t(64) << 20;
const size_t ping_rounds = 98304;  // 48 a turn
const int idle_seconds = 3;
int runs = 15;
// The boots counted under callgrind, shorter, as it runs the server some 50
// times slower: the first 8 and 16 MiB of the file.
const size_t boot_part_bytes = size_t(8) << 20;
const char *const boot_part_files[2] = {"boot-8.bin", "boot-16.bin"};
// A boot's bound: 8 instructions a byte beyond the raw copy's (which makes
// next to none: the kernel copies).  The server's loop makes 6.2 and runs
// them at about 4 a cycle (1.5 GB/s at 2.4 GHz); 8 at that pace are 0.8 ns a
// byte, with the kernel's 0.3 about 0.9 GB/s: the time's goal of 0.25 of a
// copy that moves 3.3 to 3.6 GB/s.
const double boot_instructions_per_byte = 8;

std::string pattern(size_t n) {
    std::string s(n, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < n; i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        memcpy(&s[i], &x, std::min<size_t>(8, n - i));
    }
    return s;
}

// read: the network reads the 64 MiB file block by block; the server's peak
// resident size is taken at the end of it.
void read_scenario(const program &g, figure *server_peak) {
    turn_rows rows(g, "read", "MB/s");
    party on_server = stream_party(g, data_file, 0, 0, read_exchange,
                                   [=](Process &server, size_t) { *server_peak = {peak_mib(server.pid()), ""}; });
    party on_limit = limit_party({"blocks", "24", std::to_string(g.block), data_file}, read_exchange(g, 0));
    if (!run_in_turns(rows, on_server, on_limit, transfer_bytes / g.block, g.block / 1e6, g.block) && !server_peak->value)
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
    run_in_turns(rows, on_server, on_limit, transfer_bytes / g.block, g.block / 1e6, g.block);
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
    run_in_turns(rows, on_server, on_limit, ping_rounds, 1, 0);
}

// The 64 MiB of a boot as they arrive, from the first byte to the last: its
// speed (MB/s) and, from a child under count_syscalls, the calls it made
// meanwhile.
double receive_boot(Process &p, long *calls = nullptr, size_t transfer_bytes = bench::transfer_bytes) {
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

// The user-space instructions of a boot per byte: a child under callgrind
// boots from the first 8 MiB of the file, another from the first 16, each
// from its start to its end, and the difference is 8 MiB's worth.
figure boot_instructions(const char *path, std::vector<std::string> args, void (*end)(Process &)) {
    double total[2];
    for (size_t i = 0; i < 2; i++) {
        std::vector<std::string> a = args;
        a.push_back(boot_part_files[i]);
        auto p = start_as(how::instructions, path, a);
        try {
            receive_boot(*p, nullptr, boot_part_bytes * (i + 1));
            end(*p);
        } catch (const Failure &f) {
            return failed(*p, f);
        }
        total[i] = instructions_at_end(*p);
    }
    return {(total[1] - total[0]) / double(boot_part_bytes), ""};
}

// boot: the 64 MiB boot file, against a raw copy of it through the same kind
// of socket.  A child's processor time is that of its whole life until the
// last byte is taken, its start included (well under a millisecond).
void boot_scenario(const program &g) {
    row &r = add_row(&g, "boot", "MB/s", row::ratio_at_least, 0.25);
    row &cpu = add_row(&g, "boot cpu", "ns/B", row::none, 0, true);
    row &calls = add_row(&g, "boot calls", "/MB", row::none, 0, true);
    row &instructions = add_row(&g, "boot instructions", "/B", row::below, boot_instructions_per_byte, true);
    r.judged_by = {&instructions};
    instructions.note = "(the limit's + " + std::to_string(int(boot_instructions_per_byte)) + " a byte)";
    std::vector<double> server, limit, server_cpu, limit_cpu, ratios, cpu_ratios;
    const std::vector<std::string> boot_args = {"-:b", data_file}, copy_args = {"copy", data_file};
    for (int run = 0; run < runs; run++) {
        auto p = start(g.path, boot_args);
        try {
            server.push_back(receive_boot(*p));
            server_cpu.push_back(cpu_when_asleep(p->pid()) / transfer_bytes * 1e9);
            end_server(*p);
        } catch (const Failure &f) {
            r.server = cpu.server = calls.server = instructions.server = failed(*p, f);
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
    instructions.server = boot_instructions(g.path, {"-:b"}, end_server);
    if (!instructions.server.value) return;
    instructions.limit = boot_instructions(LIMIT_PATH, {"copy"}, end_limit);
    instructions.goal_value += *instructions.limit.value;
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

}  // namespace

}  // namespace bench

using namespace bench;

int main(int argc, char **argv) {
    std::set<std::string> wanted;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, atoi(argv[++i]));
        else wanted.insert(argv[i]);
    }
    auto want = [&](const char *s) { return wanted.empty() || wanted.count(s) > 0; };
    set_default_timeout(Millis(20000));
    std::string placement = pin_driver();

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
        for (size_t i = 0; i < 2; i++)
            write_file(dir->file(boot_part_files[i]), data.substr(0, boot_part_bytes * (i + 1)));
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
            if (want("names")) names_scenario(g), done("names");
        }
        if (want("ports")) ports_scenario();
    } catch (const Failure &f) {
        fprintf(stderr, "pryssor_bench: %s\n", f.what());
        return 2;
    }
    return print_table(placement) ? 0 : 1;
}
