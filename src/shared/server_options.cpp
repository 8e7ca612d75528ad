// The servers' option letters, described once, and finding an argument's
// option in a server's table.
#include "shared/server_options.h"

#include <cctype>

namespace {

// Finds the table entry for a command-line argument: option_letter reduces the argument to a
// lower-case letter, and find_option walks the given table for it. The spans refer to the
// file-local tables without copying them, so a returned entry stays valid for the whole run.
const option_entry hoxter_table[] = {
    {'b', "Missing boot file name parameter\n", option_role::boot_file},
    {'c', "Missing boot file name parameter\n", option_role::boot_file},
    {'l', "Missing link address parameter\n"},   {'o', "Missing option flag parameter\n"},
    {'s', "Missing board size parameter\n"},     {'a', "Missing load address parameter\n"},
    {'e', nullptr}, {'n', nullptr, option_role::no_reset}, {'x', nullptr, option_role::analyse},
    {'i', nullptr}, {'d', nullptr}, {'#', nullptr},
};

const option_entry mirrel_table[] = {
    {'b', "Missing boot file name parameter\n", option_role::boot_file},
    {'l', "Missing link address parameter\n"},
    {'e', nullptr}, {'x', nullptr, option_role::analyse}, {'i', nullptr},
};

}  // namespace

const std::span<const option_entry> hoxter_options = hoxter_table;
const std::span<const option_entry> mirrel_options = mirrel_table;

char option_letter(const char *arg) {
    // An empty argument fails on its NUL before arg[1] is read. "-:B" gives 'b'; "-:" alone gives
    // 0, like a plain word.
    if ((arg[0] != '-' && arg[0] != '/') || arg[1] != ':') return 0;
    // The cast matters: tolower is undefined for a negative char.
    return (char)tolower((unsigned char)arg[2]);
}

const option_entry *find_option(std::span<const option_entry> table, const char *arg) {
    char letter = option_letter(arg);
    if (letter == '\0') return nullptr;
    for (const option_entry &o : table)
        if (o.letter == letter) return &o;
    return nullptr;
}
