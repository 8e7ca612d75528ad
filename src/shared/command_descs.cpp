// The one description of every filer command, of the items many share and of
// the result codes, with the lookups by code, name and item.
#include "shared/command_descs.h"

#include <cstring>

// Each entry names its code; the order is the reader's, not the lookup's.
constexpr command_desc command_descs[] = {
    {.code = 0, .name = "terminate_go_on", .servers = by_hoxter,
     .request = "", .reply = "r:result",
     .does = "answers 0 as the termination command does, and serving goes on", .results = "0"},
    {.code = 1, .name = "open_file", .servers = by_both,
     .request = "s:filename n:access_method n:open_mode n:exist_mode n:record_length",
     .reply = "n:stream_id r:result",
     .does = "opens a host file by name and gives its stream", .results = "0 2 3 4 5 99 100",
     .items = {{"record_length", "received and not used"}}},
    {.code = 2, .name = "open_temp", .servers = by_hoxter,
     .request = "n:access_method n:record_length", .reply = "n:stream_id r:result",
     .does = "creates a temporary file for update, deleted when it is closed or serving ends",
     .results = "0 3 99 100", .items = {{"record_length", "received and not used"}}},
    {.code = 3, .name = "open_stream_in", .servers = by_both,
     .request = "n:std_stream_no", .reply = "n:stream_id r:result",
     .does = "attaches an input stream of the server", .results = "0 7 100",
     .items = {{"std_stream_no", "0 the server's standard input, 1 the command-line text (stream 21)"}}},
    {.code = 4, .name = "open_stream_out", .servers = by_both,
     .request = "n:std_stream_no", .reply = "n:stream_id r:result",
     .does = "attaches an output stream of the server", .results = "0 7 100",
     .items = {{"std_stream_no", "0 the server's standard output, 1 its standard error"}}},
    {.code = 5, .name = "stream_access", .servers = by_both,
     .request = "n:stream_id", .reply = "n:access_method r:result",
     .does = "gives the access method a stream was opened with (1 for stream 21)", .results = "0 8"},
    {.code = 6, .name = "stream_status", .servers = by_both,
     .request = "n:stream_id", .reply = "r:status",
     .does = "gives a stream's last status, as the reply's only item", .results = "0 1 8 -416",
     .items = {{"status", "0 nothing to report, 1 a read met the end (stream 21: all of it read), "
                          "-416 an I/O error, 8 not a usable stream"}}},
    {.code = 7, .name = "stream_file", .servers = by_hoxter,
     .request = "n:stream_id", .reply = "s:filename r:result",
     .does = "gives a stream's host name: as opened, a temporary file's made name, stdin, stdout, "
             "stderr or stdcmd",
     .results = "0 8"},
    {.code = 8, .name = "stream_length", .servers = by_both,
     .request = "n:stream_id", .reply = "n:length r:result",
     .does = "gives a file stream's length in bytes, its position unchanged (stream 21: the whole "
             "command-line text)",
     .results = "0 8 99", .items = {{"length", "bytes in the file, -1 after a failure"}}},
    {.code = 11, .name = "close_stream", .servers = by_both,
     .request = "n:stream_id n:close_mode", .reply = "r:result",
     .does = "closes a stream (stream 21: reads the command-line text again from its start)",
     .results = "0 8 9 99"},
    {.code = 12, .name = "read_block", .servers = by_both,
     .request = "n:stream_id n:record_length", .reply = "s:data r:result",
     .does = "reads bytes from a stream (a console stream: one line)", .results = "0 1 6 8 99",
     .items = {{"record_length", "bytes wanted, 0 to 512 (mirrel 0 to 1024)"},
               {"data", "the bytes read; sent with result 1 too"}}},
    {.code = 13, .name = "write_block", .servers = by_both,
     .request = "n:stream_id s:data", .reply = "n:bytes_written r:result",
     .does = "writes bytes to a stream", .results = "0 6 8 99",
     .items = {{"data", "the bytes to write, 0 to 512 (mirrel 0 to 1024)"},
               {"bytes_written", "how many were written"}}},
    {.code = 14, .name = "stream_seek", .servers = by_both,
     .request = "n:stream_id n:offset", .reply = "r:result",
     .does = "positions a file stream", .results = "0 8 10 99 105",
     .items = {{"offset", "bytes from the start of the file, 0 or more, all 32 bits"}}},
    {.code = 23, .name = "stream_connect", .servers = by_hoxter,
     .request = "n:stream_id", .reply = "n:device_connected r:result",
     .does = "tells what a stream is connected to", .results = "0 8 99",
     .items = {{"device_connected", "0 console output, 1 console input, 2 a file, 3 a temporary "
                                    "file, 4 the command-line text; -1 after a failure"}}},
    {.code = 24, .name = "terminate", .servers = by_both, .ends_serving = true,
     .request = "", .reply = "r:result",
     .does = "the termination command: answers 0, then serving ends and the server exits with "
             "the status set by set_result",
     .results = "0"},
    {.code = 25, .name = "set_result", .servers = by_both,
     .request = "n:value", .reply = "r:result",
     .does = "sets the exit status the server ends with", .results = "0",
     .items = {{"value", "the exit status (a break or a link error exits 42 whatever was set)"}}},
    {.code = 26, .name = "run_command", .servers = by_both,
     .request = "s:command_line", .reply = "r:result",
     .does = "runs a command line with the host's command interpreter and waits for it; its own "
             "exit status is not looked at",
     .results = "0 6 99",
     .items = {{"command_line", "the text to run, 0 to 512 characters (mirrel 0 to 1024)"}}},
    // The network sends the name the file is to have first, then the name
    // it has now.
    {.code = 27, .name = "rename_file", .servers = by_hoxter,
     .request = "s:new_name s:present_name", .reply = "r:result",
     .does = "renames a host file", .results = "0 2 99",
     .items = {{"new_name", "the name the file is to have, 0 to 128 characters"},
               {"present_name", "the name it has now, 0 to 128 characters"}}},
    {.code = 28, .name = "read_time", .servers = by_both,
     .request = "", .reply = "t:seconds r:result",
     .does = "gives the time of day", .results = "0",
     .items = {{"seconds", "seconds since 1 January 1970, 00:00:00 Greenwich time"}}},
    {.code = 29, .name = "read_key_nowait", .servers = by_both,
     .request = "", .reply = "c:chr r:result",
     .does = "gives a key typed at the console, without waiting; 99 when none is ready",
     .results = "0 99"},
    {.code = 30, .name = "receive_block", .servers = by_hoxter,
     .request = "n:source n:length", .reply = "b:data r:result",
     .does = "reads bytes of the PC's memory", .results = "0 6",
     .items = {{"source", "the address: segment in the high 16 bits, offset in the low 16"},
               {"length", "bytes wanted, 0 to 512"},
               {"data", "the bytes read"}}},
    {.code = 31, .name = "send_block", .servers = by_hoxter,
     .request = "n:destination s:data", .reply = "n:bytes_written r:result",
     .does = "writes bytes into the PC's memory", .results = "0 6",
     .items = {{"destination", "the address: segment in the high 16 bits, offset in the low 16"},
               {"data", "the bytes to write, 0 to 512"},
               {"bytes_written", "how many were written"}}},
    {.code = 32, .name = "call_interrupt", .servers = by_both,
     .request = "n:intrpt_no s:registers", .reply = "n:flag b:registers r:result",
     .does = "calls a software interrupt of the PC with the given registers", .results = "0 6",
     .items = {{"intrpt_no", "the interrupt, its low 8 bits"},
               {"registers", "40 bytes: AX BX CX DX DI SI CS DS ES SS, 4 bytes each, low byte first"},
               {"flag", "the carry flag after the call: 1 set, 0 clear; -1 when not called"}}},
    {.code = 33, .name = "read_regs", .servers = by_hoxter,
     .request = "", .reply = "b:registers r:result",
     .does = "gives the server's segment registers", .results = "0",
     .items = {{"registers", "16 bytes: CS DS ES SS, 4 bytes each, low byte first"}}},
    {.code = 34, .name = "run_time_data", .servers = by_hoxter,
     .request = "n:option", .reply = "n:value r:result",
     .does = "gives one of the numbers of the server's command line", .results = "0 107",
     .items = {{"option", "0 the number of -:o, 1 the number of -:s"},
               {"value", "that number; -1 after a failure"}}},
    {.code = 35, .name = "read_environment", .servers = by_hoxter,
     .request = "s:name", .reply = "s:value r:result",
     .does = "gives the value of an environment variable of the server", .results = "0 6 99",
     .items = {{"name", "the variable, 0 to 512 characters, case counts"},
               {"value", "its value, at most 512 characters; empty after a failure"}}},
    {.code = 36, .name = "port_read", .servers = by_hoxter,
     .request = "n:address", .reply = "n:value r:result",
     .does = "reads a byte from an I/O port of the PC", .results = "0",
     .items = {{"address", "the port, 0 to 0xFFFF"}, {"value", "the byte read, 0 to 255"}}},
    {.code = 37, .name = "port_write", .servers = by_hoxter,
     .request = "n:address n:value", .reply = "r:result",
     .does = "writes a byte to an I/O port of the PC", .results = "0",
     .items = {{"address", "the port, 0 to 0xFFFF"}, {"value", "the byte, its low 8 bits"}}},
    {.code = 38, .name = "read_key_wait", .servers = by_hoxter,
     .request = "", .reply = "c:chr r:result",
     .does = "waits for a key typed at the console and gives it", .results = "0"},
    {.code = 39, .name = "read_core_dump", .servers = by_hoxter,
     .request = "n:base_offset n:record_length", .reply = "b:data r:result",
     .does = "gives a piece of the root processor's memory captured at start-up (-:x)",
     .results = "0 1 6 99 106",
     .items = {{"base_offset", "the first byte wanted, 0 to 16383"},
               {"record_length", "bytes wanted, 0 to 512"},
               {"data", "the bytes; with result 1 those up to the end of the 16 Kbytes"}}},
    {.code = 40, .name = "server_version", .servers = by_hoxter,
     .request = "", .reply = "v:number d:date n:state r:result",
     .does = "gives the server's version, its date and how the root processor was started",
     .results = "0",
     .items = {{"number", "the version, 0x105 for 1.5"},
               {"date", "one number a byte: day, month, century, year"},
               {"state", "0 no boot file, 1 reset and booted, 2 booted without a reset, "
                         "3 reset in analyse mode, memory captured, booted"}}},
    {.code = 61, .name = "kolm_stat", .servers = by_both,
     .request = "s:filename", .reply = "k:mod_time r:result", .mirrel_reply = "f:file_stat r:result",
     .does = "gives the time a host file was last modified (the name may hold * and ?)",
     .results = "0 99",
     .items = {{"mod_time", "4 bytes: seconds since 1970, most significant byte first; "
                            "meaningless with 99"},
               {"file_stat", "6 bytes: seconds since 1970, then the type 2, each least "
                             "significant byte first; meaningless with 99"}}},
};
const int command_desc_count = sizeof command_descs / sizeof command_descs[0];

