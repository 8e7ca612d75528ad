// pryssor-net's command line: its usage text, and the settings read from it.
#include "settings.h"
#include "terminal_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

// Turns the argument vector into one Settings value, or ends the process while doing so.
// parse_settings walks the options first, then takes the server's name and its arguments, and last
// checks the combination, so the order in which options are given does not matter to those checks.
// Anything unusable goes through refuse, which exits with status 2, so a Settings that is returned
// has passed every check here. Nothing is opened while parsing: file names are stored as text, and
// read_whole is there for callers that want the contents.
static const char usage[] =
    "usage: pryssor-net [OPTION...] SERVER [ARG...]\n"
    "       pryssor-net [OPTION...] --link SETTING [--control SETTING]\n"
    "       pryssor-net [--timeout SECONDS] [--root DIR | --unconfined] --replay TRACE\n"
    "                   [SERVER [ARG...]]\n"
    "       pryssor-net --script-from TRACE\n"
    "       pryssor-net [--server NAME] --list [COMMAND...]\n"
    "       pryssor-net [--server NAME] help [COMMAND...]\n"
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
    "                      (default: wait as long as it takes; a replay: the\n"
    "                      trace's largest gap between two lines, plus 10 s)\n"
    "  --list [COMMAND...] print the server's commands (or those named) and their\n"
    "                      items, and exit; hoxter's marks those mirrel answers too\n"
    "  --replay TRACE      play the run of a trace written with PRYSSOR_TRACE_WHOLE=1\n"
    "                      again against SERVER (default: the hoxter or mirrel\n"
    "                      beside pryssor-net, else on PATH, with the trace's\n"
    "                      arguments; never a program the trace names) and compare\n"
    "                      every reply and the end; 0 the same, 1 at the first\n"
    "                      difference, 2 when it cannot be replayed.  The server\n"
    "                      is confined to the current directory (--root DIR, else\n"
    "                      PRYSSOR_ROOT when set): replay a stranger's trace in a copy\n"
    "  --root DIR          the directory a replay's server is confined to\n"
    "  --unconfined        replay as the run was recorded, unconfined or confined\n"
    "                      to its own root: host commands, any file by any name;\n"
    "                      for a trace you trust\n"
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
// Only a default: a build that defines the macro itself keeps its own value. It must be a string
// literal, since --version joins it to the text before it at compile time.
#define PRYSSOR_NET_VERSION "1.0"
#endif

namespace {

// Reads a decimal count for the option named, which serves only to word the refusal. There is no
// error return: a bad count ends the process.
size_t count_value(const std::string &option, const std::string &text) {
    char *end = nullptr;
    // strtoull sets errno on overflow but never clears it, so a value left from an earlier call
    // would make a good count look bad.
    errno = 0;
    unsigned long long v = strtoull(text.c_str(), &end, 10);
    // Each test catches what the others let through. An empty text leaves end on its terminator,
    // as a complete number does; "12k" stops at the k; a number past the type's range sets errno;
    // and strtoull accepts "-1", wrapping it to a huge value.
    if (text.empty() || *end != '\0' || errno != 0 || text[0] == '-')
        refuse(option + " wants a count, not \"" + text + "\"");
    return (size_t)v;
}

}  // namespace

// Since it never returns, callers use it in the middle of an expression or a lambda without
// handling a result. It leaves by exit, so the callers' local objects are not destroyed.
[[noreturn]] void refuse(const std::string &why) {
    // The reason often quotes words of the command line, so it is escaped as a whole: a line break
    // inside it prints as \x0A and the message stays on one line.
    fprintf(stderr, "pryssor-net: %s\n", terminal_safe(why).c_str());
    exit(2);
}

// On failure *out is left as it was. Binary mode keeps the bytes exactly as stored.
bool read_whole(const std::string &path, std::string *out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    // An empty file inserts nothing, which sets the fail bit of `all`, not of `in`; str() then
    // gives an empty string and the result is still true.
    all << in.rdbuf();
    *out = all.str();
    return true;
}

