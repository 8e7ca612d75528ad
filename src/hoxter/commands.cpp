// hoxter's host sides of its own stream commands (open_temp, stream_file,
// read_block and write_block over the block helpers both servers share,
// stream_connect), of the run-time commands and of the captured memory.
#include "hoxter/commands.h"
#include "hoxter/boot.h"
#include "hoxter/hoxter.h"
#include "hoxter/process.h"
#include "shared/console.h"
#include "shared/stream_calls.h"
#include "host/files/host_files.h"
#include "host/process/host_seams.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

// ---- Opening and closing streams ----

// The generated name names nothing when it is chosen, but something may
// appear there before the open (another server in the same directory):
// exclusive creation ("x") then refuses, rather than following a link or
// emptying a file that is not ours, and the next free name is tried.
int16_t open_temp_call(int16_t access_method, int16_t record_length, int16_t *stream_id) {
    *stream_id = -1;
    if (access_method < 0 || access_method > 1) return 3;
    *stream_id = find_stream();
    if (*stream_id == -1) return 100;
    STREAM_DESC *e = &filers[*stream_id];
    char mode[8];
    strcpy(mode, open_types[2][1][access_method]);
    strcat(mode, "x");
    FILE *fp = nullptr;
    for (int tries = 0; fp == nullptr && tries < 100; tries++) {
        if (make_file_name(e->name) == 0) return 99;
        fp = host_fopen(host_name(e->name), mode);
        if (fp == nullptr && errno != EEXIST) return 99;
    }
    if (fp == nullptr) return 99;
    strcpy(e->host, e->name);
    fill_entry(*stream_id, fp, 2, 1, access_method, lifetime_temp);
    return 0;
}

// ---- Stream data transfer and positioning ----

int16_t stream_file_call(int16_t stream_id, char *filename, int16_t *length) {
    *length = 0;
    const char *name;
    if (valid_stream(stream_id)) name = filers[stream_id].name;
    else if (stream_id == stdcmd_id) name = "stdcmd";
    else return 8;
    strcpy(filename, name);
    *length = (int16_t)strlen(filename);
    return 0;
}

int16_t read_block_call(int16_t stream_id, int16_t record_length, char *buffer,
                        int16_t *bytes_read) {
    return read_stream_block(stream_id, record_length, buffer, bytes_read, console_end::as_read);
}

int16_t write_block_call(int16_t stream_id, const char *buffer, int16_t record_length,
                         int16_t *bytes_written) {
    return write_stream_block(stream_id, buffer, record_length, bytes_written);
}

int16_t stream_connect_call(int16_t stream_id, int16_t *device_connected) {
    *device_connected = -1;
    if (valid_stream(stream_id)) {
        STREAM_DESC *e = &filers[stream_id];
        struct stat st;
        if (fstat(fileno(e->fileptr), &st) != 0) return 99;
        if (S_ISCHR(st.st_mode)) {
            if (e->fileptr == stdin) *device_connected = 1;
            else if (e->fileptr == stdout || e->fileptr == stderr) *device_connected = 0;
            else return 99;  // a device opened by name
        } else if (S_ISREG(st.st_mode)) {
            *device_connected = e->lifetime_m == lifetime_temp ? 3 : 2;
        } else {
            return 99;  // a pipe, a socket
        }
        return 0;
    }
    if (stream_id == stdcmd_id) {
        *device_connected = 4;
        return 0;
    }
    return 8;
}

// ---- Run-time control ----

const int32_t version_number = 0x105;     // 1.5, the version of the banner
const int32_t version_date = 0x13051358;  // 19 05 19 88: day, month, century, year

int16_t run_time_data_call(int16_t option, int32_t *value) {
    *value = -1;
    if (option == 0) {
        *value = option_flag;
        return 0;
    }
    if (option == 1) {
        *value = board_size_flag;
        return 0;
    }
    return 107;
}

int16_t server_version_call(int32_t *number, int32_t *date, int32_t *state) {
    *number = version_number;
    *date = version_date;
    *state = version_state;
    return 0;
}

// ---- The captured memory of the root processor ----

int16_t read_core_dump_call(int16_t base_offset, int16_t record_length, char *reply,
                            int16_t *bytes_read) {
    *bytes_read = 0;
    if (base_offset < 0 || base_offset >= core_size) return 106;
    if (record_length < 0 || record_length > 512) return 6;
    if ((version_state & 0xFF) != 3) return 99;
    int16_t result = 0;
    int16_t n = record_length;
    if (base_offset + record_length > core_size) {
        n = (int16_t)(core_size - base_offset);
        result = 1;
    }
    memcpy(reply, core_memory + base_offset, n);
    *bytes_read = n;
    return result;
}
