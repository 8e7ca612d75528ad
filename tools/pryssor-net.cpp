// pryssor-net: plays the network of processors against a host file server.
// It starts the server on a link of its own (or reaches one through a link
// setting), answers the root processor's peeks, takes the boot file, and
// then sends filer commands from a script or typed one at a time, printing
// each reply decoded.
#include "boot_source.h"
#include "input.h"
#include "replay.h"
#include "session.h"
#include "ways_out.h"
#include "host/keyboard_mode.h"
#include "host/breaks.h"
#include "host/link.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <sys/time.h>
#include <unistd.h>

static const char usage[] =
    "usage: pryssor-net [OPTION...] SERVER [ARG...]\n"
    "       pryssor-net [OPTION...] --link SETTING [--control SETTING]\n"
    "       pryssor-net [--timeout SECONDS] --replay TRACE [SERVER [ARG...]]\n"
    "       pryssor-net --script-from TRACE\n"
    "Plays the network of processors against a pryssor host file server: starts\n"
    "SERVER (hoxter or mirrel) with ARGs on a link of its own, answers the root\n"
    "processor's peeks, takes the boot file, then sends filer commands and prints\n"
    "each reply decoded, one line a command.\n"
    "\n"
    "  -s, --script FILE   the commands to send, checked whole before the server\n"
    "                      starts (\"-\": standard input, a line at a time); without\n"
    "                      it they are typed at a prompt on a terminal, or taken\n"
    "                      from standard input a line at a time as they arrive\n"
    "  --server NAME       whose commands: hoxter or mirrel (default: from the\n"
    "                      name of SERVER; hoxter with --link)\n"
    "  --boot FILE         the boot file the server sends, for its length and to\n"
    "                      compare (default: the file of the server's -:b)\n"
    "  --boot-bytes N      the length of the boot file, when it is not at hand\n"
    "  --peeks N           peeks to answer before the boot (default: 4096 when\n"
    "                      hoxter boots after an analyse reset, -:x, or with\n"
    "                      --memory and --link; else 0)\n"
    "  --memory FILE       the memory the peeks read: byte 0 at 0x80000000, zero\n"
    "                      beyond the file (default: all zero)\n"
    "  --link SETTING      reach a server started apart, through a setting of the\n"
    "                      forms of PRYSSOR_LINK (a socket: tcp:, tcp-listen:, unix:,\n"
    "                      unix-listen:, fd:N)\n"
    "  --control SETTING   its control channel, in the same forms\n"
    "  --timeout SECONDS   give up a wait for the server that makes no progress\n"
    "                      for so long: its connection, the boot, a reply, its end\n"
    "                      (default: wait as long as it takes)\n"
    "  --list              print the server's commands and their items, and exit\n"
    "  --replay TRACE      play the run of a trace written with PRYSSOR_TRACE_WHOLE=1\n"
    "                      again against SERVER (default: the trace's own command\n"
    "                      line) and compare every reply; 0 the same, 1 at the\n"
    "                      first difference, 2 when it cannot be replayed\n"
    "  --script-from TRACE print a script for -s that sends the run's commands\n"
    "  --version           print the version, and exit\n"
    "  -h, --help          print this text, and exit\n"
    "\n"
    "A script has one command a line, by name or by code, with its arguments:\n"
    "numbers, \"text\" with \\n \\r \\t \\0 \\\\ \\\" \\xNN escapes, or x\"hex bytes\";\n"
    "records are joined with +; \"$name = command ...\" names the first value of\n"
    "the reply for later lines; # starts a comment; \"help [NAME]\" tells what a\n"
    "command takes and answers; \"quit\" or \"exit\" ends the session with the\n"
    "termination command, which is also sent when the commands run out.  At the\n"
    "prompt, Ctrl-C cancels the line being typed; \"break\" sends the server it\n"
    "started the Ctrl-C that ends it.\n"
    "\n"
    "Exit status: the server's (128 + the signal if it was killed); with --link,\n"
    "0, or 1 when the server closed the link first; 2 when pryssor-net itself\n"
    "fails: a bad command line or script line, a link it cannot open, a wait that\n"
    "timed out, a broken reply.\n";

