#include "commands.h"
#include "shared/command_names.h"

#include <algorithm>


// The items of each command; the names are the servers' own (command_name),
// which the trace shows too.
struct CommandItems {
    int16_t code;
    const char *request;  // "kind:name ..." in order
    const char *reply;
    bool ends_serving;
};

static const CommandItems hoxter_items[] = {
    {0, "", "r:result", false},
    {1, "s:filename n:access_method n:open_mode n:exist_mode n:record_length", "n:stream_id r:result", false},
    {2, "n:access_method n:record_length", "n:stream_id r:result", false},
    {3, "n:std_stream_no", "n:stream_id r:result", false},
    {4, "n:std_stream_no", "n:stream_id r:result", false},
    {5, "n:stream_id", "n:access_method r:result", false},
    {6, "n:stream_id", "r:status", false},
    {7, "n:stream_id", "s:filename r:result", false},
    {8, "n:stream_id", "n:length r:result", false},
    {11, "n:stream_id n:close_mode", "r:result", false},
    {12, "n:stream_id n:record_length", "s:data r:result", false},
    {13, "n:stream_id s:data", "n:bytes_written r:result", false},
    {14, "n:stream_id n:offset", "r:result", false},
    {23, "n:stream_id", "n:device_connected r:result", false},
    {24, "", "r:result", true},
    {25, "n:value", "r:result", false},
    {26, "s:command_line", "r:result", false},
    // The network sends the name the file is to have first, then the name
    // it has now.
    {27, "s:new_name s:present_name", "r:result", false},
    {28, "", "t:seconds r:result", false},
    {29, "", "c:chr r:result", false},
    {30, "n:source n:length", "b:data r:result", false},
    {31, "n:destination s:data", "n:bytes_written r:result", false},
    {32, "n:intrpt_no s:registers", "n:flag b:registers r:result", false},
    {33, "", "b:registers r:result", false},
    {34, "n:option", "n:value r:result", false},
    {35, "s:name", "s:value r:result", false},
    {36, "n:address", "n:value r:result", false},
    {37, "n:address n:value", "r:result", false},
    {38, "", "c:chr r:result", false},
    {39, "n:base_offset n:record_length", "b:data r:result", false},
    {40, "", "v:number d:date n:state r:result", false},
    {61, "s:filename", "k:mod_time r:result", false},
};

static CommandShape shape_of(const CommandItems &c) {
    return CommandShape{c.code, command_name(c.code), c.request, c.reply, c.ends_serving};
}

// mirrel serves a subset with the same items, but its file status record.
static const int16_t mirrel_codes[] = {1, 3, 4, 5, 6, 8, 11, 12, 13, 14, 24, 25, 26, 28, 29, 32};
static const CommandItems mirrel_file_status = {61, "s:filename", "f:file_stat r:result", false};

static std::vector<CommandShape> make_hoxter_commands() {
    std::vector<CommandShape> list;
    for (const CommandItems &c : hoxter_items) list.push_back(shape_of(c));
    return list;
}

static std::vector<CommandShape> make_mirrel_commands() {
    std::vector<CommandShape> list;
    for (int16_t code : mirrel_codes)
        for (const CommandItems &c : hoxter_items)
            if (c.code == code) list.push_back(shape_of(c));
    list.push_back(shape_of(mirrel_file_status));
    return list;
}

const std::vector<CommandShape> &commands_of(Server server) {
    static const std::vector<CommandShape> hoxter = make_hoxter_commands();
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

// Names that stood for two codes, before each code had its own: still
// understood, and answered with the two to choose from.
struct SharedName {
    const char *name;
    int16_t codes[2];
};
static const SharedName shared_names[] = {{"open_stream", {3, 4}}, {"read_key", {29, 38}}};

std::vector<const CommandShape *> commands_named(Server server, std::string_view name) {
    std::vector<const CommandShape *> found;
    for (const CommandShape &c : commands_of(server))
        if (name == c.name || name == std::to_string(c.code)) found.push_back(&c);
    for (const SharedName &shared : shared_names) {
        if (name != shared.name) continue;
        for (int16_t code : shared.codes)
            if (const CommandShape *c = find_command(server, code)) found.push_back(c);
    }
    return found;
}

// The edit distance of two short words: insertions, deletions, changes and
// swaps of two neighbours each count one.
static size_t distance(std::string_view a, std::string_view b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); i++) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); j++) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        for (size_t j = 1; j <= b.size(); j++) {
            size_t change = d[i - 1][j - 1] + (a[i - 1] != b[j - 1]);
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

static const char *const tool_words[] = {"help", "quit", "exit"};

std::string near_miss(Server server, std::string_view word) {
    // One slip in a short word, two in a long one: "fo" is no near miss of "help".
    size_t allowed = word.size() >= 8 ? 2 : 1;
    std::string best;
    size_t best_distance = allowed + 1;
    auto consider = [&](std::string_view name) {
        size_t d = distance(word, name);
        if (d < best_distance) {
            best = name;
            best_distance = d;
        }
    };
    for (const CommandShape &c : commands_of(server)) consider(c.name);
    for (const char *w : tool_words) consider(w);
    return best;
}

std::string unknown_name(Server server, std::string_view name) {
    std::string why = "no command " + std::string(name) + " in " + server_name(server);
    std::string near = near_miss(server, name);
    if (!near.empty()) why += " (did you mean " + near + "?)";
    return why;
}

const CommandShape *find_command(Server server, std::string_view name, std::string *why) {
    std::vector<const CommandShape *> found;
    for (const CommandShape *c : commands_named(server, name))
        if (name != std::to_string(c->code)) found.push_back(c);
    if (found.size() == 1) return found[0];
    if (found.size() > 1) {
        *why = std::string(name) + " stands for several codes: write ";
        for (size_t i = 0; i < found.size(); i++)
            *why += std::string(i ? " or " : "") + found[i]->name + " (" + std::to_string(found[i]->code) + ")";
    } else {
        *why = unknown_name(server, name);
    }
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
