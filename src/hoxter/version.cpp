// hoxter's host layer above src/host: the break signals and the link error
// (sys_break, sys_error), host_begin and host_end, and the host sides of the
// host services that are hoxter's own (rename, environment, the PC's memory,
// registers and ports).
#include "hoxter/version.h"
#include "hoxter/commands.h"
#include "hoxter/process.h"
#include "shared/dta.h"
#include "host/process/breaks.h"
#include "host/process/stderr_line.h"
#include "host/files/confine.h"
#include "host/files/dos_names.h"
#include "host/files/dos_rename.h"
#include "host/files/dos_search.h"
#include "host/process/host_seams.h"
#include "host/pc/keyboard.h"
#include "host/link/link.h"
#include "host/link/port_bus.h"
#include "host/pc/shell.h"
#include "host/pc/sim_pc.h"
#include "host/pc/text_screen.h"
#include "shared/trace.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

static void on_break(int) { sys_break(); }

void host_begin() {
    // A killed, quit or hung-up server must still close its files and remove
    // its temporary files, so those signals take the break path too.
    break_install(on_break, break_signals, break_signal_count);
    break_install_realtime();
    setDTA();
    // After the break handler, so that every way out finds the mode to put back.
    terminal_keyboard_mode();
}

void host_end(int16_t status) {
    filer_close();
    host_exit(status);
}

// The trace names these ways out by the codes mirrel gives them.
void sys_break() {
    break_leaving();
    if (trace_on) trace_ending(3);
    stderr_own_line();  // the boot's progress text may be on the line
    fputs("Server terminated: aborted by user\n", stderr);
    host_end(42);
}

void sys_error() {
    break_leaving();
    if (trace_on) trace_ending(8);
    stderr_own_line();  // the boot's progress text may be on the line
    fputs("Server terminated: error in pryssor system\n", stderr);
    host_end(42);
}

// ---- Rename and environment (the keyboard, clock, command and file-time
// services both servers share are in shared/host_calls.h) ----

// Network programs send the new name first and the file's present name
// second, so the second record names the file to be renamed.
int16_t rename_file_call(char *old_name, int16_t old_length, char *new_name, int16_t new_length) {
    if (old_length < 0 || old_length > stream_name_chars) return 2;
    if (new_length < 0 || new_length > stream_name_chars) return 2;
    old_name[old_length] = '\0';
    new_name[new_length] = '\0';
    static dos_name present, wanted;
    bool known = dos_resolve(new_name, &present), wanted_known = dos_resolve(old_name, &wanted);
    if (trace_on && wanted_known) trace_reached(0, &wanted);
    if (trace_on && known) trace_reached(1, &present);
    if (!known || !wanted_known) return 99;
    if (present.device != dos_no_device || wanted.device != dos_no_device) return 99;  // nothing to rename
    if (present.drive >= 0 && wanted.drive >= 0 && present.drive != wanted.drive) return 99;  // DOS's stayed on its drive
    if (dos_rename(present.host, wanted.host) != 0) return 99;
    return 0;
}

int16_t read_environment_call(char *name, int16_t name_length, char *value,
                              int16_t *value_length) {
    *value_length = 0;
    if (name_length < 0 || name_length > block_limit) return 6;
    name[name_length] = '\0';
    // getenv would read "A=B" as the variable A whose value begins "B=".
    if (name[0] == '\0' || strchr(name, '=') != nullptr) return 99;
    if (!environment_allowed(name)) return 99;
    const char *found = getenv(name);
    // DOS always had it; programs look there for the interpreter they run.
    if (found == nullptr && strcmp(name, "COMSPEC") == 0) found = "C:\\COMMAND.COM";
    if (found == nullptr) return 99;
    size_t n = strlen(found);
    if (n > (size_t)block_limit) n = block_limit;
    memcpy(value, found, n);
    *value_length = (int16_t)n;
    return 0;
}

// ---- The PC's memory, registers, interrupts and ports ----
// The memory, registers and interrupts are those of the simulated PC; the
// ports are the port bus, which the link adapter sits on too.

// A far address: the segment in the high half, the offset in the low half.
static uint16_t segment_of(int32_t address) { return (uint16_t)((uint32_t)address >> 16); }
static uint16_t offset_of(int32_t address) { return (uint16_t)address; }

int16_t send_block_call(int32_t destination, const char *buffer, int16_t length,
                        int16_t *bytes_written) {
    *bytes_written = 0;
    if (length < 0 || length > 512) return 6;
    *bytes_written = length;
    // the offset wraps within the segment
    sim_pc_write(segment_of(destination), offset_of(destination), (const uint8_t *)buffer, (uint16_t)length);
    screen_refresh();  // a block written to the text screen shows at once
    return 0;
}

int16_t receive_block_call(int32_t source, int16_t length, char *buffer, int16_t *bytes_read) {
    *bytes_read = 0;
    if (length < 0 || length > 512) return 6;
    *bytes_read = length;
    sim_pc_read(segment_of(source), offset_of(source), (uint8_t *)buffer, (uint16_t)length);
    return 0;
}

int16_t read_regs_call(char *buffer, int16_t *length) {
    *length = 16;
    pack_register(buffer, sim_pc_cs);
    pack_register(buffer + 4, sim_pc_ds);
    pack_register(buffer + 8, sim_pc_es);
    pack_register(buffer + 12, sim_pc_ss);
    return 0;
}

// A port the host will not open to the server answers 99 rather than fault.
int16_t port_read_call(int16_t address, int16_t *value) {
    *value = 0;
    uint16_t port = (uint16_t)address;
    if (!link_port_allowed(port)) return 99;
    *value = port_in(port);
    return 0;
}

int16_t port_write_call(int16_t address, int16_t value) {
    uint16_t port = (uint16_t)address;
    if (!link_port_allowed(port)) return 99;
    port_out(port, (uint8_t)value);
    return 0;
}
