#include "hoxter/version.h"
#include "hoxter/commands.h"
#include "hoxter/process.h"
#include "shared/dta.h"
#include "host/breaks.h"
#include "host/dos_rename.h"
#include "host/dos_search.h"
#include "host/keyboard.h"
#include "host/link.h"
#include "host/port_bus.h"
#include "host/shell.h"
#include "host/sim_pc.h"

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
    uint16_t segment = segment_of(destination), offset = offset_of(destination);
    for (int16_t i = 0; i < length; i++, offset++)  // the offset wraps within the segment
        sim_pc_poke(segment, offset, (uint8_t)buffer[i]);
    return 0;
}

int16_t receive_block_call(int32_t source, int16_t length, char *buffer, int16_t *bytes_read) {
    *bytes_read = 0;
    if (length < 0 || length > 512) return 6;
    *bytes_read = length;
    uint16_t segment = segment_of(source), offset = offset_of(source);
    for (int16_t i = 0; i < length; i++, offset++)
        buffer[i] = (char)sim_pc_peek(segment, offset);
    return 0;
}

// A register travels as a field of 4 bytes: low byte, high byte, 0, 0.
static void pack_register(char *field, uint16_t r) {
    field[0] = (char)(r & 0xFF);
    field[1] = (char)(r >> 8);
    field[2] = 0;
    field[3] = 0;
}

static uint16_t unpack_register(const char *field) {
    return (uint16_t)((uint8_t)field[0] + 256 * (uint8_t)field[1]);
}

int16_t read_regs_call(char *buffer, int16_t *length) {
    *length = 16;
    pack_register(buffer, sim_pc_cs);
    pack_register(buffer + 4, sim_pc_ds);
    pack_register(buffer + 8, sim_pc_es);
    pack_register(buffer + 12, sim_pc_ss);
    return 0;
}

// The fields of the interrupt register block, in order.
enum { f_ax, f_bx, f_cx, f_dx, f_di, f_si, f_cs, f_ds, f_es, f_ss, register_fields };

int16_t call_interrupt_call(int16_t intrpt_no, const char *input, int16_t in_length,
                            int16_t *flag, char *output, int16_t *out_length) {
    *flag = -1;
    *out_length = 0;
    if (in_length != 4 * register_fields) return 6;
    *out_length = 4 * register_fields;
    uint16_t field[register_fields];
    for (int i = 0; i < register_fields; i++) field[i] = unpack_register(input + 4 * i);
    regs r = {field[f_ax], field[f_bx], field[f_cx], field[f_dx],
              field[f_si], field[f_di], field[f_ds], field[f_es]};
    bool carry = sim_pc_interrupt((uint8_t)intrpt_no, &r);
    field[f_ax] = r.ax;
    field[f_bx] = r.bx;
    field[f_cx] = r.cx;
    field[f_dx] = r.dx;
    field[f_di] = r.di;
    field[f_si] = r.si;
    field[f_ds] = r.ds;
    field[f_es] = r.es;
    for (int i = 0; i < register_fields; i++) pack_register(output + 4 * i, field[i]);
    *flag = carry ? 1 : 0;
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
