// mirrel's command 61, kolm_stat_cmd: a file's modification time as its
// 6-byte status record.
#include "mirrel/new_comm.h"
#include "shared/host_calls.h"
#include "shared/items.h"
#include "shared/requests.h"
#include "shared/sizes.h"

// t_file_stat: mod_time (4 bytes) then type, always 2; sent whatever the result.
int16_t kolm_stat_cmd() {
    char name[block_limit + 1];
    int16_t length;
    if (!read_record(&length, name)) return 17;
    uint32_t mod_time;
    int16_t result = file_stamp(name, length, &mod_time);
    // A mod_time of 0x12345678 goes out as the bytes 78 56 34 12 02 00.
    char t_file_stat[6] = {(char)mod_time, (char)(mod_time >> 8), (char)(mod_time >> 16),
                           (char)(mod_time >> 24), 2, 0};
    write_record(6, t_file_stat);
    write_integer(result);
    return go_on;
}
