// The one routine that serves a command from a program's dispatcher, for
// both servers alike: what ends serving is read from the description.
#include "shared/serving.h"
#include "shared/items.h"
#include "shared/program.h"
#include "shared/requests.h"
#include "shared/trace.h"
#include "host/process/breaks.h"

// The protocol side of a code as the network sends it, negative codes
// counting as large ones; null for a code without a command.
static protocol_side side_of(const command_places &table, int16_t code) {
    uint16_t place = (uint16_t)code;
    return place < command_codes ? table.at[place] : nullptr;
}

static bool ends_serving(int16_t code) {
    const command_desc *d = command_desc_of(code);
    return d != nullptr && d->ends_serving;
}

// `command` keeps the code before until a new one has been read whole: a
// wrong tag on the code itself shows the previous command's code.
static int16_t serve(const command_places &table, void (*no_command)(int16_t code)) {
    int16_t code;
    if (!read_integer(&code)) return 18;
    command = code;
    protocol_side side = side_of(table, code);
    if (side == nullptr) {
        if (trace_on) trace_name(nullptr);
        items_no_command();  // the bytes that came, traced and kept for the line after the message
        break_bound();  // serving ends: what the program says of it cannot hold the way out
        if (no_command != nullptr) no_command(code);
        return 15;
    }
    if (trace_on) trace_name(command_name(code));
    int16_t result = side();
    return result == go_on && ends_serving(code) ? 0 : result;
}

int16_t serve_command(const command_places &table, void (*no_command)(int16_t code)) {
    int16_t result = serve(table, no_command);
    if (result != go_on) break_bound();  // serving ends: its last trace line cannot hold the way out
    if (trace_on) trace_end();
    return result;
}
