// The commands sent, one at a time: typed at the prompt, piped a line at a
// time, or a script checked whole.  Each runs until a command gets no reply
// or ends serving; commands that run out end the session as quit would.
#pragma once
#include "session.h"

#include <string>
#include <termios.h>
#include <vector>

// A server started here shares our terminal and holds it in its keyboard
// mode while it serves: keys as they are typed, nothing echoed.  A line
// typed at the prompt is read in the mode the user had, and the server's
// mode is put back for the command the line sends.
struct PromptTerminal {
    netside::Process *server = nullptr;  // null: the terminal is ours alone
    termios user{};
};

// At the prompt; a bad line is said and typed again.  `started`: the server
// started here, which "break" interrupts (null: none).
Outcome run_typed(Session &session, Server server, netside::Link &link, const PromptTerminal &terminal,
                  netside::Process *started);
// From standard input as lines arrive; a bad line is said and the session
// goes on, noted in `bad`: it is a fault of the program that sent it.
Outcome run_piped(Session &session, Server server, netside::Link &link, bool *bad);
// A variable that cannot serve its argument stops the script (`failed`).
Outcome run_script(Session &session, Server server, const std::vector<Statement> &script,
                   const std::string &name, bool *failed);
