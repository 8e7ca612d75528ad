#include "hoxter/version.h"
#include "hoxter/commands.h"
#include "host/breaks.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

static void on_break(int) { sys_break(); }

void host_begin() {
    // A killed or hung-up server must still close its files and remove its
    // temporary files, so those signals take the break path too.
    static const int break_signals[] = {SIGINT, SIGTERM, SIGHUP};
    break_install(on_break, break_signals, 3);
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

// ---- The PC's memory, registers, interrupts and ports ----
