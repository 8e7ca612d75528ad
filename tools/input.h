// Where typed or piped commands come from, a line at a time, while the
// server is watched: a line is taken as soon as it is whole, and a server
// that ends or speaks unasked is noticed while the tool waits for one.
#pragma once
#include <string>
#include <termios.h>

enum class Next {
    line,       // a line came
    ended,      // the input ended
    link_ready  // the link has something (bytes, or its end) before a line came
};

// Standard input when it is a pipe or a file: lines as they arrive.
class PipedLines {
  public:
    Next next(int link_fd, std::string *line);

  private:
    bool take(std::string *line);
    std::string pending_;
    bool ended_ = false;
};

// The terminal: a prompt with line editing and the session's history.
class TypedLines {
  public:
    // A server started here shares the terminal and holds it in its keyboard
    // mode: each line is then typed in the user's mode `user`, and the
    // server's mode comes back for the command the line sends.
    void lend(const termios &user) {
        lend_ = true;
        user_ = user;
    }
    Next next(int link_fd, std::string *line);

  private:
    Next edit(int link_fd, std::string *line);
    void resume();
    bool lend_ = false;
    termios user_{};
    termios serving_{}, typing_{};  // the modes around a line typed, and while it is
};

// Whether two terminal modes are the same in every field.
bool same_mode(const termios &a, const termios &b);
