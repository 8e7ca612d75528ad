// mirrel's commands of its own (its block read and write), its dispatcher
// `command_table`, and read_link, which serves one command from it.
#include "mirrel/commands.h"
#include "mirrel/hostser.h"
#include "mirrel/io_link.h"
#include "mirrel/new_comm.h"
#include "shared/console.h"
#include "shared/requests.h"
#include "shared/serving.h"
#include "shared/stream_calls.h"

#include <cstdio>

// ---- Reading and writing blocks ----

static int16_t read_block() {
    int16_t stream_id, record_length, bytes_read;
    char data[block_limit + 1];
    if (!read_integer(&stream_id)) return 18;
    if (!read_integer(&record_length)) return 18;
    int16_t result = read_stream_block(stream_id, record_length, data, &bytes_read,
                                       console_end::by_indicators);
    write_record(bytes_read, data);
    write_integer(result);
    return go_on;
}

static int16_t write_block() {
    int16_t stream_id, record_length, bytes_written;
    char data[block_limit + 1];
    if (!read_integer(&stream_id)) return 18;
    if (!read_record(&record_length, data)) return 17;
    int16_t result = write_stream_block(stream_id, data, record_length, &bytes_written);
    write_integer(bytes_written);
    write_integer(result);
    return go_on;
}

// ---- The command table ----

static constexpr command_entry mirrel_commands[] = {
    {1, given<open_file, 0>},   {3, given<open_stream, 1>}, {4, given<open_stream, 2>},
    {5, stream_access},         {6, stream_status},         {8, stream_length},
    {11, close_stream},         {12, read_block},           {13, write_block},
    {14, stream_seek},          {24, terminate},            {25, set_result},
    {26, run_command},          {28, read_time},            {29, given<read_key, 0>},
    {32, call_interrupt},       {61, kolm_stat_cmd},
};

static constexpr command_places command_table = place_commands(mirrel_commands);

static void no_command(int16_t code) {
    printf("ilegal command %d\n", code);  // "ilegal" exactly: mirrel's own text, typo and all
}

int16_t read_link() { return serve_command(command_table, no_command); }
