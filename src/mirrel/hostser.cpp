// mirrel, the variant host file server: its main module, with main, its
// command line, the break handler, host_begin and finish_execution, the one
// exit of every way out.
#include "mirrel/hostser.h"
#include "mirrel/boot.h"
#include "mirrel/commands.h"
#include "mirrel/io_link.h"
#include "host/process/breaks.h"
#include "host/files/confine.h"
#include "host/process/host_seams.h"
#include "host/pc/keyboard.h"
#include "host/link/link.h"
#include "host/process/std_descriptors.h"
#include "host/process/std_lines.h"
#include "host/process/trace_file.h"
#include "shared/dta.h"
#include "shared/filer.h"
#include "shared/host_calls.h"
#include "shared/host_start.h"
#include "shared/messages.h"
#include "shared/server_options.h"
#include "shared/trace.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Handed to exit_status when the run ends; the way out must set it before finish_execution, which
// does not return.
int16_t pryssor_result = 0;
// The text from tcomoutptr up to tcominptr is still to be read by tcomread. Both positions only
// grow, with tcomoutptr <= tcominptr <= tcom_size, and the text has no terminator.
char tcom[tcom_size];
int16_t tcominptr = 0;
int16_t tcomoutptr = 0;

static const char version[26] = "Mirrel V0.0 (April 1994)\n";
static const char copyright[22] = "(c) the Mirrel team\n";
[[maybe_unused]] static const char usage[] =  // a build without main has no use for it
    "usage: mirrel [-:b bootfile] [-:x] [-:e] [-:l base] [-:i] [text...]\n"
    "  -:b FILE  reset the root processor and boot it from FILE\n"
    "  -:x       make that reset the analyse reset\n"
    "  -:e       watch the network's error line: raised, it ends the server\n"
    "  -:l N     stored and not used: the adapter sits at #150\n"
    "  -:i       print the version and copyright lines\n"
    "Options may start with / too.  Every other argument is the network's command-line\n"
    "text, 128 characters at most with a space after each argument.  The link is\n"
    "PRYSSOR_LINK (unset: the PC's own ports); man mirrel tells the rest.\n";

// Digits of base 10, or of base 16 after "#"; the value wraps in 16 bits.
int16_t read_number(const char *text) {
    unsigned base = 10;
    if (*text == '#') {
        base = 16;
        text++;
    }
    // Stays 0 when there is no digit at all. The first character that is no digit ends the number
    // without an error, so "12x" gives 12.
    uint16_t value = 0;
    for (;; text++) {
        unsigned digit;
        if (*text >= '0' && *text <= '9') digit = *text - '0';
        else if (base == 16 && *text >= 'a' && *text <= 'f') digit = *text - 'a' + 10;
        else if (base == 16 && *text >= 'A' && *text <= 'F') digit = *text - 'A' + 10;
        else break;
        // "#150" goes 1, then 1 * 16 + 5 = 21, then 21 * 16 + 0 = 336. Decimal "65537" wraps to 1.
        value = (uint16_t)(value * base + digit);
    }
    // "40000" comes back as -25536; the cast to uint16_t for link_base makes it 40000 again.
    return (int16_t)value;
}

// The parameter of -:b or -:l: the next argument, whatever it looks like.
static const char *parameter(int argc, char **argv, int *i, const char *missing) {
    if (*i + 1 >= argc) {
        break_bound();  // a way out before serving: its lines cannot hold it
        fputs(missing, stdout);
        return nullptr;
    }
    // Moves the caller's index as well, so the loop in parse_command does not meet the parameter
    // again as an argument of its own.
    return argv[++*i];
}

int16_t parse_command(int argc, char **argv, char *boot_file_name, int16_t *analyse_host) {
    for (int i = 1; i < argc; i++) {
        const option_entry *o = find_option(mirrel_options, argv[i]);
        const char *p = nullptr;
        if (o != nullptr && o->missing != nullptr && (p = parameter(argc, argv, &i, o->missing)) == nullptr)
            return 16;
        switch (o != nullptr ? o->letter : '\0') {
        case 'b':
            if (strlen(p) >= (size_t)boot_name_size) {  // never cut a name short silently
                break_bound();
                printf("Boot file name too long: %s\n", p);
                return 16;
            }
            strcpy(boot_file_name, p);
            break;
        case 'l':
            link_base = (uint16_t)read_number(p);
            break;
        case 'e': test_error_flag = 1; break;
        case 'x': *analyse_host = 1; break;
        case 'i':
            std_line(stdout, version);
            std_line(stdout, copyright);
            break;
        default:
            if (!tcom_takes(argv[i])) {
                break_bound();
                fputs("Command line too long\n", stdout);
                return 16;
            }
            add_to_tcom(argv[i]);
        }
    }
    return 0;
}

// Code 0, which the terminate command returns, has no entry here.
static const coded_message termination_messages[] = {
    {3, "Server aborted by user\n"},
    {8, "Server terminated: error in pryssor system\n"},
    {9, "Server terminated: cannot boot root pryssor\n"},
    {15, "Server terminated: illegal filer command received\n"},
    {16, "Server terminated: bad command line\n"},
    {17, "Server terminated: bad protocol when expecting record\n"},
    {18, "Server terminated: bad protocol when expecting INT32\n"},
};

void terminate_message(int16_t code) {
    if (trace_on) trace_ending(code);
    write_coded_message(stderr, termination_messages, code);
    items_say_received();  // what came, after a protocol error
}

void finish_execution(int16_t code) {
    terminate_message(code);
    host_exit(exit_status(code, pryssor_result, pryssor_result_set));
}

// Code 3 chooses the message, while 42 in pryssor_result goes to exit_status. The files are closed
// before finish_execution because nothing after it runs.
void usr_brk_handler(int sig) {
    break_leaving();
    // "Interrup" exactly: mirrel's own text, typo and all.
    fprintf(stderr, "Server terminated: Interrup received %d\n", sig);
    fflush(stderr);
    filer_close();
    pryssor_result = 42;
    finish_execution(3);
}

void host_begin() {
    setDTA();
    // A quit or hung-up server must still close its files, so those signals
    // take the break path too.
    break_install(usr_brk_handler, break_signals, break_signal_count);
    break_install_realtime();
    // After the break handler, so that every way out finds the mode to put back.
    terminal_keyboard_mode();
}

#ifndef PRYSSOR_NO_MAIN
int main(int argc, char **argv) {
    char boot_file_name[boot_name_size] = "";
    int16_t analyse_host = 0;
    host_start(argc, argv, usage, version, host_begin);
    int16_t terminate_code = parse_command(argc, argv, boot_file_name, &analyse_host);
    if (test_error_flag != 0) link_watch_error(sys_error);
    // A listening link waits for its network to connect, so a boot file that cannot be opened is
    // reported now and not after that wait.
    if (terminate_code == 0 && link_listens()) terminate_code = boot_file_check(boot_file_name);
    if (terminate_code == 0) {
        // Must come before the first command is read, so that a wrong tag in any of them shows the
        // last command.
        items_on_wrong_tag(wrong_tag);
        link_open(0x150, sys_error);  // mirrel's adapter sits at the fixed ports
        // Without a boot file this gives 0 at once, with no reset, and serving starts directly.
        terminate_code = root_init(boot_file_name, analyse_host);
    }
    if (terminate_code == 0) {
        filer_init();
        // The body is empty because read_link serves a whole command; its first value other than
        // -1 becomes the termination code.
        while ((terminate_code = read_link()) == -1) {
        }
    }
    // Also reached after a refused command line or a failed boot, when filer_init has not run.
    filer_close();
    finish_execution(terminate_code);
}
#endif
