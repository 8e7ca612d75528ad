// hoxter, the full host file server: its main module, with main, the command
// line (parse_command, read_number) and the termination messages.
#include "hoxter/hoxter.h"
#include "hoxter/boot.h"
#include "hoxter/process.h"
#include "hoxter/version.h"
#include "shared/filer.h"
#include "shared/host_calls.h"
#include "shared/host_start.h"
#include "shared/messages.h"
#include "shared/server_options.h"
#include "shared/linkio.h"
#include "host/process/breaks.h"
#include "host/files/confine.h"
#include "host/process/host_seams.h"
#include "host/link/link.h"
#include "host/process/std_descriptors.h"
#include "host/process/std_lines.h"
#include "host/process/trace_file.h"
#include "shared/trace.h"

#include <cctype>
#include <cstdio>
#include <cstring>

// Turns the command line into settings and network text, then takes the server from start-up to
// its exit status. main runs the stages in order and terminate_code links them: once it is not 0,
// the later stages up to server_main are skipped. The closing message and host_end still follow,
// so a bad command line and a failed boot leave by the same way as a finished run. parse_command
// leaves its results in the globals here, in link_base and test_error_flag, and in the caller's
// boot file pointer.
int16_t reset_host = 1;
int16_t analyse_host = 0;
int32_t option_flag = 0;
int32_t board_size_flag = 0;
char tcom[tcom_size];
int16_t tcominptr = 0;
int16_t tcomoutptr = 0;
int16_t terminate_code = 0;
int16_t pryssor_result = 0;

static const char version_line[] = "Hoxter (IBM) V1.5.2 (19th May 1988)\n";
static const char copyright_line[] = "Copyright (c) the Hoxter authors; free to use and share\n";
[[maybe_unused]] static const char usage[] =  // a build without main has no use for it
    "usage: hoxter [-:b bootfile] [-:n] [-:x] [-:e] [-:l base] [-:o n] [-:s n] [-:i] [text...]\n"
    "  -:b FILE, -:c FILE  boot the root processor from FILE, after a reset\n"
    "  -:n                 boot without resetting the root processor\n"
    "  -:x                 reset in analyse mode and capture 16 Kbytes of its memory first\n"
    "  -:e                 watch the network's error line: raised, it ends the server\n"
    "  -:l N               base I/O address of the adapter (default #150)\n"
    "  -:o N, -:s N        numbers handed to the network (command 34)\n"
    "  -:a N, -:d, -:#     accepted and ignored\n"
    "  -:i                 print the version and copyright lines\n"
    "Options may start with / too.  Every other argument is the network's command-line\n"
    "text, 512 characters at most with a space after each argument.  The link is\n"
    "PRYSSOR_LINK (unset: the PC's own ports); man hoxter tells the rest.\n";

// Numbers of the command line: "#" and a hexadecimal number, or a decimal
// number with an optional sign.  Leading blanks are skipped and conversion
// stops at the first character that cannot belong to the number.  Values
// beyond 32 bits wrap modulo 2^32, as a 32-bit conversion would.
int32_t read_number(const char *text) {
    unsigned base = 10;
    const char *p = text;
    // The # counts only as the very first character. Blanks may follow it, but with a blank before
    // it the text is read as decimal and stops at the #, giving 0.
    if (*p == '#') {
        base = 16;
        p++;
    }
    while (isspace((unsigned char)*p)) p++;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // A 0x after the # is skipped only when a hexadecimal digit follows. Otherwise the 0 is the
    // whole number and conversion stops at the x.
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && isxdigit((unsigned char)p[2]))
        p += 2;
    // Unsigned, so that overflow wraps instead of being undefined: 4294967295 comes back as -1.
    uint32_t value = 0;
    for (;; p++) {
        unsigned digit;
        if (*p >= '0' && *p <= '9') digit = *p - '0';
        else if (base == 16 && *p >= 'a' && *p <= 'f') digit = *p - 'a' + 10;
        else if (base == 16 && *p >= 'A' && *p <= 'F') digit = *p - 'A' + 10;
        else break;
        // "#150" goes through 1, 21 and 336.
        value = value * base + digit;
    }
    if (negative) value = 0u - value;
    return (int32_t)value;
}