#ifndef PRYSSOR_NET_VERSION
#define PRYSSOR_NET_VERSION "1.0"
#endif

namespace {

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
    std::string program;
    std::vector<std::string> args;
    std::vector<int> given_fds;  // passed on to the server started here
};

[[noreturn]] void refuse(const std::string &why) {
    fprintf(stderr, "pryssor-net: %s\n", why.c_str());
    exit(2);
}

bool read_whole(const std::string &path, std::string *out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    *out = all.str();
    return true;
}

size_t count_value(const std::string &option, const std::string &text) {
    char *end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || text[0] == '-')
        refuse(option + " wants a count, not \"" + text + "\"");
    return (size_t)v;
}

Settings parse_settings(int argc, char **argv) {
    Settings s;
    int i = 1;
    for (; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--") {
            i++;
            break;
        }
        if (a.empty() || a[0] != '-') break;
        std::string value;
        size_t eq = a.find('=');
        bool inline_value = a.rfind("--", 0) == 0 && eq != std::string::npos;
        if (inline_value) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
        }
        auto take = [&]() -> std::string {
            if (inline_value) return value;
            if (i + 1 >= argc) refuse(a + " wants a value");
            return argv[++i];
        };
        if (a == "-h" || a == "--help") {
            fputs(usage, stdout);
            exit(0);
        } else if (a == "--version") {
            puts("pryssor-net " PRYSSOR_NET_VERSION);
            exit(0);
        } else if (a == "-s" || a == "--script") {
            s.script = take();
            s.script_given = true;
        } else if (a == "--server") {
            std::string name = take();
            if (name != "hoxter" && name != "mirrel") refuse("--server is hoxter or mirrel, not " + name);
            s.server = name == "hoxter" ? Server::hoxter : Server::mirrel;
        } else if (a == "--boot") {
            s.boot_file = take();
        } else if (a == "--boot-bytes") {
            s.boot_bytes = count_value(a, take());
        } else if (a == "--peeks") {
            s.peeks = count_value(a, take());
        } else if (a == "--memory") {
            s.memory_file = take();
        } else if (a == "--link") {
            s.link = take();
        } else if (a == "--control") {
            s.control = take();
        } else if (a == "--timeout") {
            std::string t = take();
            char *end = nullptr;
            double v = strtod(t.c_str(), &end);
            if (t.empty() || *end != '\0' || !(v > 0)) refuse("--timeout wants a number of seconds, not \"" + t + "\"");
            s.timeout = v;
        } else if (a == "--list") {
            s.list = true;
        } else if (a == "--replay") {
            s.replay = take();
        } else if (a == "--script-from") {
            s.script_from = take();
        } else {
            refuse("unknown option " + a + " (see --help)");
        }
    }
    if (i < argc) s.program = argv[i++];
    for (; i < argc; i++) s.args.push_back(argv[i]);
    if (!s.list && s.replay.empty() && s.script_from.empty()) {
        if (s.program.empty() && s.link.empty()) refuse("no server to start and no --link (see --help)");
        if (!s.program.empty() && !s.link.empty()) refuse("either a server to start or --link, not both");
        if (!s.control.empty() && s.link.empty()) refuse("--control goes with --link");
    }
    if (!s.server) {
        std::string base = s.program.substr(s.program.find_last_of('/') + 1);
        s.server = base.find("mirrel") != std::string::npos ? Server::mirrel : Server::hoxter;
    }
    return s;
}

// What the server's own command line says about the boot: the boot file,
// and whether hoxter makes the analyse reset with its memory capture.  The
// options that take a parameter are skipped with it, as the servers do.
struct ServerLine {
    std::string boot_file;
    bool named = false;
    bool analyse = false;
    bool no_reset = false;
};

ServerLine read_server_line(Server server, const std::vector<std::string> &args) {
    const char *with_parameter = server == Server::hoxter ? "bclosa" : "bl";
    ServerLine line;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        if (a.size() < 3 || (a[0] != '-' && a[0] != '/') || a[1] != ':') continue;
        char letter = (char)tolower((unsigned char)a[2]);
        if (strchr(with_parameter, letter) != nullptr) {
            if (i + 1 >= args.size()) break;  // the server refuses its command line
            if (letter == 'b' || letter == 'c') {
                line.boot_file = args[i + 1];
                line.named = true;
            }
            i++;
        } else if (letter == 'x') {
            line.analyse = true;
        } else if (letter == 'n' && server == Server::hoxter) {
            line.no_reset = true;
        }
    }
    return line;
}

