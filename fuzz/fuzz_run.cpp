// What both fuzz targets share: the input as the link's bytes on a port bus
// fed from memory, and a directory of their own for the network's files.
#include "fuzz_run.h"
#include "host/link/link.h"
#include "host/link/port_bus.h"
#include "host/standins/fuzz_host.h"
#include "shared/linkio.h"
#include "shared/trace.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

static const uint8_t *next_in, *end_in;
static void (*link_closed)();

// What the run has fed to the server, told at exit.
static const char *program_name = "fuzz";
static unsigned long long inputs_fed, bytes_fed;
static int summary_fd = -1;  // the standard error stream as it was at start-up

// The input reaches the server through the adapter's window, as on the
// simulated adapter, in pieces whose sizes take turns, and the send buffer
// holds a few bytes only: the loops over many bytes meet the window's edges
// at every position.
static const uint32_t piece_sizes[] = {1, 2, 5, 61, 1024};
static unsigned piece_turn;
static const uint32_t send_room = 61;

static bool next_piece() {
    if (next_in == end_in) return false;
    uint32_t n = piece_sizes[piece_turn++ % (sizeof piece_sizes / sizeof piece_sizes[0])];
    if (n > (size_t)(end_in - next_in)) n = (uint32_t)(end_in - next_in);
    memcpy(bus_rx, next_in, n);
    next_in += n;
    bus.rx_next = 0;
    bus.rx_end = n;
    return true;
}

static uint8_t memory_in(uint16_t port) {
    if (port == link_in_status || port == link_read) {
        if (bus.rx_next == bus.rx_end && !next_piece()) {
            if (port == link_read) return 0;
            link_closed();  // does not return
            return 0;
        }
        return port == link_read ? bus_rx[bus.rx_next++] : 1;
    }
    if (port == link_out_status) {
        bus.tx_next = 0;  // the network took what was sent
        return 1;
    }
    return 0xFF;  // the error line is never raised; no other port answers
}

static void memory_out(uint16_t port, uint8_t) {
    if (port == link_write) bus.tx_next = 0;
}

void feed_link(const uint8_t *data, size_t size, void (*closed)()) {
    inputs_fed++;
    bytes_fed += size;
    next_in = data;
    end_in = data + size;
    link_closed = closed;
    link_on_lost(closed);  // where link_open would have given it
    piece_turn = 0;
    bus_use(memory_in, memory_out);
    bus.window_base = link_read;
    bus.tx_end = send_room;
}

static char sandbox[PATH_MAX];

static void empty_sandbox() {
    DIR *d = opendir(sandbox);
    if (d == nullptr) return;
    char path[PATH_MAX + 256];
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;  // "." and ".."; mapped names begin "n_"
        snprintf(path, sizeof path, "%s/%s", sandbox, e->d_name);
        unlink(path);
    }
    closedir(d);
}

static void at_exit() {
    empty_sandbox();
    rmdir(sandbox);
    if (summary_fd >= 0)
        dprintf(summary_fd, "%s: %llu inputs, %llu bytes fed to the link\n", program_name,
                inputs_fed, bytes_fed);
}

void enter_sandbox(const char *program) {
    program_name = program;
    summary_fd = dup(STDERR_FILENO);
    const char *tmp = getenv("TMPDIR");
    snprintf(sandbox, sizeof sandbox, "%s/%s-fuzz-XXXXXX", tmp && *tmp ? tmp : "/tmp", program);
    if (mkdtemp(sandbox) == nullptr) {
        perror("fuzz: cannot make its directory");
        abort();
    }
    fuzz_confine_to(sandbox);
    atexit(at_exit);
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    if (null > STDERR_FILENO) close(null);
    trace_start(open("/dev/null", O_WRONLY | O_CLOEXEC), 0, nullptr);
}

void run_input(const uint8_t *data, size_t size, void (*reset)(), void (*closed)(),
               void (*serve)()) {
    empty_sandbox();
    clearerr(stdin);
    clearerr(stdout);
    clearerr(stderr);
    reset();
    feed_link(data, size, closed);
    try {
        serve();
    } catch (const host_exited &) {
    }
}
