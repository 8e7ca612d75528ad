// The commands sent one at a time: typed at the prompt, piped, or a script
// checked whole.
#include "prompt.h"

#include "help.h"
#include "input.h"
#include "host/pc/keyboard_mode.h"
#include "terminal_text.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

// One command from a statement; false when the run is over (`outcome` says why).
bool run_one(Session &session, Server server, const Statement &s, Variables &vars, Outcome *outcome,
             std::string *error) {
    if (s.help) {
        print_help(server, s.topic);
        return true;
    }
    std::vector<Value> args;
    if (!resolve_args(s, vars, &args, error)) return true;
    *outcome = session.run(s, vars, args);
    return *outcome == Outcome::replied;
}

// The commands ran out before one ended serving: the session ends as quit
// would end it, not with a closed link, which the server takes for a fault.
Outcome end_without_quit(Session &session, Server server, Variables &vars) {
    say("end of the commands without quit: ending the session with terminate");
    Statement quit;
    std::string error;
    parse_line(server, "quit", 0, &quit, &error);
    Outcome outcome = Outcome::replied;
    run_one(session, server, quit, vars, &outcome, &error);
    return outcome;
}

// The server sets its mode as it starts; the first prompt waits for that
// (or for the server's end), so that the two never change it at once.
void await_server_mode(const PromptTerminal &t) {
    termios serving = t.user;
    keyboard_mode_of(&serving);
    if (same_mode(serving, t.user)) return;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up && t.server->running()) {
        termios now;
        if (tcgetattr(0, &now) != 0 || same_mode(now, serving)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// How long a server that was sent its break is given to end before the
// prompt comes back (one that takes longer is still reported when it ends).
const int break_end_wait_ms = 5000;

// "break" at the prompt: Ctrl-C there only cancels the line typed, so the
// break that ends the server (its Ctrl-C) is a word of its own.
bool send_break(const std::string &text, netside::Process *started) {
    size_t at = text.find_first_not_of(" \t"), end = text.find_last_not_of(" \t");
    if (at == std::string::npos || text.compare(at, end + 1 - at, "break") != 0) return false;
    if (started == nullptr) {
        fprintf(stderr, "pryssor-net: break: no server was started here to send it to\n");
        return true;
    }
    try {
        started->signal(SIGINT);
    } catch (const netside::Failure &) {
        // It has ended already: the link says so next.
    }
    return true;
}

// Commands typed or piped a line at a time.  A bad line is said and the
// session goes on (`bad`, if given, notes it: a line typed wrong is typed
// again, a line piped wrong is a fault of the program that sent it); the
// end of the input ends the session as quit does.
template <class Source>
Outcome run_lines(Session &session, Server server, netside::Link &link, Source &source, const char *name,
                  bool *bad, netside::Process *started = nullptr) {
    Variables vars;
    Outcome outcome = Outcome::replied;
    std::string text, error;
    bool broken = false;  // the user sent the server its break: it served, and ends for that
    auto complain = [&](int number) {
        if (name != nullptr) fprintf(stderr, "pryssor-net: %s:%d: %s\n", name, number, terminal_safe(error).c_str());
        else fprintf(stderr, "pryssor-net: %s\n", terminal_safe(error).c_str());
        if (bad != nullptr) *bad = true;
    };
    auto link_closed = [&] {
        if (!link_at_end(link)) session.unasked();
        session.show_control();
        say(session.served() || broken ? "the server closed the link" : "the server ended before serving");
        return Outcome::link_ended;
    };
    for (int number = 1;; number++) {
        Next next = source.next(link.fd(), &text);
        if (next == Next::link_ready) {
            if (name == nullptr) say("");  // off the prompt
            return link_closed();
        }
        if (next == Next::ended) {
            if (name == nullptr) say("");
            return end_without_quit(session, server, vars);
        }
        if (name == nullptr && send_break(text, started)) {
            broken = true;
            // The server's last words come before anything of ours: no
            // prompt is drawn while it ends.
            pollfd p = {link.fd(), POLLIN, 0};
            if (started != nullptr && poll(&p, 1, break_end_wait_ms) > 0) return link_closed();
            continue;
        }
        Statement s;
        error.clear();
        if (!parse_line(server, text, number, &s, &error)) {
            complain(number);
            continue;
        }
        if (s.empty) continue;
        if (!run_one(session, server, s, vars, &outcome, &error)) return outcome;
        if (!error.empty()) complain(number);
    }
}

}  // namespace

Outcome run_typed(Session &session, Server server, netside::Link &link, const PromptTerminal &terminal,
                  netside::Process *started) {
    TypedLines typed;
    if (terminal.server != nullptr) {
        await_server_mode(terminal);
        typed.lend(terminal.user);
    }
    return run_lines(session, server, link, typed, nullptr, nullptr, started);
}

Outcome run_piped(Session &session, Server server, netside::Link &link, bool *bad) {
    PipedLines piped;
    return run_lines(session, server, link, piped, "(standard input)", bad);
}

Outcome run_script(Session &session, Server server, const std::vector<Statement> &script,
                   const std::string &name, bool *failed) {
    Variables vars;
    Outcome outcome = Outcome::replied;
    std::string error;
    for (size_t k = 0; k < script.size(); k++) {
        bool go_on = run_one(session, server, script[k], vars, &outcome, &error);
        if (!error.empty()) {
            fprintf(stderr, "pryssor-net: %s:%d: %s\n", terminal_safe(name).c_str(), script[k].line, terminal_safe(error).c_str());
            *failed = true;
            return outcome;
        }
        if (!go_on) {
            if (k + 1 < script.size())
                say("the rest of the script, from line " + std::to_string(script[k + 1].line) + ", is not sent");
            return outcome;
        }
    }
    return end_without_quit(session, server, vars);
}
