// hoxter's protocol module: what a wrong tag does to serving, the protocol
// sides of hoxter's own commands, its dispatcher `command_table`, read_link
// and the main loop server_main.
#include "hoxter/process.h"
#include "hoxter/commands.h"
#include "hoxter/hoxter.h"
#include "hoxter/version.h"
#include "shared/items.h"
#include "shared/requests.h"
#include "shared/serving.h"
#include "shared/quickio.h"
#include "shared/linkio.h"
#include "shared/dta.h"
#include "host/process/breaks.h"

#include <cstdio>

int16_t running = 1;
int16_t command = -1;
char buffer[block_limit + 1];

// ---- Protocol data items: the end of serving, and what a wrong tag says ----

void terminate_server(int16_t t_code) {
    break_bound();  // the way out's messages and trace lines cannot hold it
    running = 0;
    terminate_code = t_code;
}

// The protocol side that read the item answers the termination code, and
// serving stops from it as from any other.
void wrong_tag(int16_t) {
    break_bound();  // serving ends: this way out's messages cannot hold it
    fprintf(stderr, "Last command = %d\n", command);
}

// ---- Protocol sides: server and streams ----

static int16_t open_temp() {
    int16_t access_method, record_length, stream_id;
    if (!read_integer(&access_method)) return 18;
    if (!read_integer(&record_length)) return 18;
    int16_t result = open_temp_call(access_method, record_length, &stream_id);
    write_integer(stream_id);
    write_integer(result);
    return go_on;
}

static int16_t stream_file() {
    char filename[block_limit + 1];
    int16_t stream_id, length;
    if (!read_integer(&stream_id)) return 18;
    int16_t result = stream_file_call(stream_id, filename, &length);
    write_record(length, filename);
    write_integer(result);
    return go_on;
}

static int16_t read_block() {
    int16_t stream_id, record_length, bytes_read;
    if (!read_integer(&stream_id)) return 18;
    if (!read_integer(&record_length)) return 18;
    int16_t result = read_block_call(stream_id, record_length, buffer, &bytes_read);
    write_record(bytes_read, buffer);
    write_integer(result);
    return go_on;
}

static int16_t write_block() {
    int16_t stream_id, record_length, bytes_written;
    if (!read_integer(&stream_id)) return 18;
    if (!read_record(&record_length, buffer)) return 17;
    int16_t result = write_block_call(stream_id, buffer, record_length, &bytes_written);
    write_integer(bytes_written);
    write_integer(result);
    return go_on;
}

static int16_t stream_connect() {
    int16_t stream_id, device_connected;
    if (!read_integer(&stream_id)) return 18;
    int16_t result = stream_connect_call(stream_id, &device_connected);
    write_integer(device_connected);
    write_integer(result);
    return go_on;
}

// ---- Protocol sides: run-time control ----

static int16_t run_time_data() {
    int16_t option;
    int32_t value;
    if (!read_integer(&option)) return 18;
    int16_t result = run_time_data_call(option, &value);
    write_long_integer(value);
    write_integer(result);
    return go_on;
}

static int16_t server_version() {
    int32_t number, date, state;
    int16_t result = server_version_call(&number, &date, &state);
    write_long_integer(number);
    write_long_integer(date);
    write_long_integer(state);
    write_integer(result);
    return go_on;
}

// ---- Protocol sides: keyboard, clock, rename, commands, environment, file time ----

// The records come in the order of the request: `old_name` is the first, the
// name the file is to have, and `new_name` the second, the name it has now
// (the host side hands them to the rename that way round).
static int16_t rename_file() {
    char old_name[block_limit + 1], new_name[block_limit + 1];
    int16_t old_length, new_length;
    if (!read_record(&old_length, old_name)) return 17;
    if (!read_record(&new_length, new_name)) return 17;
    write_integer(rename_file_call(old_name, old_length, new_name, new_length));
    return go_on;
}

static int16_t read_environment() {
    char name[block_limit + 1], value[block_limit + 1];
    int16_t name_length, value_length;
    if (!read_record(&name_length, name)) return 17;
    int16_t result = read_environment_call(name, name_length, value, &value_length);
    write_record(value_length, value);
    write_integer(result);
    return go_on;
}

// The reply's time travels most significant byte first, unlike the INT32s.
static int16_t kolm_stat() {
    char name[block_limit + 1];
    int16_t length;
    if (!read_record(&length, name)) return 17;
    uint32_t seconds;
    int16_t result = file_stamp(name, length, &seconds);
    char stamp[4] = {(char)(seconds >> 24), (char)(seconds >> 16), (char)(seconds >> 8),
                     (char)seconds};
    write_record(4, stamp);
    write_integer(result);
    return go_on;
}

// ---- Protocol sides: the PC's memory, registers, interrupts and ports ----

static int16_t receive_block() {
    int32_t source;
    int16_t length, bytes_read;
    if (!read_long_integer(&source)) return 18;
    if (!read_integer(&length)) return 18;
    int16_t result = receive_block_call(source, length, buffer, &bytes_read);
    write_record(bytes_read, buffer);
    write_integer(result);
    return go_on;
}

static int16_t send_block() {
    int32_t destination;
    int16_t length, bytes_written;
    if (!read_long_integer(&destination)) return 18;
    if (!read_record(&length, buffer)) return 17;
    int16_t result = send_block_call(destination, buffer, length, &bytes_written);
    write_integer(bytes_written);
    write_integer(result);
    return go_on;
}

static int16_t read_regs() {
    int16_t length;
    int16_t result = read_regs_call(buffer, &length);
    write_record(length, buffer);
    write_integer(result);
    return go_on;
}

static int16_t port_read() {
    int16_t address, value;
    if (!read_integer(&address)) return 18;
    int16_t result = port_read_call(address, &value);
    write_integer(value);
    write_integer(result);
    return go_on;
}

static int16_t port_write() {
    int16_t address, value;
    if (!read_integer(&address)) return 18;
    if (!read_integer(&value)) return 18;
    write_integer(port_write_call(address, value));
    return go_on;
}

// ---- Protocol side: the captured memory ----

static int16_t read_core_dump() {
    int16_t base_offset, record_length, bytes_read;
    if (!read_integer(&base_offset)) return 18;
    if (!read_integer(&record_length)) return 18;
    int16_t result = read_core_dump_call(base_offset, record_length, buffer, &bytes_read);
    write_record(bytes_read, buffer);
    write_integer(result);
    return go_on;
}

// ---- The command table ----

static constexpr command_entry hoxter_commands[] = {
    {0, terminate},             {1, given<open_file, 0>},   {2, open_temp},
    {3, given<open_stream, 1>}, {4, given<open_stream, 2>}, {5, stream_access},
    {6, stream_status},         {7, stream_file},           {8, stream_length},
    {11, close_stream},         {12, read_block},           {13, write_block},
    {14, stream_seek},          {23, stream_connect},       {24, terminate},
    {25, set_result},           {26, run_command},          {27, rename_file},
    {28, read_time},            {29, given<read_key, 0>},   {30, receive_block},
    {31, send_block},           {32, call_interrupt},       {33, read_regs},
    {34, run_time_data},        {35, read_environment},     {36, port_read},
    {37, port_write},           {38, given<read_key, 1>},   {39, read_core_dump},
    {40, server_version},       {61, kolm_stat},
};

static constexpr command_places command_table = place_commands(hoxter_commands);

// Serving stops through `running`, cleared when the command served says so.
void read_link() {
    int16_t result = serve_command(command_table, nullptr);
    if (result != go_on) terminate_server(result);
}

void server_main() {
    while (running) {
        error_test();
        read_link();
    }
}
