// How a replay starts its server: which binary, confined where, with what
// environment.  A trace is someone else's data: it never picks the program
// that runs, nor a setting of the server's beyond its own arguments.
#pragma once
#include "netside.h"
#include "replay.h"
#include "trace_read.h"

#include <string>

struct ReplayStart {
    std::string binary;      // run as given (a name without / is looked up on PATH)
    std::string directory;   // where the server starts: the replay's own
    std::string root;        // the server's PRYSSOR_ROOT; empty: unconfined
    bool as_recorded = false;  // --unconfined: the trace's own confinement
    std::string shared;      // the server's PRYSSOR_ENV while confined
    std::string how;         // the first line's account of the three
};

// False with `error` set when the replay cannot be set up: the trace names
// a program other than the two servers and no SERVER was given, a root
// that is not a directory, a boot file missing.
// `names_read`: the plain names the run read with command 35, by commas.
bool replay_start_of(const TraceRun &run, const std::string &names_read, const ReplaySettings &s,
                     const std::vector<std::string> &args, ReplayStart *start, std::string *error);

// The server's environment: the link's, the confinement chosen, and the
// user's own for the rest (the variables command 35 reads are the user's).
void replay_environment(const ReplayStart &start, netside::Options *o);
