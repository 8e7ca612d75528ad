// pryssor-net: plays the network of processors against a host file server.
// It starts the server on a link of its own (or reaches one through a link
// setting), answers the root processor's peeks, takes the boot file, and
// then sends filer commands from a script or typed one at a time, printing
// each reply decoded.
//
// This file is the dispatch: which run the settings ask for, and the
// session's course from the boot to the server's end.  The concerns around
// it, a file each: settings, boot_plan, far_end, prompt (the commands typed,
// piped or scripted), session, script, input, help, replay.
#include "boot_plan.h"
#include "far_end.h"
#include "help.h"
#include "prompt.h"
#include "replay.h"
#include "ways_out.h"
#include "terminal_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <termios.h>
#include <unistd.h>

namespace {

// Where the commands come from.
enum class Input {
    script_file,  // -s FILE: read and checked whole first
    piped,        // standard input, not a terminal (or -s -): a line at a time
    typed         // the terminal, at a prompt
};

Input input_of(const Settings &s) {
    if (s.script_given && s.script != "-") return Input::script_file;
    if (s.script_given || !isatty(0)) return Input::piped;
    return Input::typed;
}

std::vector<Statement> load_script_file(const Settings &s) {
    std::string text;
    if (!read_whole(s.script, &text)) refuse("cannot read the script " + s.script + ": " + strerror(errno));
    std::vector<Statement> statements;
    std::string error;
    if (!load_script(*s.server, text, s.script, &statements, &error)) refuse(error);
    return statements;
}

// The session with the far end: the boot, then the commands from `input`.
// `failed`: pryssor-net failed, the protocol broken; `bad_lines`: a line
// piped was wrong.
Outcome run_session(Session &session, const Settings &settings, Input input, const std::vector<Statement> &script,
                    FarEnd &far, const PromptTerminal &terminal, const BootPlan &plan, bool *failed,
                    bool *bad_lines) {
    const Server server = *settings.server;
    try {
        if (!session.boot(plan)) return Outcome::link_ended;
        if (input == Input::typed) return run_typed(session, server, *far.link, terminal, far.process.get());
        if (input == Input::piped) return run_piped(session, server, *far.link, bad_lines);
        return run_script(session, server, script, settings.script, failed);
    } catch (const netside::Failure &e) {
        fprintf(stderr, "pryssor-net: %s\n", terminal_safe_lines(e.what()).c_str());
        *failed = true;
        return Outcome::replied;
    }
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<int> given_fds = given_descriptors();  // before any of our own
    ways_out_install();
    Settings settings = parse_settings(argc, argv);
    settings.given_fds = given_fds;
    const Server server = *settings.server;
    if (settings.list) {
        std::vector<std::string> names = settings.args;
        if (!settings.program.empty()) names.insert(names.begin(), settings.program);
        return list_commands(server, names);
    }
    if (settings.program == "help") return help_without_server(server, settings.args);  // no server needed
    if (!settings.script_from.empty()) return script_from_trace(settings.script_from);
    if (!settings.replay.empty())
        return replay_run({settings.replay, settings.program, settings.args, settings.timeout, settings.root,
                           settings.unconfined});
    const Input input = input_of(settings);
    PromptTerminal terminal;
    // A server started here reads keys from our standard input unless the
    // commands come from it: its mode is the user's again when it ends.
    bool user_mode_saved = input != Input::piped && isatty(0) && tcgetattr(0, &terminal.user) == 0;
    if (user_mode_saved) ways_out_keep_mode(terminal.user);
    std::vector<Statement> script;
    if (input == Input::script_file) script = load_script_file(settings);
    std::optional<UnreadFile> unread;
    BootPlan plan = make_boot_plan(settings, &unread);
    netside::Millis timeout = settings.timeout ? netside::Millis((long long)(*settings.timeout * 1000))
                                               : netside::Millis((long long)(longest_wait_seconds * 1000));
    netside::set_default_timeout(timeout);
    FarEnd far;
    reach_server(settings, input == Input::piped, timeout, &far);
    if (unread && far.process) plan.sent_all = boot_sent_all(far.process.get(), *unread, given_fds);
    if (user_mode_saved && input == Input::typed) terminal.server = far.process.get();
    Session session(server, *far.link, far.control_lines, [&far] { return server_exit_soon(far); });
    if (far.process) session.shares_console();  // the server writes where we print
    bool failed = false, bad_lines = false;
    Outcome outcome = run_session(session, settings, input, script, far, terminal, plan, &failed, &bad_lines);
    return far_end_status(far, settings.program, failed, bad_lines, outcome);
}
