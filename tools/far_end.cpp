// The far end of pryssor-net's link: a server it started, or one reached
// through --link and --control.
#include "far_end.h"
#include "host/process/breaks.h"
#include "host/link/link.h"
#include "ways_out.h"
#include "terminal_text.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

std::vector<std::string> ControlReader::lines() {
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

namespace {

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
// (the port a tcp-listen:0 got, say), and, beyond the loopback, that
// whoever connects first is taken for the server.
void tell_where_waiting(const char *const *where, const bool *reachable, int count) {
    if (!isatty(STDERR_FILENO)) return;
    std::string line = "pryssor-net: waiting for the server";
    if (where[0] != nullptr) line += std::string(" on ") + where[0];
    if (count > 1 && where[1] != nullptr)
        line += std::string(where[0] != nullptr ? " and its control channel on " : "'s control channel on ") + where[1];
    fprintf(stderr, "%s\n", line.c_str());
    std::string wide;
    for (int i = 0; i < count; i++)
        if (where[i] != nullptr && reachable[i]) wide += (wide.empty() ? "" : " or ") + std::string(where[i]);
    if (!wide.empty())
        fprintf(stderr, "pryssor-net: anyone who can reach %s is taken for the server, and gets what this session sends\n",
                wide.c_str());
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

}  // namespace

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
        fprintf(stderr, "pryssor-net: %s\n", terminal_safe_lines(e.what()).c_str());
        exit(2);
    }
}

// A server that has closed the link is ending: its status is waited for
// a little, never for good.
int server_exit_soon(FarEnd &far) {
    if (!far.process) return -1;
    for (int i = 0; i < 200 && far.process->running(); i++) usleep(10000);
    if (far.process->running()) return -1;
    netside::Exit e = far.process->wait();
    return e.exited ? e.code : -1;
}

int far_end_status(FarEnd &far, const std::string &program, bool failed, bool bad_lines, Outcome outcome) {
    // Left with the protocol broken or half a request sent: only closing
    // the link ends it.
    if (failed || outcome == Outcome::replied) far.link->close();
    failed = failed || bad_lines;
    if (!far.process) return failed ? 2 : outcome == Outcome::link_ended ? 1 : 0;
    std::string name = program.substr(program.find_last_of('/') + 1);
    try {
        netside::Exit e = far.process->wait();
        // A server killed outright cannot put the user's mode back itself.
        ways_out_give_mode_back();
        say(name + ": " + e.describe());
        if (failed) return 2;
        return e.exited ? e.code : 128 + e.signal;
    } catch (const netside::Failure &e) {
        fprintf(stderr, "pryssor-net: %s\n", terminal_safe_lines(e.what()).c_str());
        return 2;
    }
}