// `unread`: set when the boot file is one that only the server may read.
BootPlan make_boot_plan(const Settings &s, std::optional<UnreadFile> *unread_file) {
    BootPlan plan;
    ServerLine line;
    if (!s.program.empty()) line = read_server_line(*s.server, s.args);
    std::string file = !s.boot_file.empty() ? s.boot_file : line.boot_file;
    plan.boots = line.named || !s.boot_file.empty() || s.boot_bytes.has_value();
    UnreadFile unread;
    if (!file.empty() && boot_file_unread(file, &unread)) {
        // Reading it would take what the server reads: the server has it.
        plan.length_known = false;
        plan.not_compared = file + " is " + unread.kind + ", which the server reads, not pryssor-net";
        *unread_file = unread;
    } else if (!file.empty()) {
        if (read_whole(file, &plan.file_bytes)) {
            plan.file_name = file;
            plan.bytes = plan.file_bytes.size();
        } else if (!s.boot_file.empty()) {
            refuse("cannot read the boot file " + file + ": " + strerror(errno));
        }
        // Most likely the server cannot read it either, and says so itself.
        else plan.length_known = false;
    }
    if (s.boot_bytes) {
        plan.bytes = *s.boot_bytes;
        plan.length_known = true;
    }
    // A server started apart is not seen: a memory image given for it says
    // that it captures memory.
    const size_t capture_peeks = 16384 / 4;
    if (s.peeks) plan.peeks = *s.peeks;
    else if (*s.server == Server::hoxter && line.named && line.analyse && !line.no_reset) plan.peeks = capture_peeks;
    else if (s.program.empty() && !s.memory_file.empty()) plan.peeks = capture_peeks;
    if (plan.peeks > 0) plan.boots = true;
    if (!s.memory_file.empty()) {
        if (!read_whole(s.memory_file, &plan.memory))
            refuse("cannot read the memory image " + s.memory_file + ": " + strerror(errno));
        plan.memory_name = s.memory_file;
    }
    return plan;
}

// The control channel of a server reached through --control: lines of text.
struct ControlReader {
    int fd = -1;
    std::string partial;

    std::vector<std::string> lines() {
        std::vector<std::string> out;
        char chunk[512];
        while (fd >= 0) {
            ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                partial.append(chunk, (size_t)n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) fd = -1;  // closed: no more lines
                break;
            }
        }
        for (size_t nl; (nl = partial.find('\n')) != std::string::npos; partial.erase(0, nl + 1))
            out.push_back(partial.substr(0, nl));
        return out;
    }
};

// The wait for a connection is bounded by --timeout through the host
// layer's own break: the listener checks it while it waits, and a connect
// is cut short by the signal.
std::string awaited_setting;
double awaited_seconds = 0;

void connection_timed_out(int) {
    char seconds[32];
    snprintf(seconds, sizeof seconds, "%g", awaited_seconds);
    refuse("timed out after " + std::string(seconds) + " s awaiting the connection of " + awaited_setting);
}

// Said on a terminal, as the servers say it: where the server is awaited
// (the port a tcp-listen:0 got, say).
void tell_where_waiting(const char *const *where, int count) {
    if (!isatty(STDERR_FILENO)) return;
    std::string line = "pryssor-net: waiting for the server";
    if (where[0] != nullptr) line += std::string(" on ") + where[0];
    if (count > 1 && where[1] != nullptr)
        line += std::string(where[0] != nullptr ? " and its control channel on " : "'s control channel on ") + where[1];
    fprintf(stderr, "%s\n", line.c_str());
}

