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

// Async-signal-safe: the child calls it too.
void set_disposition(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  ::sigaction(sig, &sa, nullptr);
}

void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Writes to a pipe or terminal whose reader has gone must come back as
    // EPIPE, not kill the test.
    set_disposition(SIGPIPE, SIG_IGN);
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

// Our ends of new channels to the child; all close-on-exec until placed.
void socket_pair(int sv[2]) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) < 0) throw Failure(os_error("socketpair"));
}

void make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) < 0) throw Failure(os_error("pipe"));
}

// The descriptors the child gets and the pipe on which it reports a start
// that failed; closed here whatever happens, since the child has its own.
struct ChildEnds {
  int in = -1, out = -1, err = -1, link = -1, ctl = -1, slave = -1;
  int report[2] = {-1, -1};

  ChildEnds() = default;
  ChildEnds(const ChildEnds&) = delete;
  ChildEnds& operator=(const ChildEnds&) = delete;
  ~ChildEnds() {
    close_given();
    close_fd(report[0]);
  }
  int* given[7] = {&in, &out, &err, &link, &ctl, &slave, &report[1]};  // what the child inherits
  void close_given() {
    for (int* fd : given) close_fd(*fd);
  }
  bool holds(int fd) const {
    return std::any_of(std::begin(given), std::end(given), [fd](const int* g) { return *g == fd; });
  }
};

// Everything the child needs, made before the fork: after it the child may
// only call async-signal-safe functions, since other threads of the test may
// hold locks of the allocator.
struct ChildPlan {
  std::vector<std::string> args, env;
  std::vector<char*> argv, envp;
  std::string exe;
  const char* cwd = nullptr;
  std::vector<int> pass;
  int link_no = 3, control_no = 4, close_limit = 4;
  bool shares_group = false, link_on = false, control_on = false;
  std::optional<rlimit> size_limit;
};

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

void open_link_and_control(Process::Impl& p, Link& link, ChildEnds& c, const Options& o) {
  if (o.link) {
    int sv[2];
    socket_pair(sv);
    link = Link(sv[0], p.timeout);
    c.link = sv[1];
  }
  if (o.control) {
    int sv[2];
    socket_pair(sv);
    p.control_fd = sv[0];
    set_nonblocking(p.control_fd);
    p.had_control = true;
    c.ctl = sv[1];
  }
}

void open_terminal(Process::Impl& p, ChildEnds& c, const Options& o) {
  if (o.in != Stdin::pty && o.out != Sink::pty && o.err != Sink::pty) return;
  int master, slave;
  winsize size{};
  size.ws_row = o.terminal_rows;
  size.ws_col = o.terminal_columns;
  const termios* mode = o.terminal ? &*o.terminal : nullptr;
  if (::openpty(&master, &slave, nullptr, mode, &size) < 0) throw Failure(os_error("openpty"));
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  p.pty_master = master;
  set_nonblocking(master);
  c.slave = slave;
  p.out_fds[static_cast<int>(Stream::pty)] = master;
  p.eof[static_cast<int>(Stream::pty)] = false;
}

void open_stdin(Process::Impl& p, ChildEnds& c, const Options& o) {
  switch (o.in) {
    case Stdin::pipe: {
      int fds[2];
      make_pipe(fds);
      c.in = fds[0];
      p.stdin_fd = fds[1];
      set_nonblocking(p.stdin_fd);
      break;
    }
    case Stdin::null:
      c.in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (c.in < 0) throw Failure(os_error("open /dev/null"));
      break;
    case Stdin::file:
      c.in = ::open(o.in_file.c_str(), O_RDONLY | O_CLOEXEC);
      if (c.in < 0) throw Failure(os_error("open " + o.in_file + " for standard input"));
      break;
    case Stdin::pty:
    case Stdin::inherit:
      break;
  }
}

void open_output(Process::Impl& p, ChildEnds& c, const Options& o) {
  for (auto [sink, stream, child_end, given] :
       {std::tuple{o.out, Stream::out, &c.out, o.out_fd}, std::tuple{o.err, Stream::err, &c.err, o.err_fd}}) {
    if (sink == Sink::given) {
      *child_end = ::fcntl(given, F_DUPFD_CLOEXEC, 10);
      if (*child_end < 0) throw Failure(os_error("fcntl(F_DUPFD_CLOEXEC) of a given descriptor"));
      continue;
    }
    if (sink != Sink::pipe) continue;
    int fds[2];
    make_pipe(fds);
    *child_end = fds[1];
    set_nonblocking(fds[0]);
    p.out_fds[static_cast<int>(stream)] = fds[0];
    p.eof[static_cast<int>(stream)] = false;
  }
}

void open_descriptors(Process::Impl& p, Link& link, ChildEnds& c, const Options& o) {
  open_link_and_control(p, link, c, o);
  open_terminal(p, c, o);
  open_stdin(p, c, o);
  open_output(p, c, o);
  make_pipe(c.report);
  make_pipe(p.wake);
  for (int* fd : c.given) *fd = lift(*fd);
}