// The index i is shared by three stages: the option loop, the value taker inside it, and the
// collecting of the program and its arguments after it. Each leaves i at the first word not yet
// used.
Settings parse_settings(int argc, char **argv) {
    Settings s;
    int i = 1;
    for (; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--") {
            // Steps past the "--" itself, because break skips the loop's own increment. The next
            // word is then the program even if it begins with a dash.
            i++;
            break;
        }
        // The first plain word ends the options, so what follows it, dashes included, belongs to
        // the server and is not interpreted here.
        if (a.empty() || a[0] != '-') break;
        std::string value;
        size_t eq = a.find('=');
        // Only long options carry a value after "=", split at the first one: "--boot=a=b" gives
        // the value "a=b". A short "-s=x" is not split and is refused as unknown.
        bool inline_value = a.rfind("--", 0) == 0 && eq != std::string::npos;
        if (inline_value) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
        }
        // Called only by options that need a value. Advancing i here keeps the loop from reading
        // the value as an option; the word is taken whatever it looks like, which is how "-s -"
        // works.
        auto take = [&]() -> std::string {
            if (inline_value) return value;
            if (i + 1 >= argc) refuse(a + " wants a value");
            return argv[++i];
        };
        if (a == "-h" || a == "--help") {
            // Acts as soon as it is met: a bad option before it is refused first, and one after it
            // is never looked at.
            fputs(usage, stdout);
            exit(0);
        } else if (a == "--version") {
            puts("pryssor-net " PRYSSOR_NET_VERSION);
            exit(0);
        } else if (a == "-s" || a == "--script") {
            s.script = take();
            // Kept apart from the name so that an empty one, as from "--script=", can be told from
            // no option at all.
            s.script_given = true;
        } else if (a == "--server") {
            std::string name = take();
            if (name != "hoxter" && name != "mirrel") refuse("--server is hoxter or mirrel, not " + name);
            s.server = name == "hoxter" ? Server::hoxter : Server::mirrel;
        } else if (a == "--boot") {
            s.boot_file = take();
        } else if (a == "--boot-bytes") {
            // The setting is optional, so a given 0 stays distinct from a length that was not
            // given.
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
            // Written as !(v > 0) rather than v <= 0 so that "nan", which strtod accepts, is
            // refused along with zero and negatives.
            if (t.empty() || *end != '\0' || !(v > 0)) refuse("--timeout wants a number of seconds, not \"" + t + "\"");
            // Larger values, "inf" among them, are lowered to 2592000 seconds (30 days) without a
            // message.
            s.timeout = std::min(v, longest_wait_seconds);
        } else if (a == "--list") {
            s.list = true;
        } else if (a == "--replay") {
            s.replay = take();
        } else if (a == "--root") {
            s.root = take();
        } else if (a == "--unconfined") {
            s.unconfined = true;
        } else if (a == "--script-from") {
            s.script_from = take();
        } else {
            refuse("unknown option " + a + " (see --help)");
        }
    }
    // With --list there is no server to start, so the first command named lands in program and the
    // rest in args.
    if (i < argc) s.program = argv[i++];
    for (; i < argc; i++) s.args.push_back(argv[i]);
    if ((!s.root.empty() || s.unconfined) && s.replay.empty()) refuse("--root and --unconfined go with --replay");
    if (!s.root.empty() && s.unconfined) refuse("either --root or --unconfined, not both");
    // Listing, replaying, extracting a script and "help" can all do without a server or a link.
    // Any other run needs exactly one of the two, which the next two checks enforce between them.
    if (!s.list && s.replay.empty() && s.script_from.empty() && s.program != "help") {
        if (s.program.empty() && s.link.empty()) refuse("no server to start and no --link (see --help)");
        if (!s.program.empty() && !s.link.empty()) refuse("either a server to start or --link, not both");
        if (!s.control.empty() && s.link.empty()) refuse("--control goes with --link");
    }
    // Waits until the program is known, and leaves an explicit --server alone.
    if (!s.server) {
        // Only the last part of the path counts: "/opt/mirrel/hoxter" gives "hoxter". Without a
        // slash find_last_of returns npos, and adding 1 wraps it to 0, so the whole name is kept.
        std::string base = s.program.substr(s.program.find_last_of('/') + 1);
        // Matches anywhere in the name, so "mirrel-test" is mirrel too. Everything else is hoxter,
        // including the empty name of a run through --link.
        s.server = base.find("mirrel") != std::string::npos ? Server::mirrel : Server::hoxter;
    }
    return s;
}
