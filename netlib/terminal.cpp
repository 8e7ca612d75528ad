// terminal: the server's pseudo-terminal seen from outside: keys typed, its
// modes read and set, and what it holds for the server to read.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "descriptors.h"
#include "process_impl.h"

namespace netside {

using namespace detail;

namespace {

// Our side of the terminal, or a clear failure for a process started
// without one.
int master_of(const Process::Impl& p) {
  if (p.pty_master < 0) throw Failure("no terminal: start the process with a pty for stdin, stdout or stderr");
  return p.pty_master;
}

}  // namespace

void Process::type(std::string_view keys) {
  write_all(master_of(*impl_), keys, false, impl_->timeout, "keys to the terminal");
}

Process::TerminalModes Process::terminal_modes() const {
  const termios t = terminal_attributes();
  return {(t.c_lflag & ICANON) != 0, (t.c_lflag & ECHO) != 0, (t.c_lflag & ISIG) != 0};
}

termios Process::terminal_attributes() const {
  termios t;
  if (::tcgetattr(master_of(*impl_), &t) < 0) throw Failure(os_error("tcgetattr of the terminal"));
  return t;
}

void Process::set_terminal_attributes(const termios& t) {
  if (::tcsetattr(master_of(*impl_), TCSANOW, &t) < 0) throw Failure(os_error("tcsetattr of the terminal"));
}

void Process::await_terminal(bool canonical) {
  auto deadline = std::chrono::steady_clock::now() + impl_->timeout;
  while (terminal_modes().canonical != canonical) {
    if (std::chrono::steady_clock::now() > deadline)
      throw Timeout(std::string("the terminal never went ") + (canonical ? "into" : "out of") +
                    " canonical mode" + impl_->note());
    if (!running()) throw Failure(std::string("the server ended before the terminal went ") +
                                  (canonical ? "into" : "out of") + " canonical mode" + impl_->note());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// What the terminal holds for its reader is known on the server's side of
// it only, so that side is opened for the question (without becoming ours).
std::size_t Process::terminal_unread() const {
  const char* name = ::ptsname(master_of(*impl_));
  if (name == nullptr) throw Failure(os_error("ptsname"));
  int fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw Failure(os_error(std::string("open ") + name));
  int n = 0;
  int rc = ::ioctl(fd, FIONREAD, &n);
  int err = errno;
  ::close(fd);
  if (rc < 0) throw Failure(os_error("FIONREAD of the terminal", err));
  return static_cast<std::size_t>(n);
}

void Process::type_ahead(std::string_view keys) {
  std::size_t before = terminal_unread();
  type(keys);
  auto deadline = std::chrono::steady_clock::now() + impl_->timeout;
  std::size_t held;
  while ((held = terminal_unread()) < before + keys.size()) {
    if (std::chrono::steady_clock::now() > deadline)
      throw Timeout("the terminal holds " + std::to_string(held) + " bytes, not the " +
                    std::to_string(before + keys.size()) + " typed" + impl_->note());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace netside
