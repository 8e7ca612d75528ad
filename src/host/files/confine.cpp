// Running a network program that is not trusted.  See confine.h.
#include "host/files/confine.h"
#include "host/link/adapter_registers.h"
#include "host/process/breaks.h"
#include "host/files/host_files.h"
#include "host/process/host_seams.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

static const char *root = nullptr;
static const char *shared_names = "";  // PRYSSOR_ENV while confined

[[noreturn]] static void refuse(const char *value, const char *why) {
    break_bound();
    fprintf(stderr, "%s: PRYSSOR_ROOT=%s: %s\n", program_invocation_short_name, value, why);
    host_exit(1);
}

void confine_start() {
    const char *dir = getenv("PRYSSOR_ROOT");
    if (dir == nullptr) return;
    char why[256];
    int fd = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        snprintf(why, sizeof why, "not an existing directory (%s)", strerror(errno));
        refuse(dir, why);
    }
    if (!host_files_can_confine(fd)) {
        snprintf(why, sizeof why, "this kernel cannot keep names beneath a directory "
                 "(openat2 with RESOLVE_BENEATH, Linux 5.6 or later): %s", strerror(errno));
        refuse(dir, why);
    }
    host_files_confine(fd);
    root = dir;
    const char *names = getenv("PRYSSOR_ENV");
    if (names != nullptr) shared_names = names;
}

const char *confined_root() { return root; }

const char *confined_environment() { return shared_names; }

// An exact match of one of the comma-separated names.
bool environment_allowed(const char *name) {
    if (root == nullptr) return true;
    size_t n = strlen(name);
    for (const char *p = shared_names; *p != '\0';) {
        const char *end = strchrnul(p, ',');
        if ((size_t)(end - p) == n && n > 0 && strncmp(p, name, n) == 0) return true;
        p = *end == ',' ? end + 1 : end;
    }
    return false;
}

// The adapter's own registers: data in and out, the two status registers,
// reset and error, analyse.  Every other port of the PC is the host's.
bool adapter_port_allowed(uint16_t base, uint16_t port) {
    if (root == nullptr) return true;
    uint16_t offset = (uint16_t)(port - base);
    return offset <= link_out_status_offset || offset == link_reset_offset || offset == link_analyse_offset;
}
