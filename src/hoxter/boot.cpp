// hoxter's root_init: the reset chosen by the command line, the memory capture
// of an analyse reset, and the boot.
#include "hoxter/boot.h"
#include "host/process/breaks.h"
#include "host/process/std_lines.h"
#include "host/files/dos_read.h"
#include "host/link/link.h"
#include "host/process/stderr_line.h"
#include "shared/linkio.h"
#include "shared/messages.h"
#include "shared/quickio.h"
#include "shared/trace.h"

#include <cstdio>

// Resets the root processor as the options ask, captures its memory after an analyse reset, and
// sends it the boot file. root_init picks one of four paths and records it as 0 to 3 through its
// version_state pointer. With a boot file, the path ends in boot_root, which reports a load_code
// failure and reduces it to 9.
int32_t version_state = 1;
char core_memory[core_size];

static const char blank_progress[] = "\r                           \r";

int16_t root_init(const char *boot_file_name, int16_t analyse_host, int16_t reset_host,
                  int32_t *version_state, char *core_memory) {
    init_root();
    if (boot_file_name == nullptr) {
        *version_state = 0;
        return 0;
    }
    // Tested before analyse_host, so no reset wins when both are asked for: the state is 2 and
    // nothing is captured.
    if (reset_host == 0) {
        *version_state = 2;
    } else if (analyse_host != 0) {
        reset_analyse_root();
        *version_state = 3;
        std_line(stderr, "Peeking root pryssor ...");
        stderr_line_begun();
        // The capture has to come before boot_root, which sends new code to the processor.
        peek_base_memory(core_size, core_memory);
        if (trace_on) trace_capture(core_size, core_memory);
        std_line(stderr, blank_progress);
        stderr_line_ended();
    } else {
        reset_root();
        *version_state = 1;
    }
    std_line(stderr, "Booting root pryssor ...");
    stderr_line_begun();
    int16_t result = boot_root(boot_file_name);
    std_line(stderr, blank_progress);
    stderr_line_ended();
    return result;
}

static void report_boot_failure(int16_t result, const char *boot_file_name) {
    static const coded_message failures[] = {
        {1, "\nFailed to open boot file : %s\n"},
        {2, "\nFailed to read from boot file : %s\n"},
        {3, "\nFailed to transmit boot file : %s\n"},
        {4, "\nFailed to close boot file : %s\n"},
    };
    if (result != 0) break_bound();  // the run ends: its lines cannot hold it
    if (result != 0) stderr_line_ended();  // each message begins with its own line end
    write_coded_message(stderr, failures, result, boot_file_name);
    if (result == 3) link_say_boot_bound();
}

int16_t boot_root(const char *boot_file_name) {
    int16_t result = load_code(boot_file_name);
    report_boot_failure(result, boot_file_name);
    // Whichever step failed, callers see only 9, the code terminate_message words as a failed
    // boot.
    return result != 0 ? 9 : 0;
}

int16_t boot_file_check(const char *boot_file_name) {
    if (boot_file_name == nullptr || dos_can_open_read(boot_file_name)) return 0;
    std_line(stderr, "Booting root pryssor ...");
    report_boot_failure(1, boot_file_name);
    std_line(stderr, blank_progress);
    return 9;
}

void peek_base_memory(int16_t size, char *copy) {
    for (int i = 0; i < size; i += 4) {
        uint32_t word = (uint32_t)peek_word((int16_t)i);
        // Low byte first: the word 0x11223344 is stored as 44 33 22 11. Words are stored whole, so
        // size must be a multiple of 4.
        for (int k = 0; k < 4; k++) copy[i + k] = (char)(word >> (8 * k));
    }
}
