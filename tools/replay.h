// A run played again from its trace, and a script made from one.
#pragma once
#include <optional>
#include <string>
#include <vector>

struct ReplaySettings {
    std::string trace;
    std::string program;             // empty: the trace's own command line
    std::vector<std::string> args;   // none: the trace's own arguments
    std::optional<double> timeout;   // seconds without progress, or none
    std::string root;                // --root: the directory the replay may change
    bool unconfined = false;         // --unconfined: confined as the run was, or not at all
};

// pryssor-net --replay: 0 when every reply is the same as the trace's, 1 at
// the first difference, 2 when the trace cannot be replayed.
int replay_run(const ReplaySettings &settings);

// pryssor-net --script-from: prints a script for -s that sends the run's
// commands; 0, or 2 when the trace cannot be read or its records are cut.
int script_from_trace(const std::string &trace);