// Where the link and the control channel go in the child: 3 and 4, unless
// a passed descriptor has that number.
void place_link_and_control(ChildPlan& plan, const ChildEnds& c) {
  auto taken = [&](int fd) {
    return std::find(plan.pass.begin(), plan.pass.end(), fd) != plan.pass.end() || c.holds(fd);
  };
  if (!taken(3) && !taken(4)) return;
  for (plan.link_no = 5; taken(plan.link_no); plan.link_no++) {
  }
  for (plan.control_no = plan.link_no + 1; taken(plan.control_no); plan.control_no++) {
  }
}

std::optional<std::string> fd_variable(bool on, int fd) {
  return on ? std::optional<std::string>("fd:" + std::to_string(fd)) : std::nullopt;
}

// Fills the plan in place: argv and envp point into its own texts.
void plan_child(ChildPlan& plan, std::string exe, const std::string& program, const Options& o, const ChildEnds& c) {
  plan.exe = std::move(exe);
  plan.args.push_back(program);
  plan.args.insert(plan.args.end(), o.args.begin(), o.args.end());
  plan.argv = pointers(plan.args);
  plan.pass = o.pass_fds;
  place_link_and_control(plan, c);
  for (char** e = environ; e && *e; ++e) plan.env.emplace_back(*e);
  set_env(plan.env, "PRYSSOR_LINK", fd_variable(o.link, plan.link_no));
  set_env(plan.env, "PRYSSOR_LINK_CONTROL", fd_variable(o.control, plan.control_no));
  for (const auto& [name, value] : o.env) set_env(plan.env, name, value);
  plan.envp = pointers(plan.env);
  plan.close_limit = std::max({highest_open_fd(), plan.link_no, plan.control_no});
  plan.cwd = o.cwd.empty() ? nullptr : o.cwd.c_str();
  plan.link_on = o.link;
  plan.control_on = o.control;
  plan.shares_group = o.in == Stdin::inherit || o.out == Sink::inherit || o.err == Sink::inherit;
  if (o.file_size_limit) plan.size_limit = rlimit{*o.file_size_limit, *o.file_size_limit};
}

// In the child. A terminal makes it a session leader with the terminal as
// its controlling one, so a typed Ctrl-C reaches it; otherwise its own
// process group keeps breaks aimed at the test's group away from it and ours
// away from the test, unless it shares our standard streams.
void enter_session(const ChildPlan& plan, const ChildEnds& c) {
  if (c.slave >= 0) {
    if (::login_tty(c.slave) < 0) child_fail(c.report[1]);
  } else if (!plan.shares_group && ::setpgid(0, 0) < 0) {
    child_fail(c.report[1]);
  }
}

// In the child: each descriptor to its number, the passed ones kept open
// across exec, every other one closed.
void place_descriptors(const ChildPlan& plan, const ChildEnds& c) {
  const int report = c.report[1];
  for (auto [from, to] : {std::pair{c.in, 0}, std::pair{c.out, 1}, std::pair{c.err, 2},
                          std::pair{c.link, plan.link_no}, std::pair{c.ctl, plan.control_no}})
    if (from >= 0 && ::dup2(from, to) < 0) child_fail(report);
  for (int fd = 3; fd <= plan.close_limit || fd <= report; ++fd) {
    bool passed = std::find(plan.pass.begin(), plan.pass.end(), fd) != plan.pass.end();
    if (passed) ::fcntl(fd, F_SETFD, 0);
    else if (fd != report && !(plan.link_on && fd == plan.link_no) && !(plan.control_on && fd == plan.control_no))
      ::close(fd);
  }
}

// In the child: dispositions set to "ignore" and the signal mask survive
// exec; the server must start with neither.
void reset_signals() {
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) set_disposition(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void run_child(const ChildPlan& plan, const ChildEnds& c) {
  enter_session(plan, c);
  place_descriptors(plan, c);
  if (plan.cwd && ::chdir(plan.cwd) < 0) child_fail(c.report[1]);
  if (plan.size_limit && ::setrlimit(RLIMIT_FSIZE, &*plan.size_limit) < 0) child_fail(c.report[1]);
  reset_signals();
  ::execve(plan.exe.c_str(), plan.argv.data(), plan.envp.data());
  child_fail(c.report[1]);
}

// In the parent: the report pipe closes at the child's exec, or brings the
// errno of the step that failed.
void await_exec(Process::Impl& p, ChildEnds& c) {
  c.close_given();
  int child_errno = 0;
  ssize_t n;
  do n = ::read(c.report[0], &child_errno, sizeof child_errno);
  while (n < 0 && errno == EINTR);
  if (n > 0) {
    p.try_reap(true);
    throw Failure(os_error("cannot start " + p.program, child_errno));
  }
}

}  // namespace

Process::Process(std::string program, Options options) : impl_(std::make_unique<Impl>()) {
  ignore_sigpipe_once();
  Impl& p = *impl_;
  p.program = program;
  p.timeout = options.timeout.value_or(default_timeout());
  link.set_timeout(p.timeout);
  std::string exe = resolve_program(program);
  ChildEnds child;
  open_descriptors(p, link, child, options);
  ChildPlan plan;
  plan_child(plan, std::move(exe), program, options, child);
  p.pid = ::fork();
  if (p.pid < 0) throw Failure(os_error("fork"));
  if (p.pid == 0) run_child(plan, child);
  await_exec(p, child);
  p.reader = std::thread([&p] { p.read_output(); });
  link.set_context([&p] { return p.note(); });
}

}  // namespace netside
