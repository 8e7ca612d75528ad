#include "hoxter/version.h"
#include "hoxter/commands.h"
#include "hoxter/process.h"
#include "shared/dta.h"
#include "host/breaks.h"
#include "host/dos_rename.h"
#include "host/dos_search.h"
#include "host/keyboard.h"
#include "host/shell.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

static void on_break(int) { sys_break(); }

void host_begin() {
    // A killed or hung-up server must still close its files and remove its
    // temporary files, so those signals take the break path too.
    static const int break_signals[] = {SIGINT, SIGTERM, SIGHUP};
    break_install(on_break, break_signals, 3);
    setDTA();
}

void host_end(int16_t status) {
    filer_close();
    exit(status);
}

void sys_break() {
    fputs("Server terminated: aborted by user\n", stderr);
    host_end(42);
}

void sys_error() {
    fputs("Server terminated: error in pryssor system\n", stderr);
    host_end(42);
}

// ---- Keyboard, clock, rename, commands, environment, file time ----

int16_t read_key_call(int16_t *chr, int16_t wait) {
    *chr = 0;
    if (wait == 0 && !key_ready()) return 99;
    int key = key_read();
    if (key < 0) return 99;  // the console's input has ended: no key can come
    *chr = (int16_t)key;
    return 0;
}

int16_t read_time_call(int32_t *seconds) {
    *seconds = (int32_t)(uint32_t)time(nullptr);
    return 0;
}

// Network programs send the new name first and the file's present name
// second, so the second record names the file to be renamed.
int16_t rename_file_call(char *old_name, int16_t old_length, char *new_name, int16_t new_length) {
    if (old_length < 0 || old_length > stream_name_chars) return 2;
    if (new_length < 0 || new_length > stream_name_chars) return 2;
    old_name[old_length] = '\0';
    new_name[new_length] = '\0';
    if (dos_rename(new_name, old_name) != 0) return 99;
    return 0;
}

int16_t run_command_call(char *text, int16_t length) {
    if (length < 0 || length > block_limit) return 6;
    text[length] = '\0';
    fflush(nullptr);  // the command's output must follow the server's, not overtake it
    if (shell_run(text) != 0) return 99;
    return 0;
}

int16_t read_environment_call(char *name, int16_t name_length, char *value,
                              int16_t *value_length) {
    *value_length = 0;
    if (name_length < 0 || name_length > block_limit) return 6;
    name[name_length] = '\0';
    // getenv would read "A=B" as the variable A whose value begins "B=".
    if (name[0] == '\0' || strchr(name, '=') != nullptr) return 99;
    const char *found = getenv(name);
    if (found == nullptr) return 99;
    size_t n = strlen(found);
    if (n > (size_t)block_limit) n = block_limit;
    memcpy(value, found, n);
    *value_length = (int16_t)n;
    return 0;
}

int16_t kolm_stat_call(const char *filename, uint16_t *tim, uint16_t *dat) {
    *tim = 0;
    *dat = 0;
    setDTA();
    // 0x3F: read-only, hidden, system, volume and archive entries and directories
    if (!dos_find_first(filename, 0x3F)) return 99;
    *tim = DTA.entry.Time;
    *dat = DTA.entry.Date;
    return 0;
}

// ---- The PC's memory, registers, interrupts and ports ----
