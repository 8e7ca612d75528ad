// A trace of 100 MB made into a script and played again: pryssor-net reads
// it a command at a time, in the same memory whatever its size, its peak
// resident size (VmHWM) read from /proc while it runs.
#include "netside.h"

#include <gtest/gtest.h>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace netside;

namespace {

const off_t trace_bytes = 100 * 1000 * 1000;
const long peak_bound_kib = 50 * 1024;
const int block = 1024;  // mirrel's: the fewest commands for the size

off_t size_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// A run of mirrel traced with whole records: blocks written to the null
// device (by its DOS name, which a confined replay reaches too)
// until the trace holds `trace_bytes`.  Gives the number of blocks.
size_t record_big_trace(const TempDir &dir, const std::string &trace) {
    Options o;
    o.cwd = dir.path();
    o.env = {{"PRYSSOR_TRACE", trace}, {"PRYSSOR_TRACE_WHOLE", "1"}};
    Process p(MIRREL_PATH, o);
    p.link.send_command(1, "NUL", 0, 1, 1, 0);
    int32_t id = p.link.recv_int32("stream id");
    EXPECT_EQ(p.link.recv_int32("open result"), 0);
    std::string data(block, '\0');
    for (int i = 0; i < block; i++) data[i] = (char)(i * 37 + 11);
    std::string batch;
    for (int i = 0; i < 64; i++) batch += enc_int32(13) + enc_int32(id) + enc_record(data);
    size_t blocks = 0;
    while (size_of(trace) < trace_bytes) {
        p.link.send(batch);
        for (int i = 0; i < 64; i++) {
            EXPECT_EQ(p.link.recv_int32("written"), block);
            EXPECT_EQ(p.link.recv_int32("result"), 0);
        }
        blocks += 64;
    }
    p.link.send_command(24);
    EXPECT_EQ(p.link.recv_int32("the reply to 24"), 0);
    EXPECT_EQ(p.wait().code, 0);
    return blocks;
}

long peak_kib(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

struct tool_run {
    int status = -1;
    long peak_kib = 0;   // its VmHWM in /proc, read after every piece of its output
    size_t lines = 0;    // of its output that begin with `counted`
    std::string last_lines;
};

// pryssor-net with `args`, its output read as it comes: the lines that
// begin with `counted` are counted, and its peak is read after each piece.
tool_run run_tool(const TempDir &dir, const std::vector<std::string> &args, const std::string &counted) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw Failure("cannot make a pipe");
    pid_t pid = fork();
    if (pid == 0) {
        // Under the address sanitizer, freed memory is not held back for its
        // checks, which would hold most of what the tool ever read.
        std::string asan = std::string(getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "") + ":quarantine_size_mb=0";
        setenv("ASAN_OPTIONS", asan.c_str(), 1);
        dup2(out[1], 1);
        dup2(out[1], 2);
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        std::vector<char *> argv = {(char *)PRYSSOR_NET_PATH};
        for (const std::string &a : args) argv.push_back((char *)a.c_str());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    tool_run r;
    std::string partial;
    char chunk[1 << 16];
    for (;;) {
        pollfd w = {out[0], POLLIN, 0};
        if (poll(&w, 1, 120000) != 1) break;  // a safety net: it has written nothing for two minutes
        ssize_t n = read(out[0], chunk, sizeof chunk);
        r.peak_kib = std::max(r.peak_kib, peak_kib(pid));
        if (n <= 0) break;
        partial.append(chunk, (size_t)n);
        size_t start = 0;
        for (size_t nl; (nl = partial.find('\n', start)) != std::string::npos; start = nl + 1)
            if (partial.compare(start, counted.size(), counted) == 0) r.lines++;
        partial.erase(0, start);
        r.last_lines.append(chunk, (size_t)n);
        if (r.last_lines.size() > 4096) r.last_lines.erase(0, r.last_lines.size() - 4096);
    }
    close(out[0]);
    if (waitpid(pid, &r.status, 0) != pid) kill(pid, SIGKILL);
    return r;
}

}  // namespace

TEST(BigTrace, ReadInTheSameMemoryWhateverItsSize) {
    TempDir dir;
    std::string trace = dir.file("trace");
    size_t blocks = record_big_trace(dir, trace);
    ASSERT_GE(size_of(trace), trace_bytes);

    tool_run script = run_tool(dir, {"--script-from", trace}, "write_block ");
    EXPECT_TRUE(WIFEXITED(script.status) && WEXITSTATUS(script.status) == 0) << script.last_lines;
    EXPECT_EQ(script.lines, blocks) << "every command of the trace in the script";
    EXPECT_LT(script.peak_kib, peak_bound_kib) << "--script-from";

    fprintf(stderr, "a trace of %lld bytes, %zu blocks: --script-from peak %ld KiB\n", (long long)size_of(trace),
            blocks, script.peak_kib);
    tool_run replay = run_tool(dir, {"--timeout", "60", "--replay", trace}, "replay: the same as the trace: ");
    EXPECT_TRUE(WIFEXITED(replay.status) && WEXITSTATUS(replay.status) == 0) << replay.last_lines;
    EXPECT_EQ(replay.lines, 1u) << replay.last_lines;
    EXPECT_LT(replay.peak_kib, peak_bound_kib) << "--replay";
    fprintf(stderr, "--replay peak %ld KiB\n", replay.peak_kib);
}

// A line of 100 MB, which no server writes: refused as it is read, in the
// same memory.  No server starts, so the peak the tool's end reports
// (wait4) is the tool's alone.
TEST(BigTrace, ALineLongerThanAnyIsRefusedInTheSameMemory) {
    TempDir dir;
    std::string trace = dir.file("trace");
    {
        std::ofstream f(trace, std::ios::binary);
        f << "+0.000001 run of hoxter, pid 1, at 2027-01-01 00:00:00.000 +0000, link fd:3, whole records, "
             "command line: hoxter\n+0.000002 ";
        std::string chunk(1 << 20, 'a');
        for (off_t n = 0; n < trace_bytes; n += chunk.size()) f << chunk;
        f << "\n";
    }
    for (const char *mode : {"--script-from", "--replay"}) {
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
            int err = open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            dup2(null, 1);
            dup2(err, 2);
            std::string asan = std::string(getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "") + ":quarantine_size_mb=0";
            setenv("ASAN_OPTIONS", asan.c_str(), 1);
            execl(PRYSSOR_NET_PATH, PRYSSOR_NET_PATH, mode, trace.c_str(), (char *)nullptr);
            _exit(127);
        }
        int status = 0;
        rusage use{};
        ASSERT_EQ(wait4(pid, &status, 0, &use), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << mode << ": status " << status;
        EXPECT_LT(use.ru_maxrss, peak_bound_kib) << mode;
        std::string said = "pryssor-net: " + trace + ": line 2: longer than any line of a trace (more than 1048576 bytes)";
        EXPECT_EQ(read_file(dir.file("err")), said + (strcmp(mode, "--replay") == 0 ? "; cannot replay\n" : "\n"))
            << mode;
    }
}
