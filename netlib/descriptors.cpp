// descriptors: the waits, writes and reads every part of netside shares, and
// the safety timeout they are bounded by.
#include "descriptors.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace netside {

namespace {
// In milliseconds; atomic so that one thread can set it while another reads it.
std::atomic<long long> g_default_timeout_ms{10000};
}  // namespace

Millis default_timeout() { return Millis(g_default_timeout_ms.load()); }
void set_default_timeout(Millis t) { g_default_timeout_ms.store(t.count()); }

namespace detail {

std::string seconds(Millis t) {
  char text[32];
  // Three significant digits: 1234 ms reads "1.23 s".
  std::snprintf(text, sizeof text, "%.3g s", static_cast<double>(t.count()) / 1000.0);
  return text;
}

std::string os_error(std::string_view what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

bool await_fd(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Worked out anew on each pass, so a wait interrupted by signals still ends at the same
    // deadline.
    auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
    // A negative timeout would make poll wait without limit; 0 makes it look once and return, so a
    // descriptor that is ready is still noticed after the deadline.
    if (left < 0) left = 0;
    pollfd p{fd, events, 0};
    // The cap keeps the cast to int from overflowing.
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) throw Failure(os_error("poll"));
  }
}

void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) throw Failure(os_error("fcntl"));
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  // Makes a second close harmless: the system may have given the old number to another descriptor
  // by then.
  fd = -1;
}

void write_all(int fd, std::string_view bytes, bool socket, Millis timeout, std::string_view what) {
  std::size_t done = 0;
  auto deadline = Clock::now() + timeout;
  while (done < bytes.size()) {
    // Without MSG_NOSIGNAL, sending to a peer that has gone would raise SIGPIPE, which by default
    // ends the process, instead of giving EPIPE.
    ssize_t n = socket ? ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                       : ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      // Progress restarts the clock: the timeout bounds how long the peer may take nothing, not
      // the length of the whole write.
      deadline = Clock::now() + timeout;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!await_fd(fd, POLLOUT, deadline))
        throw Timeout("timed out after " + seconds(timeout) + " sending " + std::string(what) + " (" +
                      std::to_string(done) + " of " + std::to_string(bytes.size()) +
                      " bytes taken): nobody reads the other end");
      continue;
    }
    // The caller is not told that the rest was dropped; it finds out that the peer has gone when
    // it next reads.
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET || errno == EIO)) return;
    throw Failure(os_error("sending " + std::string(what)));
  }
}

// got is nonzero only with ReadResult::data. size must not be 0, since a read of no bytes returns
// 0 and would pass for the end.
ReadResult read_once(int fd, char* buffer, std::size_t size, std::size_t& got, bool socket) {
  for (;;) {
    ssize_t n = socket ? ::recv(fd, buffer, size, 0) : ::read(fd, buffer, size);
    if (n > 0) {
      got = static_cast<std::size_t>(n);
      return ReadResult::data;
    }
    got = 0;
    if (n == 0) return ReadResult::eof;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadResult::again;
    if (errno == ECONNRESET || errno == EIO) return ReadResult::eof;
    throw Failure(os_error("read"));
  }
}

}  // namespace detail

}  // namespace netside
