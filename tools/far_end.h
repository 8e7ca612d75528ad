// The far end of the link: a server started here, or one reached through
// --link (and its --control channel).  A server started here shares our
// terminal, as if started by itself: its console is the user's, and so is
// the Ctrl-C that ends it; only commands read from standard input keep that
// to themselves.
#pragma once
#include "session.h"
#include "settings.h"

#include <memory>
#include <string>
#include <vector>

// The control channel of a server reached through --control: lines of text.
struct ControlReader {
    int fd = -1;
    std::string partial;

    std::vector<std::string> lines();
};

struct FarEnd {
    std::unique_ptr<netside::Process> process;
    netside::Link connected;
    ControlReader control;
    netside::Link *link = &connected;
    ControlLines control_lines;
};

// Starts the server, or reaches it through the settings; refuses the run
// when it cannot.
void reach_server(const Settings &settings, bool commands_on_stdin, netside::Millis timeout, FarEnd *far);

// The exit status of a server started here that has closed the link, once
// it has ended (-1 when it is not known): a ServerExit.
int server_exit_soon(FarEnd &far);

// The status pryssor-net ends with, once the session is over: the server's
// when it was started here (waited for, and said), else from the outcome;
// 2 when pryssor-net failed (`failed`: the protocol broke; `bad_lines`: a
// line piped was wrong, which leaves the link as it is).
int far_end_status(FarEnd &far, const std::string &program, bool failed, bool bad_lines, Outcome outcome);
