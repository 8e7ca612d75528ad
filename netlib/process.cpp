// process: the server as a child process, watched: its exit, its output
// collected in the background, signals to it, its standard input, and what
// /proc tells of a process.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "descriptors.h"
#include "process_impl.h"

namespace netside {

using namespace detail;

std::string Exit::describe() const {
  if (exited) return "exit status " + std::to_string(code);
  // Zero stands for no signal, so a child that neither exited nor was killed falls through to "not
  // ended".
  if (signal) return "killed by signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
  return "not ended";
}

Process::Impl::~Impl() {
  // Once reaped, the pid may belong to another process, so the kill is sent only while the child
  // is still ours to wait for.
  if (pid > 0 && !reaped) {
    ::kill(pid, SIGKILL);
    // An exception leaving a destructor would end the whole program, so a failed wait is dropped
    // here.
    try {
      try_reap(true);
    } catch (const Failure&) {
    }
  }
  // The reader must be joined before the descriptors below are closed, since it polls and reads
  // them. It is not joinable if the constructor threw before starting it.
  if (reader.joinable()) {
    char stop = 1;
    ssize_t ignored = ::write(wake[1], &stop, 1);
    (void)ignored;
    reader.join();
  }
  for (int& fd : out_fds) {
    // The terminal's master is held in both out_fds and pty_master; forgetting this copy keeps it
    // from being closed twice.
    if (fd == pty_master) fd = -1;
    close_fd(fd);
  }
  for (int* fd : {&stdin_fd, &pty_master, &control_fd, &wake[0], &wake[1]}) close_fd(*fd);
}

const char* Process::Impl::name(Stream s) {
  switch (s) {
    case Stream::out: return "standard output";
    case Stream::err: return "standard error";
    case Stream::pty: return "the terminal";
  }
  return "?";
}

void Process::Impl::read_output() {
  char chunk[65536];
  for (;;) {
    pollfd fds[4];
    int which[4];
    nfds_t n = 0;
    for (int i = 0; i < 3; ++i) {
      if (out_fds[i] >= 0) {
        std::lock_guard lock(mutex);
        // An ended stream left in the set would make poll return at once, over and over.
        if (eof[i]) continue;
        fds[n] = {out_fds[i], POLLIN, 0};
        which[n++] = i;
      }
    }
    // Streams that were never opened start with eof true, so they do not keep the loop alive.
    if (n == 0) return;
    fds[n] = {wake[0], POLLIN, 0};
    // The wake pipe goes last, so streams ready in the same round are drained before the stop is
    // obeyed.
    which[n++] = -1;
    int r = ::poll(fds, n, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (nfds_t k = 0; k < n; ++k) {
      if (!fds[k].revents) continue;
      if (which[k] < 0) return;  // asked to stop
      int i = which[k];
      // Drains the stream until it has nothing more for now; its descriptor is non-blocking. The
      // read runs without the mutex, so callers can look at the buffers meanwhile.
      for (;;) {
        std::size_t got = 0;
        ReadResult res;
        try {
          res = read_once(out_fds[i], chunk, sizeof chunk, got, false);
        } catch (const Failure&) {
          // A failed read counts as the end of the stream; otherwise those waiting on it would sit
          // out their whole timeout.
          res = ReadResult::eof;
        }
        std::lock_guard lock(mutex);
        if (res == ReadResult::data) {
          buffers[i].append(chunk, got);
          changed.notify_all();
          continue;
        }
        if (res == ReadResult::eof) {
          eof[i] = true;
          changed.notify_all();
        }
        break;
      }
    }
  }
}

bool Process::Impl::try_reap(bool block) {
  // A child can be waited for only once; later calls rely on the status kept in exit.
  if (reaped) return true;
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  if (r < 0) throw Failure(os_error("waitpid"));
  reaped = true;
  if (WIFEXITED(status)) {
    exit.exited = true;
    // Only the low eight bits of the status survive: a child calling exit(257) shows code 1.
    exit.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    exit.signal = WTERMSIG(status);
  }
  return true;
}

// Takes the mutex, which is not recursive, so callers must have released it. It may also reap the
// child.
std::string Process::Impl::note() {
  std::string text = "\n  [" + program + ", pid " + std::to_string(pid) + ": ";
  try {
    text += try_reap(false) ? exit.describe() : "still running";
  } catch (const Failure&) {
    text += "state unknown";
  }
  std::lock_guard lock(mutex);
  const std::string& err = buffers[static_cast<int>(Stream::err)];
  const std::string& tty = buffers[static_cast<int>(Stream::pty)];
  if (!err.empty()) text += "; stderr so far: \"" + printable(err, 600) + "\"";
  if (!tty.empty()) text += "; terminal so far: \"" + printable(tty, 600) + "\"";
  return text + "]";
}

Process::~Process() = default;

int Process::pid() const { return impl_->pid; }
const std::string& Process::program() const { return impl_->program; }

void Process::set_timeout(Millis t) {
  impl_->timeout = t;
  link.set_timeout(t);
}

char process_state(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(f, stat);
  size_t end_of_name = stat.rfind(')');  // the name may hold spaces and parentheses
  // In "42 (sh) S 1" the last parenthesis is at index 6, so the state is at 8. A process that is
  // gone leaves the text empty and gives '?'.
  return end_of_name != std::string::npos && end_of_name + 2 < stat.size() ? stat[end_of_name + 2] : '?';
}

bool process_writing_to(int pid, int fd) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string first;
  // A process that is not blocked shows "running" instead of a number, so the extraction fails and
  // the answer is false.
  if (!(f >> number >> first) || number != SYS_write) return false;
  return std::stol(first, nullptr, 16) == fd;
}

bool process_holds_file(int pid, std::uint64_t dev, std::uint64_t ino, const std::vector<int>& besides) {
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    int fd = std::atoi(it->path().filename().c_str());
    if (std::find(besides.begin(), besides.end(), fd) != besides.end()) continue;
    struct stat st;
    // stat follows the link to the open file itself; inode numbers are unique only within one
    // device, so both must match.
    if (::stat(it->path().c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) return true;
  }
  return false;
}

bool Process::running() { return !impl_->try_reap(false); }

void Process::signal(int sig) {
  Impl& p = *impl_;
  // A child that has ended but is not yet reaped keeps its pid, so the signal cannot reach a
  // stranger.
  if (p.reaped)
    throw Failure("cannot send signal " + std::to_string(sig) + " to " + p.program + ": it has already ended (" +
                  p.exit.describe() + ")");
  if (::kill(p.pid, sig) < 0) throw Failure(os_error("kill " + std::to_string(p.pid)));
}

Exit Process::wait() {
  Impl& p = *impl_;
  auto deadline = Clock::now() + p.timeout;
  auto pause = Millis(1);
  while (!p.try_reap(false)) {
    if (Clock::now() >= deadline)
      throw Timeout("timed out after " + seconds(p.timeout) + " waiting for " + p.program + " to exit" + p.note());
    std::this_thread::sleep_for(pause);
    // The pauses run 1, 2, 4, 8, 16, then 20 ms, so a quick exit is noticed soon and a long wait
    // costs little.
    pause = std::min(pause * 2, Millis(20));
  }
  std::unique_lock lock(p.mutex);
  // The output gets a full timeout of its own, so the call can last up to about twice the timeout.
  deadline = Clock::now() + p.timeout;
  // The exit alone does not mean the reader has collected everything; only the end of all three
  // streams does.
  if (!p.changed.wait_until(lock, deadline, [&p] { return p.eof[0] && p.eof[1] && p.eof[2]; }))
    throw Timeout(p.program + " has ended (" + p.exit.describe() + ") but after " + seconds(p.timeout) +
                  " its output is still open: does a process it started hold it?");
  p.exit.out = p.buffers[static_cast<int>(Stream::out)];
  p.exit.err = p.buffers[static_cast<int>(Stream::err)];
  return p.exit;
}

void Process::write_stdin(std::string_view bytes) {
  Impl& p = *impl_;
  if (p.stdin_fd < 0) throw Failure("standard input is not a pipe of the test, or was closed");
  write_all(p.stdin_fd, bytes, false, p.timeout, "to standard input");
}

void Process::close_stdin() { close_fd(impl_->stdin_fd); }

std::string Process::output(Stream s) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->buffers[static_cast<int>(s)];
}

