// pryssor-net's own command line: the settings it runs with, and the way
// it refuses a run it cannot make (a line on the standard error, status 2).
#pragma once
#include "commands.h"

#include <optional>
#include <string>
#include <vector>

// The longest a wait of the tool's lasts, "as long as it takes": a longer
// one would put its deadline past the end of what the clock counts.
constexpr double longest_wait_seconds = 30.0 * 24 * 3600;

struct Settings {
    std::string script;  // empty: interactive or standard input
    bool script_given = false;
    std::optional<Server> server;
    std::string boot_file;
    std::optional<size_t> boot_bytes;
    std::optional<size_t> peeks;
    std::string memory_file;
    std::string link, control;
    std::optional<double> timeout;
    bool list = false;
    std::string replay, script_from;  // the trace of --replay, of --script-from
    std::string root;                 // --root, for --replay
    bool unconfined = false;          // --unconfined, for --replay
    std::string program;
    std::vector<std::string> args;
    std::vector<int> given_fds;  // passed on to the server started here
};

// Reads the command line; answers --help and --version, and refuses a
// line that does not make a run, here and now.
Settings parse_settings(int argc, char **argv);

[[noreturn]] void refuse(const std::string &why);
// The whole of a file; false when it cannot be read (errno says why).
bool read_whole(const std::string &path, std::string *out);
