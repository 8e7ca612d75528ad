#include "input.h"

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <editline/readline.h>
#include <poll.h>
#include <unistd.h>

// Waits until standard input or the link has something; true for the input.
// Neither wait is bounded: this is the user's own time, and the server's
// end is seen on the link.
static bool input_first(int link_fd) {
    for (;;) {
        pollfd p[2] = {{0, POLLIN, 0}, {link_fd, POLLIN, 0}};
        int r = poll(p, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return true;  // the read that follows says what is wrong
        if (p[1].revents != 0) return false;
        if (p[0].revents != 0) return true;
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
static bool typed_done, typed_ended;

static void on_typed_line(char *text) {
    typed_done = true;
    typed_ended = text == nullptr;
    if (text != nullptr) typed_line->assign(text);
    free(text);
}

// The editor holds the terminal only while a line is typed: the server
// shares it, and reads keys from it in its own modes.
Next TypedLines::next(int link_fd, std::string *line) {
    termios serving;
    bool lent = lend_ && tcgetattr(0, &serving) == 0;
    if (lent) tcsetattr(0, TCSANOW, &user_);
    Next got = edit(link_fd, line);
    if (lent) tcsetattr(0, TCSANOW, &serving);
    return got;
}

Next TypedLines::edit(int link_fd, std::string *line) {
    static bool set_up = false;
    if (!set_up) {
        rl_catch_signals = 0;  // Ctrl-C is the server's, as without the editor
        using_history();
        set_up = true;
    }
    typed_line = line;
    typed_done = typed_ended = false;
    rl_callback_handler_install("> ", on_typed_line);
    while (!typed_done) {
        if (!input_first(link_fd)) {
            rl_callback_handler_remove();
            return Next::link_ready;
        }
        rl_callback_read_char();
    }
    rl_callback_handler_remove();
    if (typed_ended) return Next::ended;
    if (!line->empty()) add_history(line->c_str());
    return Next::line;
}
