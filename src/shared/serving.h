// What a dispatcher is: a program's protocol sides placed by their codes,
// filled from {code, protocol side} entries by the build, which refuses two
// entries with one code.  Each program keeps its own, `command_table`.
#pragma once
#include <cstddef>
#include <cstdint>
#include "shared/command_descs.h"

// A protocol side reads its request, replies, and answers go_on
// (shared/requests.h), or 17 (record) or 18 (INT32) after a wrong tag,
// before any reply.
using protocol_side = int16_t (*)();

// A protocol side given a constant by its entry: open_stream's open mode,
// open_file's lifetime, read_key's wait.
template <int16_t (*side)(int16_t), int16_t constant> int16_t given() { return side(constant); }

struct command_entry {
    int16_t code;
    protocol_side side;
};

// A dispatcher: the protocol side at each code's place, null for a code
// without a command.  Whether an entry's protocol side is null is no
// constant in every build (the sanitizers' among them), so the build cannot
// check it; such an entry is served as a code without a command.
struct command_places {
    protocol_side at[command_codes];
};

// Never defined: reaching one of them while the build fills a dispatcher
// stops the build, with the fault in the function's name.
void two_dispatch_entries_with_one_code();
void a_dispatch_entry_outside_0_to_63();

template <size_t n> consteval command_places place_commands(const command_entry (&entries)[n]) {
    command_places table{};
    bool placed[command_codes] = {};
    for (const command_entry &e : entries) {
        if (e.code < 0 || e.code >= command_codes) a_dispatch_entry_outside_0_to_63();
        if (placed[e.code]) two_dispatch_entries_with_one_code();
        placed[e.code] = true;
        table.at[e.code] = e.side;
    }
    return table;
}

// Serves one command from a program's dispatcher: reads its code into
// `command`, runs its protocol side, and answers go_on, or the termination
// code that ends serving: 0 after a command that the description says ends
// serving, 17 or 18 after a wrong tag, 15 for a code without a command
// (after `no_command` has said what the program says of it, unless null).
int16_t serve_command(const command_places &table, void (*no_command)(int16_t code));
