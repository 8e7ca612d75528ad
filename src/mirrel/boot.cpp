// mirrel's boot: always a reset when a boot file is named, never a capture.
#include "mirrel/boot.h"
#include "host/process/breaks.h"
#include "host/process/std_lines.h"
#include "host/files/dos_read.h"
#include "host/link/link.h"
#include "shared/linkio.h"
#include "shared/messages.h"
#include "shared/quickio.h"

#include <cstdio>

static void announce_boot() {
    std_line(stdout, "Booting root pryssor ...\n");  // the line stays, seen while the boot goes on
}

static void report_boot_failure(int16_t result, const char *boot_file_name) {
    // Exactly mirrel's texts: the space before the first colon and none
    // before the others, unlike hoxter's, are theirs.
    static const coded_message failures[] = {
        {1, "Failed to open boot file :%s\n"},
        {2, "Failed to read from boot file:%s\n"},
        {3, "Failed to transmit boot file:%s\n"},
        {4, "Failed to close boot file:%s\n"},
    };
    if (result != 0) break_bound();  // the run ends: its lines cannot hold it
    write_coded_message(stderr, failures, result, boot_file_name);
    if (result == 3) link_say_boot_bound();
}

int16_t root_init(const char *boot_file_name, int16_t analyse_host) {
    if (boot_file_name[0] == '\0') return 0;
    announce_boot();
    if (analyse_host != 0) reset_analyse_root();
    else reset_root();
    return boot_root(boot_file_name) != 0 ? 9 : 0;
}

int16_t boot_root(const char *boot_file_name) {
    int16_t result = load_code(boot_file_name);
    report_boot_failure(result, boot_file_name);
    return result != 0 ? 99 : 0;
}

int16_t boot_file_check(const char *boot_file_name) {
    if (boot_file_name[0] == '\0' || dos_can_open_read(boot_file_name)) return 0;
    announce_boot();
    report_boot_failure(1, boot_file_name);
    return 9;
}
