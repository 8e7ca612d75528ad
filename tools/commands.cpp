#include "commands.h"
#include "shared/command_names.h"


// Names: those of the servers' command tables; where two codes share a name
// the script name says which (the trace shows the shared name and the code).
static const CommandShape hoxter_commands[] = {
    {0, "terminate_go_on", "", "r:result", false},
    {1, "open_file", "s:filename n:access_method n:open_mode n:exist_mode n:record_length",
     "n:stream_id r:result", false},
    {2, "open_temp", "n:access_method n:record_length", "n:stream_id r:result", false},
    {3, "open_stream_in", "n:std_stream_no", "n:stream_id r:result", false},
    {4, "open_stream_out", "n:std_stream_no", "n:stream_id r:result", false},
    {5, "stream_access", "n:stream_id", "n:access_method r:result", false},
    {6, "stream_status", "n:stream_id", "r:status", false},
    {7, "stream_file", "n:stream_id", "s:filename r:result", false},
    {8, "stream_length", "n:stream_id", "n:length r:result", false},
    {11, "close_stream", "n:stream_id n:close_mode", "r:result", false},
    {12, "read_block", "n:stream_id n:record_length", "s:data r:result", false},
    {13, "write_block", "n:stream_id s:data", "n:bytes_written r:result", false},
    {14, "stream_seek", "n:stream_id n:offset", "r:result", false},
    {23, "stream_connect", "n:stream_id", "n:device_connected r:result", false},
    {24, "terminate", "", "r:result", true},
    {25, "set_result", "n:value", "r:result", false},
    {26, "run_command", "s:command_line", "r:result", false},
    {27, "rename_file", "s:old_name s:new_name", "r:result", false},
    {28, "read_time", "", "t:seconds r:result", false},
    {29, "read_key_nowait", "", "c:chr r:result", false},
    {30, "receive_block", "n:source n:length", "b:data r:result", false},
    {31, "send_block", "n:destination s:data", "n:bytes_written r:result", false},
    {32, "call_interrupt", "n:intrpt_no s:registers", "n:flag b:registers r:result", false},
    {33, "read_regs", "", "b:registers r:result", false},
    {34, "run_time_data", "n:option", "n:value r:result", false},
    {35, "read_environment", "s:name", "s:value r:result", false},
    {36, "port_read", "n:address", "n:value r:result", false},
    {37, "port_write", "n:address n:value", "r:result", false},
    {38, "read_key_wait", "", "c:chr r:result", false},
    {39, "read_core_dump", "n:base_offset n:record_length", "b:data r:result", false},
    {40, "server_version", "", "v:number d:date n:state r:result", false},
    {61, "kolm_stat", "s:filename", "k:mod_time r:result", false},
};

// mirrel serves a subset with the same items, but its file status record.
static const int16_t mirrel_codes[] = {1, 3, 4, 5, 6, 8, 11, 12, 13, 14, 24, 25, 26, 28, 29, 32};
static const CommandShape mirrel_file_status = {61, "kolm_stat", "s:filename", "f:file_stat r:result",
                                                false};

static std::vector<CommandShape> make_mirrel_commands() {
    std::vector<CommandShape> list;
    for (int16_t code : mirrel_codes)
        for (const CommandShape &c : hoxter_commands)
            if (c.code == code) list.push_back(c);
    list.push_back(mirrel_file_status);
    return list;
}

const std::vector<CommandShape> &commands_of(Server server) {
    static const std::vector<CommandShape> hoxter(std::begin(hoxter_commands), std::end(hoxter_commands));
    static const std::vector<CommandShape> mirrel = make_mirrel_commands();
    return server == Server::hoxter ? hoxter : mirrel;
}

std::vector<ItemShape> items_of(const char *shapes) {
    std::vector<ItemShape> items;
    for (const char *p = shapes; *p != '\0';) {
        while (*p == ' ') p++;
        if (*p == '\0') break;
        ItemShape item{p[0], ""};
        for (p += 2; *p != '\0' && *p != ' '; p++) item.name.push_back(*p);
        items.push_back(item);
    }
    return items;
}

const CommandShape *find_command(Server server, int32_t code) {
    for (const CommandShape &c : commands_of(server))
        if (c.code == code) return &c;
    return nullptr;
}

const CommandShape *find_command(Server server, std::string_view name, std::string *why) {
    for (const CommandShape &c : commands_of(server))
        if (name == c.name) return &c;
    // A name the servers' tables share between codes: take it if this server
    // has only one of them, else say which names tell them apart.
    const CommandShape *only = nullptr;
    std::string choices;
    int count = 0;
    for (const CommandShape &c : commands_of(server)) {
        const char *table_name = command_name(c.code);
        if (table_name == nullptr || name != table_name) continue;
        only = &c;
        choices += std::string(count++ ? " or " : "") + c.name + " (" + std::to_string(c.code) + ")";
    }
    if (count == 1) return only;
    if (count > 1) *why = std::string(name) + " stands for several codes: write " + choices;
    else *why = "no command " + std::string(name) + " in " + server_name(server);
    return nullptr;
}

const char *server_name(Server server) { return server == Server::hoxter ? "hoxter" : "mirrel"; }

// The result codes every command shares; two of them carry the server's limits.
struct ResultMeaning {
    int32_t code;
    const char *hoxter;
    const char *mirrel;  // null: as for hoxter
};

static const ResultMeaning result_meanings[] = {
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

std::string result_meaning(Server server, int32_t code) {
    for (const ResultMeaning &m : result_meanings)
        if (m.code == code) return server == Server::mirrel && m.mirrel ? m.mirrel : m.hoxter;
    return "";
}