constexpr item_meaning shared_items[] = {
    {"stream_id", "a stream: 0 to 19 an entry of the stream table, 21 the command-line text "
                  "(stdcmd); -1 in a reply when none was opened"},
    {"filename", "a host file name, 0 to 128 characters (mirrel 0 to 64)"},
    {"access_method", "0 binary (bytes as they are), 1 text (line ends translated)"},
    {"open_mode", "0 input, 1 output, 2 update (input and output)"},
    {"exist_mode", "0 old: the file must exist (output writes over it from its start), "
                   "1 new: created, or emptied if it exists"},
    {"close_mode", "0 close, 1 close and delete the file (a temporary file is deleted either way)"},
    {"chr", "the character's code, 0 to 255; a function or cursor key gives 0, then its own code"},
};
const int shared_item_count = sizeof shared_items / sizeof shared_items[0];

constexpr result_desc result_descs[] = {
    {0, "success", nullptr},
    {1, "end of data", nullptr},
    {2, "a name length outside 0..128", "a name length outside 0..64"},
    {3, "access method other than 0 or 1", nullptr},
    {4, "open mode outside 0..2", nullptr},
    {5, "exist mode other than 0 or 1", nullptr},
    {6, "a length outside 0..512, or a register block not 40 bytes long",
     "a length outside 0..1024, or a register block not 40 bytes long"},
    {7, "standard stream number other than 0 or 1", nullptr},
    {8, "not a usable stream", nullptr},
    {9, "close mode other than 0 or 1", nullptr},
    {10, "the stream cannot be positioned", nullptr},
    {99, "the host failed to carry out the request", nullptr},
    {100, "no free entry in the stream table", nullptr},
    {105, "negative seek position", nullptr},
    {106, "memory offset outside 0..16383", nullptr},
    {107, "run-time data option other than 0 or 1", nullptr},
    {-416, "the stream met an I/O error", nullptr},
};
const int result_desc_count = sizeof result_descs / sizeof result_descs[0];

