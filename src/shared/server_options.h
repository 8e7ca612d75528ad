// The options of the servers' command lines, described once: each server's
// letters, which take a parameter (and the line said when it is missing),
// and what they tell of the boot.  Each server's parse_command reads its
// own table; pryssor-net reads them to find the boot file and the analyse
// reset in the command line it starts a server with.
#pragma once
#include <cstdint>
#include <span>

// What an option tells of the boot, for a reader of the command line that
// is not the server; the server's own parse acts on the letter.
enum class option_role : uint8_t { other, boot_file, no_reset, analyse };

struct option_entry {
    char letter;
    const char *missing;  // message when the parameter is missing; null: none taken
    option_role role = option_role::other;
};

extern const std::span<const option_entry> hoxter_options;
extern const std::span<const option_entry> mirrel_options;

// The letter of an option argument ("-:x" or "/:x", any case folded to lower
// case), or 0 when the argument is not an option.
char option_letter(const char *arg);
// The entry of `arg` in `table`; null when it is no option there (an
// argument the server takes for text).
const option_entry *find_option(std::span<const option_entry> table, const char *arg);