// The --link setting and the --control one, if given: both listen before
// either connection is taken, since a server may connect to them in either
// order.
void open_socket_settings(const Settings &settings, int *fds) {
    const std::string options[2] = {"--link", "--control"};
    const char *texts[2] = {settings.link.c_str(), settings.control.c_str()};
    int count = settings.control.empty() ? 1 : 2;
    std::optional<double> timeout = settings.timeout;
    if (timeout) {
        static const int alarm_signal[] = {SIGALRM};
        break_install(connection_timed_out, alarm_signal, 1);
        awaited_setting = "--link " + settings.link;
        if (count > 1) awaited_setting += " and --control " + settings.control;
        awaited_seconds = *timeout;
        itimerval t{};
        t.it_value.tv_sec = (time_t)*timeout;
        t.it_value.tv_usec = (suseconds_t)((*timeout - (double)(time_t)*timeout) * 1e6);
        if (t.it_value.tv_sec == 0 && t.it_value.tv_usec == 0) t.it_value.tv_usec = 1;
        setitimer(ITIMER_REAL, &t, nullptr);
    }
    link_stream s[2];
    char why[256];
    int failed = 0;
    bool opened = link_streams_open(texts, count, s, tell_where_waiting, why, sizeof why, &failed);
    if (timeout) {
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        if (!opened) dos_check_break();  // a connect the timer cut short says so
        break_signal = 0;
    }
    if (!opened) refuse("cannot open " + options[failed] + " " + texts[failed] + ": " + why);
    for (int i = 0; i < count; i++) {
        struct stat st;
        if (s[i].in_fd != s[i].out_fd || fstat(s[i].in_fd, &st) != 0 || !S_ISSOCK(st.st_mode))
            refuse(options[i] + " " + texts[i] + " is not a socket; pryssor-net needs one");
        fds[i] = s[i].in_fd;
    }
}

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

// The far end of the link: a server started here, or one reached through
// --link.  A server started here shares our terminal, as if started by
// itself: its console is the user's, and so is the Ctrl-C that ends it; only
// commands read from standard input keep that to themselves.
struct FarEnd {
    std::unique_ptr<netside::Process> process;
    netside::Link connected;
    ControlReader control;
    netside::Link *link = &connected;
    ControlLines control_lines;
};

void reach_server(const Settings &settings, bool commands_on_stdin, netside::Millis timeout, FarEnd *far) {
    try {
        if (settings.program.empty()) {
            int fds[2];
            open_socket_settings(settings, fds);
            far->connected = netside::Link(fds[0], timeout);
            if (!settings.control.empty()) {
                far->control.fd = fds[1];
                far->control_lines = [far] { return far->control.lines(); };
            }
            return;
        }
        netside::Options o;
        o.args = settings.args;
        o.control = true;
        o.in = commands_on_stdin ? netside::Stdin::null : netside::Stdin::inherit;
        o.out = netside::Sink::inherit;
        o.err = netside::Sink::inherit;
        o.timeout = timeout;
        o.pass_fds = settings.given_fds;
        far->process = std::make_unique<netside::Process>(settings.program, o);
        signal(SIGINT, SIG_IGN);  // the server's to handle; we report how it ended
        far->link = &far->process->link;
        netside::Process *p = far->process.get();
        far->control_lines = [p] { return p->control_lines_so_far(); };
    } catch (const netside::Failure &e) {
        refuse(e.what());
    }
}

// A server started here shares our terminal and holds it in its keyboard
// mode while it serves: keys as they are typed, nothing echoed.  A line
// typed at the prompt is read in the mode the user had, and the server's
// mode is put back for the command the line sends.
struct PromptTerminal {
    netside::Process *server = nullptr;  // null: the terminal is ours alone
    termios user{};
};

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

// Commands typed or piped a line at a time.  A bad line is said and the
// session goes on (`bad`, if given, notes it: a line typed wrong is typed
// again, a line piped wrong is a fault of the program that sent it); the
// end of the input ends the session as quit does.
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

