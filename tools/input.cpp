// The lines of typed or piped commands, taken while the server is watched.
#include "input.h"

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <editline/readline.h>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <thread>
#include <unistd.h>

// Set when the tool is continued after a stop, while a line is typed.
static volatile sig_atomic_t continued = 0;

static void on_continue(int) { continued = 1; }

enum class Ready { input, link, continued };

// Waits until standard input or the link has something, or the tool is
// continued after a stop.  Neither wait is bounded: this is the user's own
// time, and the server's end is seen on the link.
static Ready ready_first(int link_fd) {
    for (;;) {
        if (continued) {
            continued = 0;
            return Ready::continued;
        }
        pollfd p[2] = {{0, POLLIN, 0}, {link_fd, POLLIN, 0}};
        int r = poll(p, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return Ready::input;  // the read that follows says what is wrong
        if (p[1].revents != 0) return Ready::link;
        if (p[0].revents != 0) return Ready::input;
    }
}

static bool input_first(int link_fd) {
    for (;;) {
        Ready r = ready_first(link_fd);
        if (r != Ready::continued) return r == Ready::input;
    }
}

bool PipedLines::take(std::string *line) {
    size_t nl = pending_.find('\n');
    if (nl == std::string::npos && !(ended_ && !pending_.empty())) return false;
    if (nl == std::string::npos) nl = pending_.size();  // a last line without its end
    line->assign(pending_, 0, nl);
    pending_.erase(0, nl + 1 <= pending_.size() ? nl + 1 : nl);
    return true;
}

Next PipedLines::next(int link_fd, std::string *line) {
    for (;;) {
        if (take(line)) return Next::line;
        if (ended_) return Next::ended;
        if (!input_first(link_fd)) return Next::link_ready;
        char chunk[4096];
        ssize_t n = read(0, chunk, sizeof chunk);
        if (n > 0) pending_.append(chunk, (size_t)n);
        else if (n < 0 && errno == EINTR) continue;
        else ended_ = true;
    }
}

// The editor calls back with the whole line; null at the end of input.
static std::string *typed_line;
static bool typed_done, typed_ended, typed_cancelled;
// The user's interrupt key (Ctrl-C), which cancels the line being typed: the
// terminal passes it on as a key while the line is typed, so that it breaks
// neither the server nor the tool.
static cc_t cancel_key = _POSIX_VDISABLE;

static void on_typed_line(char *text) {
    typed_done = true;
    typed_ended = text == nullptr;
    if (text != nullptr && !typed_cancelled) typed_line->assign(text);
    free(text);
}

// The editor's keys: the cancel key ends the line as Enter would, and the
// line is then dropped.
static int typed_key(FILE *) {
    unsigned char c;
    for (;;) {
        ssize_t n = read(0, &c, 1);
        if (n == 1) break;
        if (n < 0 && errno == EINTR) continue;
        return EOF;
    }
    if (cancel_key == _POSIX_VDISABLE || c != cancel_key) return c;
    typed_cancelled = true;
    fputs("^C", stdout);
    fflush(stdout);
    return '\n';
}

// The editor holds the terminal only while a line is typed: the server
// shares it, and reads keys from it in its own modes.
Next TypedLines::next(int link_fd, std::string *line) {
    termios serving;
    if (tcgetattr(0, &serving) != 0) return edit(link_fd, line);
    serving_ = serving;
    typing_ = lend_ ? user_ : serving;
    cancel_key = typing_.c_cc[VINTR];
    typing_.c_cc[VINTR] = _POSIX_VDISABLE;
    tcsetattr(0, TCSANOW, &typing_);
    struct sigaction sa{}, old{};
    sa.sa_handler = on_continue;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGCONT, &sa, &old);
    Next got = edit(link_fd, line);
    sigaction(SIGCONT, &old, nullptr);
    tcsetattr(0, TCSANOW, &serving);
    return got;
}

bool same_mode(const termios &a, const termios &b) {
    if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag || a.c_lflag != b.c_lflag)
        return false;
    for (int i = 0; i < NCCS; i++)
        if (a.c_cc[i] != b.c_cc[i]) return false;
    return true;
}

// Continued after a stop: the shell had the terminal meanwhile, in a mode of
// its own.  A server stopped with us sets its keyboard mode again as it
// continues; that is awaited a moment, so that the typing mode comes after
// it, and the prompt and the line so far are drawn again.
void TypedLines::resume() {
    if (lend_) {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        termios now;
        while (std::chrono::steady_clock::now() < give_up && tcgetattr(0, &now) == 0 && !same_mode(now, serving_))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    tcsetattr(0, TCSANOW, &typing_);
    fputs("\r\n", stdout);
    rl_forced_update_display();
}

Next TypedLines::edit(int link_fd, std::string *line) {
    static bool set_up = false;
    if (!set_up) {
        rl_catch_signals = 0;  // the tool's own signals are its own, as without the editor
        rl_getc_function = typed_key;
        using_history();
        set_up = true;
    }
    typed_line = line;
    do {
        typed_done = typed_ended = typed_cancelled = false;
        rl_callback_handler_install("> ", on_typed_line);
        while (!typed_done) {
            Ready r = ready_first(link_fd);
            if (r == Ready::link) {
                rl_callback_handler_remove();
                return Next::link_ready;
            }
            if (r == Ready::continued) resume();
            else rl_callback_read_char();
        }
        rl_callback_handler_remove();
    } while (typed_cancelled && !typed_ended);
    if (typed_ended) return Next::ended;
    if (!line->empty()) add_history(line->c_str());
    return Next::line;
}
