// How fast a network program reads a host file through read_block in blocks
// of 512 bytes, beside the bare round trip of the same link.  A measurement to
// run by hand, not a test:  build/read_block_speed [MiB]  (64 by default).
#include "netside.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

using namespace netside;
using Clock = std::chrono::steady_clock;

static double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// User and system time the server has used so far, from /proc.
static double server_cpu_seconds(int pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const char *p = strrchr(stat.c_str(), ')');
    unsigned long utime = 0, stime = 0;
    // After the name: state, then fields 4 to 13, then utime and stime.
    sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

int main(int argc, char **argv) {
    const long mib = argc > 1 ? atol(argv[1]) : 64;
    const long blocks = mib * 1024 * 1024 / 512;
    TempDir dir("read-speed");
    std::string content(size_t(blocks) * 512, '\0');
    for (size_t i = 0; i < content.size(); i++) content[i] = char((i * 131 + i / 512) & 0xFF);
    write_file(dir.file("big"), content);

    Options o;
    o.cwd = dir.path();
    Process p(HOXTER_PATH, o);
    p.link.send_command(1, std::string("big"), 0, 0, 0, 512);
    if (p.link.recv_int32() != 0 || p.link.recv_int32() != 0) throw Failure("cannot open the file");

    // The bare round trip: a command that does nothing on the host.
    const std::string status_request = enc_int32(6) + enc_int32(21);
    char small[8];
    double cpu_start = server_cpu_seconds(p.pid());
    auto start = Clock::now();
    for (long i = 0; i < blocks; i++) {
        p.link.send(status_request);
        p.link.recv_into(small, sizeof small, "status reply");
    }
    double bare = seconds_since(start);
    double bare_cpu = server_cpu_seconds(p.pid()) - cpu_start;

    // The file, block after block, every byte compared.
    const std::string read_request = enc_int32(12) + enc_int32(0) + enc_int32(512);
    const std::string head = enc_tag(tag_record) + enc_word(512);
    const std::string tail = enc_int32(0);
    char reply[528];
    double cpu_before = server_cpu_seconds(p.pid());
    start = Clock::now();
    for (long i = 0; i < blocks; i++) {
        p.link.send(read_request);
        p.link.recv_into(reply, sizeof reply, "read_block reply");
        if (memcmp(reply, head.data(), 8) != 0 || memcmp(reply + 520, tail.data(), 8) != 0 ||
            memcmp(reply + 8, content.data() + i * 512, 512) != 0)
            throw Failure("block " + std::to_string(i) + " is not what the file holds");
    }
    double reading = seconds_since(start);
    double cpu = server_cpu_seconds(p.pid()) - cpu_before;
    p.link.send(read_request);
    if (p.link.recv_record().data.size() != 0 || p.link.recv_int32() != 1) throw Failure("no end of file");
    p.link.send_command(24);
    p.link.recv_int32();
    p.wait();

    double mb = double(content.size()) / 1e6;
    printf("file of %ld MiB in %ld blocks of 512 bytes\n", mib, blocks);
    printf("read_block:        %.2f s, %.1f MB/s, %.1f us per block; server busy %.2f s (%.0f%%)\n",
           reading, mb / reading, reading / blocks * 1e6, cpu, 100 * cpu / reading);
    printf("bare round trips:  %.2f s, %.1f us each; server busy %.2f s (stream_status of the command line)\n",
           bare, bare / blocks * 1e6, bare_cpu);
    printf("the server spends %.1f us per block more than per bare round trip\n",
           (cpu - bare_cpu) / blocks * 1e6);
    printf("read_block costs %.2f round trips; at one bare round trip per block the link would carry %.1f MB/s\n",
           reading / bare, mb / bare);
    return 0;
}