// Two entries with one code or one name would misroute or misname a
// command: the build refuses them.
constexpr bool same_text(const char *a, const char *b) {
    while (*a != '\0' && *a == *b) a++, b++;
    return *a == *b;
}

constexpr bool codes_and_names_unique() {
    for (const command_desc &a : command_descs) {
        if (a.code < 0 || a.code >= command_codes) return false;
        for (const command_desc &b : command_descs)
            if (&a != &b && (a.code == b.code || same_text(a.name, b.name))) return false;
    }
    return true;
}
static_assert(codes_and_names_unique(), "every command has a code in 0..63 and a name of its own");

// The place of each code's entry, -1 for none: a lookup without a search.
struct code_index {
    int8_t at[command_codes];
};
static constexpr code_index index_of_code = [] {
    code_index index{};
    for (int code = 0; code < command_codes; code++) index.at[code] = -1;
    for (int i = 0; i < (int)(sizeof command_descs / sizeof command_descs[0]); i++)
        index.at[command_descs[i].code] = (int8_t)i;
    return index;
}();

const command_desc *command_desc_of(int32_t code) {
    if (code < 0 || code >= command_codes || index_of_code.at[code] < 0) return nullptr;
    return &command_descs[index_of_code.at[code]];
}

const char *command_name(int16_t code) {
    const command_desc *c = command_desc_of(code);
    return c != nullptr ? c->name : nullptr;
}

const char *meaning_of_item(const command_desc &c, const char *item) {
    for (const item_meaning &m : c.items)
        if (m.item != nullptr && strcmp(m.item, item) == 0) return m.meaning;
    for (const item_meaning &m : shared_items)
        if (strcmp(m.item, item) == 0) return m.meaning;
    return nullptr;
}

const char *result_text(int32_t code, bool mirrel) {
    for (const result_desc &r : result_descs)
        if (r.code == code) return mirrel && r.mirrel != nullptr ? r.mirrel : r.hoxter;
    return nullptr;
}
