// The host sides of the host services that both servers answer alike.
#include "shared/host_calls.h"
#include "shared/dta.h"
#include "shared/sizes.h"
#include "shared/trace.h"
#include "host/process/breaks.h"
#include "host/files/confine.h"
#include "host/files/dos_search.h"
#include "host/pc/builtins.h"
#include "host/pc/keyboard.h"
#include "host/pc/shell.h"
#include "host/pc/sim_pc.h"

#include <cstdio>
#include <ctime>

bool pryssor_result_set = false;

int16_t set_result_call(int16_t value) {
    pryssor_result = value;
    pryssor_result_set = true;
    return 0;
}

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

int16_t run_command_call(char *text, int16_t length) {
    if (length < 0 || length > block_limit) return 6;
    text[length] = '\0';
    fflush(nullptr);  // the command's output must follow the server's, not overtake it
    dos_check_break();  // a flush to a pipe may have been cut short by one
    if (builtin_run(text)) return 0;  // beneath DIR when confined, as every name
    if (confined_root() != nullptr) return 99;  // a command of the host's could reach anything
    if (shell_run(text) != 0) return 99;
    return 0;
}

int16_t kolm_stat_call(const char *filename, uint16_t *tim, uint16_t *dat) {
    *tim = 0;
    *dat = 0;
    setDTA();
    // 0x3F: read-only, hidden, system, volume and archive entries and directories
    bool found = dos_find_first(filename, 0x3F);
    if (trace_on) trace_reached(0, dos_find_reached());
    if (!found) return 99;
    *tim = DTA.entry.Time;
    *dat = DTA.entry.Date;
    return 0;
}

int16_t file_stamp(char *name, int16_t length, uint32_t *seconds) {
    uint16_t stored = (uint16_t)length < block_limit ? (uint16_t)length : block_limit;
    name[stored] = '\0';
    uint16_t time, date;
    int16_t result = kolm_stat_call(name, &time, &date);
    *seconds = result == 0 ? dos_stamp_seconds(time, date) : 0;
    return result;
}

// A register travels as a field of 4 bytes: low byte, high byte, 0, 0.
void pack_register(char *field, uint16_t r) {
    field[0] = (char)(r & 0xFF);
    field[1] = (char)(r >> 8);
    field[2] = 0;
    field[3] = 0;
}

static uint16_t unpack_register(const char *field) {
    return (uint16_t)((uint8_t)field[0] + 256 * (uint8_t)field[1]);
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
