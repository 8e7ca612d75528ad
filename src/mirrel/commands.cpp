#include "mirrel/commands.h"
#include "mirrel/hostser.h"
#include "mirrel/io_link.h"
#include "shared/command_names.h"
#include "shared/trace.h"

#include <cstdio>

const int16_t go_on = -1;

// ---- The command table ----

struct command_entry {
    int16_t code;
    int16_t (*plain)();
    int16_t (*with_arg)(int16_t);
    int16_t arg;
};

static const command_entry command_table[] = {
    {24, nullptr, nullptr, 0},  // the dispatcher answers it itself
};

static int16_t serve_command() {
    int16_t code;
    if (!read_integer(&code)) return 18;
    command = code;
    for (const command_entry &e : command_table) {
        if (e.code != code) continue;
        if (trace_on) trace_name(command_name(code));
        if (code == 24) {
            write_integer(0);
            return 0;
        }
        return e.plain ? e.plain() : e.with_arg(e.arg);
    }
    if (trace_on) trace_name(nullptr);
    printf("ilegal command %d\n", code);
    return 15;
}

int16_t read_link() {
    int16_t result = serve_command();
    if (trace_on) trace_end();
    return result;
}