std::string Process::read_some(Stream s) {
  Impl& p = *impl_;
  const int i = static_cast<int>(s);
  std::unique_lock lock(p.mutex);
  auto ready = [&] { return p.buffers[i].size() > p.cursors[i] || p.eof[i]; };
  if (!p.changed.wait_until(lock, Clock::now() + p.timeout, ready)) {
    // note() locks the same mutex, so holding it here would deadlock.
    lock.unlock();
    throw Timeout("timed out after " + seconds(p.timeout) + " awaiting output on " + Impl::name(s) + p.note());
  }
  // At the end of the stream with nothing unread, this is an empty string, not a failure.
  std::string fresh = p.buffers[i].substr(p.cursors[i]);
  p.cursors[i] = p.buffers[i].size();
  return fresh;
}

std::string Process::read_until(Stream s, std::string_view text) {
  Impl& p = *impl_;
  const int i = static_cast<int>(s);
  std::unique_lock lock(p.mutex);
  std::size_t found = std::string::npos;
  auto ready = [&] {
    // Each search restarts at the cursor, so a text split across two chunks is still found.
    found = p.buffers[i].find(text, p.cursors[i]);
    return found != std::string::npos || p.eof[i];
  };
  bool in_time = p.changed.wait_until(lock, Clock::now() + p.timeout, ready);
  if (found == std::string::npos) {
    // The cursor stays put on failure, so the unread output can still be read by a later call.
    std::string unread = p.buffers[i].substr(p.cursors[i]);
    bool ended = p.eof[i];
    lock.unlock();
    std::string why = in_time && ended ? std::string(Impl::name(s)) + " ended"
                                       : "timed out after " + seconds(p.timeout);
    std::string message = why + " awaiting \"" + printable(text) + "\" on " + Impl::name(s) + "; unread: \"" +
                          printable(unread) + "\"" + p.note();
    // Timeout means the text might still have come; after the stream's end it cannot, hence the
    // plain Failure.
    if (!ended) throw Timeout(message);
    throw Failure(message);
  }
  // With the cursor at 4 and a two-byte text found at 9, end is 11: seven bytes are returned, the
  // text included, and later output stays unread.
  std::size_t end = found + text.size();
  std::string part = p.buffers[i].substr(p.cursors[i], end - p.cursors[i]);
  p.cursors[i] = end;
  return part;
}

}  // namespace netside