template <class Source>
Outcome run_lines(Session &session, Server server, netside::Link &link, Source &source, const char *name,
                  bool *bad, netside::Process *started = nullptr) {
    Variables vars;
    Outcome outcome = Outcome::replied;
    std::string text, error;
    auto complain = [&](int number) {
        if (name != nullptr) fprintf(stderr, "pryssor-net: %s:%d: %s\n", name, number, error.c_str());
        else fprintf(stderr, "pryssor-net: %s\n", error.c_str());
        if (bad != nullptr) *bad = true;
    };
    for (int number = 1;; number++) {
        Next next = source.next(link.fd(), &text);
        if (next == Next::link_ready) {
            if (name == nullptr) say("");  // off the prompt
            if (!link_at_end(link)) session.unasked();
            session.show_control();
            say(session.served() ? "the server closed the link" : "the server ended before serving");
            return Outcome::link_ended;
        }
        if (next == Next::ended) {
            if (name == nullptr) say("");
            return end_without_quit(session, server, vars);
        }
        if (name == nullptr && send_break(text, started)) continue;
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

// The commands of a script, until one gets no reply or ends serving.  A
// variable that cannot serve its argument stops it (`failed`).
Outcome run_script(Session &session, Server server, const std::vector<Statement> &script,
                   const std::string &name, bool *failed) {
    Variables vars;
    Outcome outcome = Outcome::replied;
    std::string error;
    for (size_t k = 0; k < script.size(); k++) {
        bool go_on = run_one(session, server, script[k], vars, &outcome, &error);
        if (!error.empty()) {
            fprintf(stderr, "pryssor-net: %s:%d: %s\n", name.c_str(), script[k].line, error.c_str());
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

}  // namespace

int main(int argc, char **argv) {
    std::vector<int> given_fds = given_descriptors();  // before any of our own
    ways_out_install();
    Settings settings = parse_settings(argc, argv);
    settings.given_fds = given_fds;
    const Server server = *settings.server;
    if (settings.list) {
        print_commands(server);
        return 0;
    }
    if (!settings.script_from.empty()) return script_from_trace(settings.script_from);
    if (!settings.replay.empty())
        return replay_run({settings.replay, settings.program, settings.args, settings.timeout});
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
                                               : netside::Millis(30LL * 24 * 3600 * 1000);
    netside::set_default_timeout(timeout);
    FarEnd far;
    reach_server(settings, input == Input::piped, timeout, &far);
    if (unread && far.process) plan.sent_all = boot_sent_all(far.process.get(), *unread, given_fds);
    if (user_mode_saved && input == Input::typed) terminal.server = far.process.get();

    // A server that has closed the link is ending: its status is waited for
    // a little, never for good.
    auto server_exit = [&far]() -> int {
        if (!far.process) return -1;
        for (int i = 0; i < 200 && far.process->running(); i++) usleep(10000);
        if (far.process->running()) return -1;
        netside::Exit e = far.process->wait();
        return e.exited ? e.code : -1;
    };
    Session session(server, *far.link, far.control_lines, server_exit);
    Outcome outcome = Outcome::replied;
    bool failed = false, bad_lines = false;
    try {
        if (!session.boot(plan)) {
            outcome = Outcome::link_ended;
        } else if (input == Input::typed) {
            TypedLines typed;
            if (terminal.server != nullptr) {
                await_server_mode(terminal);
                typed.lend(terminal.user);
            }
            outcome = run_lines(session, server, *far.link, typed, nullptr, nullptr, far.process.get());
        } else if (input == Input::piped) {
            PipedLines piped;
            outcome = run_lines(session, server, *far.link, piped, "(standard input)", &bad_lines);
        } else {
            outcome = run_script(session, server, script, settings.script, &failed);
        }
    } catch (const netside::Failure &e) {
        fprintf(stderr, "pryssor-net: %s\n", e.what());
        failed = true;
    }

    // Left with the protocol broken or half a request sent: only closing
    // the link ends it.
    if (failed || outcome == Outcome::replied) far.link->close();
    failed = failed || bad_lines;
    if (!far.process) return failed ? 2 : outcome == Outcome::link_ended ? 1 : 0;
    std::string name = settings.program.substr(settings.program.find_last_of('/') + 1);
    try {
        netside::Exit e = far.process->wait();
        // A server killed outright cannot put the user's mode back itself.
        ways_out_give_mode_back();
        say(name + ": " + e.describe());
        if (failed) return 2;
        return e.exited ? e.code : 128 + e.signal;
    } catch (const netside::Failure &e) {
        fprintf(stderr, "pryssor-net: %s\n", e.what());
        return 2;
    }
}
