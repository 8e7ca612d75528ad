#include "hoxter/commands.h"
#include "hoxter/boot.h"
#include "hoxter/hoxter.h"

#include <cstring>

int16_t terminate_call() { return 0; }

// ---- Opening and closing streams ----

// ---- Stream data transfer and positioning ----

// ---- Run-time control ----

const int32_t version_number = 0x105;     // 1.5, the version of the banner
const int32_t version_date = 0x13051358;  // 19 05 19 88: day, month, century, year

int16_t set_result_call(int16_t value) {
    pryssor_result = value;
    return 0;
}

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
