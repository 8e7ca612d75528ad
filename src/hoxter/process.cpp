#include "hoxter/process.h"
#include "hoxter/commands.h"
#include "hoxter/hoxter.h"
#include "hoxter/version.h"
#include "shared/command_names.h"
#include "shared/items.h"
#include "shared/quickio.h"
#include "shared/linkio.h"
#include "shared/trace.h"

#include <cstdio>

int16_t running = 1;
int16_t command = -1;
char buffer[block_limit + 1];

// ---- Protocol data items: a wrong tag ends serving ----

void terminate_server(int16_t t_code) {
    running = 0;
    terminate_code = t_code;
}

static int16_t wrong_tag(int16_t t_code) {
    terminate_server(t_code);
    fprintf(stderr, "Last command = %d\n", command);
    return 0;
}

int16_t read_integer(int16_t *v) { return int32_item(v) ? 1 : wrong_tag(18); }

int16_t read_long_integer(int32_t *v) { return long_int32_item(v) ? 1 : wrong_tag(18); }

int16_t read_record(int16_t *len, char *buffer) { return record_item(len, buffer) ? 1 : wrong_tag(17); }

// ---- Protocol sides: server and streams ----

static void terminate() { write_integer(terminate_call()); }

// (stream commands)

// ---- Protocol sides: run-time control ----

// (run-time commands)

// ---- Protocol sides: keyboard, clock, rename, commands, environment, file time ----

// (host service commands)

// ---- Protocol sides: the PC's memory, registers, interrupts and ports ----

// (PC commands)

static void receive_block() {
    int32_t source;
    int16_t length, bytes_read;
    if (!read_long_integer(&source) || !read_integer(&length)) return;
    int16_t result = receive_block_call(source, length, buffer, &bytes_read);
    write_record(bytes_read, buffer);
    write_integer(result);
}

static void send_block() {
    int32_t destination;
    int16_t length, bytes_written;
    if (!read_long_integer(&destination) || !read_record(&length, buffer)) return;
    int16_t result = send_block_call(destination, buffer, length, &bytes_written);
    write_integer(bytes_written);
    write_integer(result);
}

static void call_interrupt() {
    int16_t intrpt_no, in_length, flag, out_length;
    char input[512], output[512];
    if (!read_integer(&intrpt_no) || !read_record(&in_length, input)) return;
    int16_t result = call_interrupt_call(intrpt_no, input, in_length, &flag, output, &out_length);
    write_integer(flag);
    write_record(out_length, output);
    write_integer(result);
}

static void read_regs() {
    int16_t length;
    int16_t result = read_regs_call(buffer, &length);
    write_record(length, buffer);
    write_integer(result);
}

static void port_read() {
    int16_t address, value;
    if (!read_integer(&address)) return;
    int16_t result = port_read_call(address, &value);
    write_integer(value);
    write_integer(result);
}

static void port_write() {
    int16_t address, value;
    if (!read_integer(&address) || !read_integer(&value)) return;
    write_integer(port_write_call(address, value));
}

// ---- Protocol side: the captured memory ----

static void read_core_dump() {
    int16_t base_offset, record_length, bytes_read;
    if (!read_integer(&base_offset) || !read_integer(&record_length)) return;
    int16_t result = read_core_dump_call(base_offset, record_length, buffer, &bytes_read);
    write_record(bytes_read, buffer);
    write_integer(result);
}

// ---- The command table ----

struct command_entry {
    void (*plain)();              // a protocol side without arguments
    void (*with_arg)(int16_t);    // or one given a constant by the table
    int16_t arg;
};

static const command_entry command_table[62] = {
    /*  0 terminate        */ {terminate, nullptr, 0},
    /*  1 open_file        */ {},
    /*  2 open_temp        */ {},
    /*  3 open_stream      */ {},
    /*  4 open_stream      */ {},
    /*  5 stream_access    */ {},
    /*  6 stream_status    */ {},
    /*  7 stream_file      */ {},
    /*  8 stream_length    */ {},
    /*  9                  */ {},
    /* 10                  */ {},
    /* 11 close_stream     */ {},
    /* 12 read_block       */ {},
    /* 13 write_block      */ {},
    /* 14 stream_seek      */ {},
    /* 15                  */ {},
    /* 16                  */ {},
    /* 17                  */ {},
    /* 18                  */ {},
    /* 19                  */ {},
    /* 20                  */ {},
    /* 21                  */ {},
    /* 22                  */ {},
    /* 23 stream_connect   */ {},
    /* 24 terminate        */ {terminate, nullptr, 0},
    /* 25 set_result       */ {},
    /* 26 run_command      */ {},
    /* 27 rename_file      */ {},
    /* 28 read_time        */ {},
    /* 29 read_key         */ {},
    /* 30 receive_block    */ {receive_block, nullptr, 0},
    /* 31 send_block       */ {send_block, nullptr, 0},
    /* 32 call_interrupt   */ {call_interrupt, nullptr, 0},
    /* 33 read_regs        */ {read_regs, nullptr, 0},
    /* 34 run_time_data    */ {},
    /* 35 read_environment */ {},
    /* 36 port_read        */ {port_read, nullptr, 0},
    /* 37 port_write       */ {port_write, nullptr, 0},
    /* 38 read_key         */ {},
    /* 39 read_core_dump   */ {read_core_dump, nullptr, 0},
    /* 40 server_version   */ {},
    /* 41 */ {}, /* 42 */ {}, /* 43 */ {}, /* 44 */ {}, /* 45 */ {},
    /* 46 */ {}, /* 47 */ {}, /* 48 */ {}, /* 49 */ {}, /* 50 */ {},
    /* 51 */ {}, /* 52 */ {}, /* 53 */ {}, /* 54 */ {}, /* 55 */ {},
    /* 56 */ {}, /* 57 */ {}, /* 58 */ {}, /* 59 */ {}, /* 60 */ {},
    /* 61 kolm_stat        */ {},
};

static void serve_command() {
    if (!read_integer(&command)) return;
    uint16_t code = (uint16_t)command;  // negative codes count as large ones
    const command_entry *e = code < 62 ? &command_table[code] : nullptr;
    if (e == nullptr || (e->plain == nullptr && e->with_arg == nullptr)) {
        if (trace_on) trace_name(nullptr);
        terminate_server(15);
        return;
    }
    if (trace_on) trace_name(command_name(code));
    if (e->plain != nullptr) e->plain();
    else e->with_arg(e->arg);
    if (code == 24) terminate_server(0);
}

void read_link() {
    serve_command();
    if (trace_on) trace_end();
}

void server_main() {
    while (running) {
        error_test();
        read_link();
    }
}
