// Every filer command, described once: its code and name, the items of its
// request and reply, which servers answer it, whether it ends serving, and
// what its values mean.  The trace's names, pryssor-net's command shapes and
// help, and docs/commands.md are made from it; both servers end serving where
// it says (shared/serving.h), and a test holds each program's dispatcher to it
// code by code, reply by reply.
#pragma once
#include <cstdint>

// Codes 0 to 63 have a place; every other code is refused by both servers.
constexpr int command_codes = 64;

// Which servers answer a command.
enum : uint8_t { by_hoxter = 1, by_mirrel = 2, by_both = by_hoxter | by_mirrel };

// The meaning of one item's values, "stream_id" -> "0 to 19 ...".
struct item_meaning {
    const char *item;
    const char *meaning;
};

// Items are written "kind:name ..." in order, after the command code.
//   request kinds  n  an INT32          s  a record (text or bytes)
//   reply kinds    n  an INT32, a number
//                  r  the result code (always last)
//                  t  an INT32 time in seconds since 1970
//                  c  an INT32 character code
//                  v  an INT32 version number, 0x105 for 1.5
//                  d  an INT32 date, one number a byte: day, month, century, year
//                  s  a record of text         b  a record of bytes
//                  k  a record of 4 bytes: a time, most significant byte first
//                  f  a record of 6 bytes: a time and a type, least significant first
struct command_desc {
    int16_t code;
    const char *name;           // unique; the trace's and the scripts' name
    uint8_t servers;            // by_hoxter, by_mirrel or by_both
    bool ends_serving = false;  // serving ends after the reply
    const char *request;
    const char *reply;
    const char *mirrel_reply = nullptr;  // null: mirrel answers as hoxter does
    const char *does;           // what it does and what its reply tells
    const char *results;        // the result codes it answers, "0 8 99"
    item_meaning items[4] = {};  // its own items; those many share are in shared_items
};

extern const command_desc command_descs[];
extern const int command_desc_count;

// Items that mean the same in every command that has them.
extern const item_meaning shared_items[];
extern const int shared_item_count;

// The result codes every command shares; two carry the server's own limits.
struct result_desc {
    int16_t code;
    const char *hoxter;
    const char *mirrel;  // null: as for hoxter
};
extern const result_desc result_descs[];
extern const int result_desc_count;

// The command with this code, or null for a code without one.
const command_desc *command_desc_of(int32_t code);

// The name of the command with this code, or null for a code without one:
// what the trace shows.  Each code has a name of its own, also where two
// codes share a routine: open_stream_in (3) and open_stream_out (4),
// read_key_nowait (29) and read_key_wait (38), terminate_go_on (0) and
// terminate (24).
const char *command_name(int16_t code);

// What an item of this command means: its own meaning, else the shared
// one; null for an item neither describes (a result item: the result code,
// with the codes in `results`).
const char *meaning_of_item(const command_desc &c, const char *item);

// "success", "end of data", ... for one server; null for a code without one.
const char *result_text(int32_t code, bool mirrel);