// Returns 0, or 16 at the first argument that cannot be used; options before it have already taken
// effect. The boot file pointer is left alone when no option names a file, and otherwise points
// into argv, so nothing is copied. A repeated option with a value keeps the last one.
int16_t parse_command(int argc, char **argv, char **boot_file_name) {
    for (int i = 1; i < argc; i++) {
        const option_entry *o = find_option(hoxter_options, argv[i]);
        if (o == nullptr) {
            // Asked before add_to_tcom, so an argument that does not fit is refused whole and
            // never added in part.
            if (!tcom_takes(argv[i])) {
                break_bound();  // a way out before serving: its lines cannot hold it
                fputs("Command line too long\n", stderr);
                return 16;
            }
            add_to_tcom(argv[i]);
            continue;
        }
        const char *param = nullptr;
        // An option takes a parameter exactly when its table entry has a text for a missing one.
        if (o->missing != nullptr) {
            if (i + 1 >= argc) {
                break_bound();
                fputs(o->missing, stderr);
                return 16;
            }
            // The next argument is taken whatever it looks like, so "-:b -:n" names a boot file
            // "-:n" and does not turn the reset off.
            param = argv[++i];
        }
        switch (o->letter) {
        case 'b':
        // The index has already moved on to the parameter, so this is the file name. It relies on
        // both table entries having a missing text.
        case 'c': *boot_file_name = argv[i]; break;
        case 'l': link_base = read_number(param); break;
        case 'o': option_flag = read_number(param); break;
        case 's': board_size_flag = read_number(param); break;
        // The number is dropped, but taking it as a parameter keeps it out of the network's text.
        case 'a': read_number(param); break;
        case 'e': test_error_flag = 1; break;
        case 'n': reset_host = 0; break;
        case 'x': analyse_host = 1; break;
        case 'i':
            std_line(stderr, version_line);
            std_line(stderr, copyright_line);
            break;
        default: break;  // -:d and -:# only stay out of the text
        }
    }
    return 0;
}

static const coded_message termination_messages[] = {
    {9, "Server terminated: cannot boot root pryssor\n"},
    {15, "Server terminated: illegal filer command received\n"},
    {16, "Server terminated: bad command line\n"},
    {17, "Server terminated: bad protocol when expecting record\n"},
    {18, "Server terminated: bad protocol when expecting INT32\n"},
};

void terminate_message(int16_t t_code) {
    if (trace_on) trace_ending(t_code);
    write_coded_message(stderr, termination_messages, t_code);
    items_say_received();  // what came, after a protocol error
}

#ifndef PRYSSOR_NO_MAIN
int main(int argc, char **argv, char **envp) {
    (void)envp;
    char *boot_file_name = nullptr;
    host_start(argc, argv, usage, version_line, host_begin);
    terminate_code = parse_command(argc, argv, &boot_file_name);
    if (test_error_flag != 0) link_watch_error(sys_error);
    // A link that listens has its boot file checked before link_open; a failure here skips the
    // opening altogether.
    if (terminate_code == 0 && link_listens()) terminate_code = boot_file_check(boot_file_name);
    if (terminate_code == 0) {
        // Set before the link is opened and the processor booted, so the handler is in place for
        // the first item.
        items_on_wrong_tag(wrong_tag);
        link_open(link_port_base(link_base), sys_error);
        terminate_code = root_init(boot_file_name, analyse_host, reset_host, &version_state,
                                   core_memory);
    }
    if (terminate_code == 0) {
        filer_init();
        server_main();
    }
    terminate_message(terminate_code);
    host_end(exit_status(terminate_code, pryssor_result, pryssor_result_set));
}
#endif
