/*
 * Turns a command code into its name through a table indexed by the code itself. Null marks a code
 * without a name, and a code outside the table gets the same answer, so callers have one case to
 * test.
 */
#include "shared/command_names.h"

// Five names to a row: stream_connect, fourth in the fifth row, is code 23. Taking out a null
// would shift the names after it to wrong codes.
static const char *const names[62] = {
    "terminate_go_on", "open_file",     "open_temp",      "open_stream_in",   "open_stream_out",
    "stream_access",   "stream_status", "stream_file",    "stream_length",    nullptr,
    nullptr,           "close_stream",  "read_block",     "write_block",      "stream_seek",
    nullptr,           nullptr,         nullptr,          nullptr,            nullptr,
    nullptr,           nullptr,         nullptr,          "stream_connect",   "terminate",
    "set_result",      "run_command",   "rename_file",    "read_time",        "read_key_nowait",
    "receive_block",   "send_block",    "call_interrupt", "read_regs",        "run_time_data",
    "read_environment", "port_read",    "port_write",     "read_key_wait",    "read_core_dump",
    "server_version",  nullptr,         nullptr,          nullptr,            nullptr,
    nullptr,           nullptr,         nullptr,          nullptr,            nullptr,
    nullptr,           nullptr,         nullptr,          nullptr,            nullptr,
    nullptr,           nullptr,         nullptr,          nullptr,            nullptr,
    nullptr,           "kolm_stat",
};

const char *command_name(int16_t code) {
    return code >= 0 && code < 62 ? names[code] : nullptr;
}
