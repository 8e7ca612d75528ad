// Stand-ins for the fuzz build.  See fuzz_host.h.
#include "host/standins/fuzz_host.h"
#include "host/process/host_seams.h"
#include "host/pc/keyboard.h"
#include "host/link/link.h"
#include "host/pc/shell.h"
#include "host/process/trace_file.h"

#include <climits>
#include <cstdio>

static char confinement[PATH_MAX] = "/nonexistent";

void fuzz_confine_to(const char *dir) { snprintf(confinement, sizeof confinement, "%s", dir); }

// The trace's last line is written here too, so that the fuzzed ways out
// run through it, and the next input starts a line of its own.
void host_exit(int status) {
    if (trace_exit_hook != nullptr) trace_exit_hook(status);
    throw host_exited{status};
}

// Every name becomes one plain entry of the directory: slashes turn into
// underscores, so no path climbs out or reaches a device, and a prefix keeps
// "", "." and ".." from naming a directory.  Two buffers in turn, as a
// rename needs two names at once.
const char *host_name(const char *name) {
    static char mapped[2][PATH_MAX];
    static int turn = 0;
    char *out = mapped[turn];
    turn ^= 1;
    size_t at = (size_t)snprintf(out, PATH_MAX, "%s/n_", confinement);
    for (; *name != '\0' && at < PATH_MAX - 1; name++) out[at++] = *name == '/' ? '_' : *name;
    out[at] = '\0';
    return out;
}

// The command interpreter runs nothing and has always run.
int shell_run(const char *) { return 0; }

// A console that has ended: no key is ever typed.
bool key_ready() { return false; }
int key_read() { return -1; }
int key_queued(int) { return -1; }
void key_flush() {}
void terminal_keyboard_mode() {}
void terminal_user_mode() {}
void terminal_line_mode() {}
int typed_ahead_line(char *, int, bool *complete, bool *ended) {
    *complete = *ended = false;
    return 0;
}

// The memory-fed bus holds nothing back, and the fuzz build's files never block.
void link_wait_host(int, short) {}
void link_send_held() {}
void link_pause(int) {}

// The ports commands reach the memory-fed bus, whatever the port.
bool link_port_allowed(uint16_t) { return true; }
