// The filer commands as the network side sees them: for each server, every
// command's code, its name in scripts, and the items of its request and
// reply.  They are made from the one description of every command
// (src/shared/command_descs.h), which drives the encoding of requests and the
// decoding of replies; nothing here knows a command by itself.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class Server { hoxter, mirrel };

// An item of a request or a reply: its kind and the name shown for it.
//   request kinds  n  an INT32 (the whole 32 bits are sent)
//                  s  a record (text or bytes)
//   reply kinds    n  an INT32, shown as a number
//                  r  the result code, shown with its meaning (always last)
//                  t  an INT32 time in seconds since 1970, shown as a date too
//                  c  an INT32 character code, shown as the character too
//                  v  an INT32 version number, 0x105 shown as 1.5 too
//                  d  an INT32 date, one number a byte, shown as 19.5.1988 too
//                  s  a record shown as text
//                  b  a record shown as bytes
//                  k  a record of 4 bytes: a time, most significant byte first
//                  f  a record of 6 bytes: a time and a type, least significant first
struct ItemShape {
    char kind;
    std::string name;
};

struct CommandShape {
    int16_t code;
    const char *name;     // the servers' own name for the code, unique
    const char *request;  // "kind:name ..." in order
    const char *reply;
    bool ends_serving;    // the server ends after its reply
};

std::vector<ItemShape> items_of(const char *shapes);

const std::vector<CommandShape> &commands_of(Server server);
const CommandShape *find_command(Server server, int32_t code);
// By name; on failure `why` says what went wrong (an unknown name, with a
// near miss if there is one, or a name that stands for several codes and
// which names to use instead).
const CommandShape *find_command(Server server, std::string_view name, std::string *why);
// Every command a name or a code stands for: one, two for a name the codes
// used to share, or none.
std::vector<const CommandShape *> commands_named(Server server, std::string_view name);
// The command or word of the scripts nearest to a mistyped `word`; empty
// when none is near enough.
std::string near_miss(Server server, std::string_view word);
// "no command NAME in hoxter (did you mean NEAR?)"
std::string unknown_name(Server server, std::string_view name);

// What a command does, then what its items' values mean, one line an item
// ("stream_id: 0 to 19 ..."), the result with the codes the command answers.
std::vector<std::string> meanings_of(Server server, const CommandShape &command);
// What one item of the command means; for the result, the codes it answers.
std::string meaning_of(Server server, const CommandShape &command, const ItemShape &item);

// "success", "end of data", ...; empty for a code without a meaning.
std::string result_meaning(Server server, int32_t code);
const char *server_name(Server server);
