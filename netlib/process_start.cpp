// process_start: starting the server as a child process, with its link,
// control channel, terminal and standard streams where the options say.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <tuple>

#include "descriptors.h"
#include "process_impl.h"

extern char** environ;

namespace netside {

using namespace detail;

namespace {

// Moves a descriptor to 10 or above (close-on-exec), so that in the child
// the dup2 calls onto 0 to 4 can never overwrite one another's sources.
int lift(int fd) {
  if (fd < 0 || fd >= 10) return fd;
  int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  if (high < 0) throw Failure(os_error("fcntl(F_DUPFD_CLOEXEC)"));
  ::close(fd);
  return high;
}

void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Writes to a pipe or terminal whose reader has gone must come back as
    // EPIPE, not kill the test.
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
  });
}

std::string resolve_program(const std::string& program) {
  if (program.empty()) throw Failure("no program to run");
  if (program.find('/') != std::string::npos) {
    if (program[0] == '/') return program;
    return (std::filesystem::current_path() / program).string();
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  throw Failure("cannot find " + program + " on PATH");
}

void set_env(std::vector<std::string>& env, const std::string& name, const std::optional<std::string>& value) {
  std::string prefix = name + "=";
  env.erase(std::remove_if(env.begin(), env.end(),
                           [&](const std::string& e) { return e.compare(0, prefix.size(), prefix) == 0; }),
            env.end());
  if (value) env.push_back(prefix + *value);
}

// The highest descriptor open now, so that the child knows how far to close.
int highest_open_fd() {
  int highest = 4;
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc/self/fd", ec);
  if (!ec) {
    for (const auto& entry : it) {
      const std::string name = entry.path().filename().string();
      char* end = nullptr;
      long fd = std::strtol(name.c_str(), &end, 10);
      if (end && *end == '\0') highest = std::max<int>(highest, static_cast<int>(fd));
    }
    return highest;
  }
  long max = ::sysconf(_SC_OPEN_MAX);
  return static_cast<int>(max > 0 ? std::min(max, 65536L) : 1024);
}

[[noreturn]] void child_fail(int report_fd) {
  int err = errno;
  ssize_t ignored = ::write(report_fd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

Process::Process(std::string program, Options options) : impl_(std::make_unique<Impl>()) {
  ignore_sigpipe_once();
  Impl& p = *impl_;
  p.program = program;
  p.timeout = options.timeout.value_or(default_timeout());
  link.set_timeout(p.timeout);

  const std::string path = resolve_program(program);
  const bool want_pty = options.in == Stdin::pty || options.out == Sink::pty || options.err == Sink::pty;
  const bool shares_group =
      options.in == Stdin::inherit || options.out == Sink::inherit || options.err == Sink::inherit;

  // Everything the child needs is made here: after fork it may only call
  // async-signal-safe functions, since other threads of the test may hold
  // locks of the allocator.
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);

  std::vector<std::string> args;
  args.push_back(program);
  for (const auto& a : options.args) args.push_back(a);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Descriptors for the child (c_*) and those we keep; all close-on-exec.
  int c_in = -1, c_out = -1, c_err = -1, c_link = -1, c_ctl = -1, c_slave = -1;
  int report[2] = {-1, -1};
  auto cleanup = [&] {
    for (int* fd : {&c_in, &c_out, &c_err, &c_link, &c_ctl, &c_slave, &report[0], &report[1]}) close_fd(*fd);
  };
  try {
    if (options.link) {
      int sv[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) < 0) throw Failure(os_error("socketpair"));
      link = Link(sv[0], p.timeout);
      c_link = sv[1];
    }
    if (options.control) {
      int sv[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) < 0) throw Failure(os_error("socketpair"));
      p.control_fd = sv[0];
      set_nonblocking(p.control_fd);
      p.had_control = true;
      c_ctl = sv[1];
    }
    if (want_pty) {
      int master, slave;
      winsize size{};
      size.ws_row = 25;
      size.ws_col = 80;
      const termios* mode = options.terminal ? &*options.terminal : nullptr;
      if (::openpty(&master, &slave, nullptr, mode, &size) < 0) throw Failure(os_error("openpty"));
      ::fcntl(master, F_SETFD, FD_CLOEXEC);
      ::fcntl(slave, F_SETFD, FD_CLOEXEC);
      p.pty_master = master;
      set_nonblocking(master);
      c_slave = slave;
      p.out_fds[static_cast<int>(Stream::pty)] = master;
      p.eof[static_cast<int>(Stream::pty)] = false;
    }
    switch (options.in) {
      case Stdin::pipe: {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) < 0) throw Failure(os_error("pipe"));
        c_in = fds[0];
        p.stdin_fd = fds[1];
        set_nonblocking(p.stdin_fd);
        break;
      }
      case Stdin::null:
        c_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (c_in < 0) throw Failure(os_error("open /dev/null"));
        break;
      case Stdin::file:
        c_in = ::open(options.in_file.c_str(), O_RDONLY | O_CLOEXEC);
        if (c_in < 0) throw Failure(os_error("open " + options.in_file + " for standard input"));
        break;
      case Stdin::pty:
      case Stdin::inherit:
        break;
    }
    for (auto [sink, stream, child_end, given] : {std::tuple{options.out, Stream::out, &c_out, options.out_fd},
                                                  std::tuple{options.err, Stream::err, &c_err, options.err_fd}}) {
      if (sink == Sink::given) {
        *child_end = ::fcntl(given, F_DUPFD_CLOEXEC, 10);
        if (*child_end < 0) throw Failure(os_error("fcntl(F_DUPFD_CLOEXEC) of a given descriptor"));
        continue;
      }
      if (sink != Sink::pipe) continue;
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) < 0) throw Failure(os_error("pipe"));
      *child_end = fds[1];
      set_nonblocking(fds[0]);
      p.out_fds[static_cast<int>(stream)] = fds[0];
      p.eof[static_cast<int>(stream)] = false;
    }
    if (::pipe2(report, O_CLOEXEC) < 0) throw Failure(os_error("pipe"));
    if (::pipe2(p.wake, O_CLOEXEC) < 0) throw Failure(os_error("pipe"));
    for (int* fd : {&c_in, &c_out, &c_err, &c_link, &c_ctl, &c_slave, &report[1]}) *fd = lift(*fd);
  } catch (...) {
    cleanup();
    throw;
  }

  // Where the link and the control channel go in the child: 3 and 4, unless
  // a passed descriptor has that number.
  const std::vector<int> pass = options.pass_fds;
  auto taken = [&](int fd) {
    return std::find(pass.begin(), pass.end(), fd) != pass.end() ||
           fd == c_in || fd == c_out || fd == c_err || fd == c_link || fd == c_ctl || fd == c_slave || fd == report[1];
  };
  int link_no = 3, control_no = 4;
  if (taken(3) || taken(4)) {
    for (link_no = 5; taken(link_no); link_no++) {
    }
    for (control_no = link_no + 1; taken(control_no); control_no++) {
    }
  }
  set_env(env, "PRYSSOR_LINK", options.link ? std::optional<std::string>("fd:" + std::to_string(link_no)) : std::nullopt);
  set_env(env, "PRYSSOR_LINK_CONTROL",
          options.control ? std::optional<std::string>("fd:" + std::to_string(control_no)) : std::nullopt);
  for (const auto& [name, value] : options.env) set_env(env, name, value);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const int close_limit = std::max({highest_open_fd(), link_no, control_no});
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
  const char* exe = path.c_str();
  const bool link_on = options.link, control_on = options.control;
  const bool limit_size = options.file_size_limit.has_value();
  rlimit size_limit{};
  if (limit_size) size_limit.rlim_cur = size_limit.rlim_max = options.file_size_limit.value();

  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    cleanup();
    throw Failure(os_error("fork", err));
  }
  if (pid == 0) {
    // The child. A terminal makes it a session leader with the terminal as
    // its controlling one, so a typed Ctrl-C reaches it; otherwise its own
    // process group keeps breaks aimed at the test's group away from it
    // and ours away from the test, unless it shares our standard streams.
    if (c_slave >= 0) {
      if (::login_tty(c_slave) < 0) child_fail(report[1]);
    } else if (!shares_group && ::setpgid(0, 0) < 0) {
      child_fail(report[1]);
    }
    if (c_in >= 0 && ::dup2(c_in, 0) < 0) child_fail(report[1]);
    if (c_out >= 0 && ::dup2(c_out, 1) < 0) child_fail(report[1]);
    if (c_err >= 0 && ::dup2(c_err, 2) < 0) child_fail(report[1]);
    if (c_link >= 0 && ::dup2(c_link, link_no) < 0) child_fail(report[1]);
    if (c_ctl >= 0 && ::dup2(c_ctl, control_no) < 0) child_fail(report[1]);
    for (int fd = 3; fd <= close_limit || fd <= report[1]; ++fd) {
      bool passed = std::find(pass.begin(), pass.end(), fd) != pass.end();
      if (passed) ::fcntl(fd, F_SETFD, 0);
      else if (fd != report[1] && !(link_on && fd == link_no) && !(control_on && fd == control_no)) ::close(fd);
    }
    if (cwd && ::chdir(cwd) < 0) child_fail(report[1]);
    if (limit_size && ::setrlimit(RLIMIT_FSIZE, &size_limit) < 0) child_fail(report[1]);
    // Dispositions set to "ignore" and the signal mask survive exec; the
    // server must start with neither.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
      if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(exe, argv.data(), envp.data());
    child_fail(report[1]);
  }

  p.pid = pid;
  close_fd(report[1]);
  for (int* fd : {&c_in, &c_out, &c_err, &c_link, &c_ctl, &c_slave}) close_fd(*fd);
  int child_errno = 0;
  ssize_t n;
  do n = ::read(report[0], &child_errno, sizeof child_errno);
  while (n < 0 && errno == EINTR);
  close_fd(report[0]);
  if (n > 0) {
    p.try_reap(true);
    throw Failure(os_error("cannot start " + program, child_errno));
  }
  p.reader = std::thread([&p] { p.read_output(); });
  link.set_context([&p] { return p.note(); });
}

}  // namespace netside
