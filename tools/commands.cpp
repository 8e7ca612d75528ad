// The filer commands as pryssor-net sees them, made from the one description:
// their script names and items, the lookup by code or name (with the near
// miss of a wrong name), and what their values mean.
#include "commands.h"
#include "shared/command_descs.h"

#include <algorithm>
#include <cstdlib>


// Each server's commands in the order of their codes, made from the one
// description of every command.
static std::vector<CommandShape> make_commands(Server server) {
    std::vector<CommandShape> list;
    const uint8_t mine = server == Server::hoxter ? by_hoxter : by_mirrel;
    for (int code = 0; code < command_codes; code++) {
        const command_desc *d = command_desc_of(code);
        if (d == nullptr || (d->servers & mine) == 0) continue;
        const command_desc &c = *d;
        // A null mirrel_reply means that both servers reply alike. The shape keeps these pointers
        // rather than copies of the strings, so the table's texts must outlive the lists.
        const char *reply = server == Server::mirrel && c.mirrel_reply ? c.mirrel_reply : c.reply;
        list.push_back(CommandShape{c.code, c.name, c.request, reply, c.ends_serving});
    }
    return list;
}

const std::vector<CommandShape> &commands_of(Server server) {
    static const std::vector<CommandShape> hoxter = make_commands(Server::hoxter);
    static const std::vector<CommandShape> mirrel = make_commands(Server::mirrel);
    return server == Server::hoxter ? hoxter : mirrel;
}

// Splits at spaces: "n:stream_id s:name" gives kind n named stream_id, then kind s named name. The
// character after the kind is skipped unread, so each piece needs both its letter and its colon; a
// lone letter at the end would carry `p` past the terminator.
std::vector<ItemShape> items_of(const char *shapes) {
    std::vector<ItemShape> items;
    for (const char *p = shapes; *p != '\0';) {
        while (*p == ' ') p++;
        // Spaces at the end of the string would otherwise start an item with no kind.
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

// A number matches only as to_string writes it: "3" finds code 3, "03" finds nothing. An old
// shared name yields just those of its codes that this server has, so it may still lead to a
// single command.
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
    // d[i][j] is the distance between the first i letters of `a` and the first j of `b`. Row and
    // column 0 are the cost of building a word from nothing, or of deleting it whole.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); i++) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); j++) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        for (size_t j = 1; j <= b.size(); j++) {
            size_t change = d[i - 1][j - 1] + (a[i - 1] != b[j - 1]);
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, change});
            // A swap continues from the cell two back in both words. For "hlep" and "help" it
            // takes d[1][1], which is 0, and makes d[3][3] 1 instead of 2.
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
    // Starting one above the limit lets the strict comparison refuse words that are too far away.
    // On a tie the first one considered stays, so commands come before the tool words, and lower
    // codes before higher ones.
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
    // commands_named also matches codes, but this overload takes names only: "29" is dropped here
    // and ends as an unknown name.
    for (const CommandShape *c : commands_named(server, name))
        if (name != std::to_string(c->code)) found.push_back(c);
    if (found.size() == 1) return found[0];
    // For "read_key", where the server has both codes, the sentence offers the present names of 29
    // and 38. `why` is written only when null is returned.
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

std::string result_meaning(Server server, int32_t code) {
    const char *text = result_text(code, server == Server::mirrel);
    return text != nullptr ? text : "";
}

// "0 success, 8 not a usable stream, ..." for the codes listed in `codes`.
static std::string results_text(Server server, const char *codes) {
    std::string text;
    for (const char *p = codes; *p != '\0';) {
        char *end;
        long code = strtol(p, &end, 10);
        // strtol leaves `end` at `p` when it finds no number, as at trailing spaces; without this
        // stop the loop would never move on.
        if (end == p) break;
        text += (text.empty() ? "" : ", ") + std::to_string(code) + " " + result_meaning(server, (int32_t)code);
        p = end;
    }
    return text;
}

std::string meaning_of(Server server, const CommandShape &command, const ItemShape &item) {
    const command_desc *d = command_desc_of(command.code);
    if (d == nullptr) return "";
    // A result item without a meaning of its own is the result code.
    const char *meaning = meaning_of_item(*d, item.name.c_str());
    // A meaning written for the item itself wins over the list of result codes.
    if (item.kind == 'r' && meaning == nullptr) return results_text(server, d->results);
    return meaning != nullptr ? meaning : "(no meaning written)";
}

std::vector<std::string> meanings_of(Server server, const CommandShape &command) {
    const command_desc *d = command_desc_of(command.code);
    if (d == nullptr) return {};
    std::vector<std::string> lines = {d->does};
    std::vector<std::string> said;
    for (const char *shapes : {command.request, command.reply}) {
        for (const ItemShape &item : items_of(shapes)) {
            // Meanings are looked up by item name, so a name found in both request and reply is
            // explained once, at its first place.
            if (std::find(said.begin(), said.end(), item.name) != said.end()) continue;
            said.push_back(item.name);
            lines.push_back(item.name + ": " + meaning_of(server, command, item));
        }
    }
    return lines;
}
