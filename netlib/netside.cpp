/*
 * Runs a program as a child process and lets a test talk to it over a socket link with a binary
 * format, a line-based control channel, standard stream pipes and a pseudo-terminal. The encoders
 * build the byte strings that Link sends, and the decoders take apart what it receives. Process
 * forks and execs the child, then starts a reader thread that collects its output in buffers
 * guarded by one mutex; the test's calls wait on those buffers through a condition variable. Our
 * ends of the channels are non-blocking, and waits go through poll or a deadline, so a silent peer
 * ends in a Timeout that carries the child's state and recent output.
 */
#include "netside.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <tuple>

// The Process constructor copies this list, edits the copy and hands it to execve, so the test's
// own environment stays as it is.
extern char** environ;

namespace netside {

namespace {

using Clock = std::chrono::steady_clock;

// Held as a plain count of milliseconds so that it can be atomic. A Process reads it once, at
// construction and only when its options give no timeout, so a later change does not reach
// processes already started.
std::atomic<long long> g_default_timeout_ms{10000};

std::string seconds(Millis t) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g s", static_cast<double>(t.count()) / 1000.0);
  return text;
}

// The default argument reads errno at the time of the call. A caller that must first do something
// that can change errno, such as closing descriptors, has to save the value and pass it in.
std::string os_error(std::string_view what, int err = errno) {
  return std::string(what) + ": " + std::strerror(err);
}

// Waits until fd is ready for `events` or the deadline passes. Gives false on
// timeout. Readiness includes hang-up and error, which the caller's read or
// write then reports.
bool await_fd(int fd, short events, Clock::time_point deadline) {
  // The time left is worked out anew on each turn, so a signal that interrupts poll does not
  // lengthen the wait.
  for (;;) {
    auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
    // A negative timeout would make poll wait for ever. With 0 it still looks once, so a
    // descriptor that is ready counts even when the deadline has passed.
    if (left < 0) left = 0;
    pollfd p{fd, events, 0};
    // The cap keeps the long long count inside poll's int argument.
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) throw Failure(os_error("poll"));
  }
}

// The flags are read first and O_NONBLOCK is added to them, because F_SETFL replaces the whole
// set.
void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) throw Failure(os_error("fcntl"));
}

// Moves a descriptor to 10 or above (close-on-exec), so that in the child
// the dup2 calls onto 0 to 4 can never overwrite one another's sources.
int lift(int fd) {
  if (fd < 0 || fd >= 10) return fd;
  int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  // On failure the old descriptor is still open and still in the caller's variable, so the
  // caller's cleanup closes it.
  if (high < 0) throw Failure(os_error("fcntl(F_DUPFD_CLOEXEC)"));
  ::close(fd);
  return high;
}

// Setting the variable to -1 makes a second call do nothing, so a number the system has meanwhile
// handed out again is not closed by mistake.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Writes everything to a non-blocking descriptor; a peer that has gone
// (EPIPE, ECONNRESET, EIO on a terminal) ends the write silently.
void write_all(int fd, std::string_view bytes, bool socket, Millis timeout, std::string_view what) {
  std::size_t done = 0;
  auto deadline = Clock::now() + timeout;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL keeps a lost socket peer from raising SIGPIPE. Plain write has no such flag, so
    // pipes and terminals depend on ignore_sigpipe_once having run.
    ssize_t n = socket ? ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                       : ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      // Progress renews the deadline: the timeout limits how long the peer may take nothing, not
      // how long the whole transfer lasts.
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
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET || errno == EIO)) return;
    throw Failure(os_error("sending " + std::string(what)));
  }
}

// The value again means that nothing is there yet and the caller should wait with await_fd; eof is
// final.
enum class ReadResult { data, eof, again };

// One read from a non-blocking descriptor. A reset connection (the peer
// closed with our bytes still unread) and EIO of a terminal whose other side
// closed both count as the end.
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

// Lowest byte first, whatever the byte order of the machine: 0x0000000C becomes 0C 00 00 00.
void put_long(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Takes the complete lines out of buffer, without their newlines, and leaves an unfinished rest
// for the next call. "a\nb\nc" gives "a" and "b" and leaves "c"; with take_partial "c" is returned
// too and buffer ends up empty. An empty line comes back as an empty string.
std::vector<std::string> split_lines(std::string& buffer, bool take_partial) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(buffer.substr(start, nl - start));
  buffer.erase(0, start);
  if (take_partial && !buffer.empty()) {
    lines.push_back(buffer);
    buffer.clear();
  }
  return lines;
}

// The disposition belongs to the whole process, so setting it once is enough. It would also
// survive exec, which is why the child sets its signals back to the default before execve.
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

}  // namespace

Millis default_timeout() { return Millis(g_default_timeout_ms.load()); }
void set_default_timeout(Millis t) { g_default_timeout_ms.store(t.count()); }

// ---------------------------------------------------------------------------
// Encoding.

std::string hex(std::string_view bytes, std::size_t max) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  std::size_t n = std::min(bytes.size(), max);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out.push_back(' ');
    // Without the cast a byte above 7F could be negative where char is signed, and would index
    // outside the digits.
    auto b = static_cast<unsigned char>(bytes[i]);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  if (bytes.size() > max) out += " ... (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

// Pairs up hex digits: "4A" is 4 * 16 + 10 = 74, one byte. Blanks, tabs, newlines and commas are
// skipped wherever they stand, even between the two digits of a byte.
std::string unhex(std::string_view text) {
  std::string out;
  // The first digit of a byte while its second is awaited, or -1 between bytes. A value left here
  // at the end means an odd number of digits.
  int high = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else if (c == ' ' || c == '\n' || c == '\t' || c == ',') continue;
    else throw Failure("unhex: not a hex digit: '" + std::string(1, c) + "'");
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) throw Failure("unhex: odd number of digits in \"" + std::string(text) + "\"");
  return out;
}

// Makes text fit for one line of a message. Text longer than max keeps its last max bytes behind
// "...", so the latest output is what shows. The backslash is escaped too, so a real one cannot be
// mistaken for the start of an escape.
std::string printable(std::string_view text, std::size_t max) {
  std::string out;
  std::string_view shown = text.size() > max ? text.substr(text.size() - max) : text;
  if (shown.size() < text.size()) out += "...";
  for (char c : shown) {
    auto b = static_cast<unsigned char>(c);
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else if (b < 32 || b >= 127) {
      char e[8];
      std::snprintf(e, sizeof e, "\\x%02X", b);
      out += e;
    } else out.push_back(c);
  }
  return out;
}

std::string enc_byte(std::uint8_t b) { return std::string(1, static_cast<char>(b)); }

// A 16-bit value travels as a full 32-bit word with its sign extended: -2 becomes FE FF FF FF.
std::string enc_word(std::int16_t v) {
  std::string out;
  put_long(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(v)));
  return out;
}

// Keeps the low 32 bits, so signed and unsigned values both fit the parameter: -1 and 4294967295
// both give FF FF FF FF.
std::string enc_long(std::int64_t v) {
  std::string out;
  put_long(out, static_cast<std::uint32_t>(v));
  return out;
}

// A length word, then the data. Only a length of exactly 1 is followed by a pad byte, which the
// length does not count: "A" becomes 01 00 00 00 41 and the pad, while three bytes get none.
// Link::recv_slice reads the same layout.
std::string enc_slice(std::string_view data, char pad) {
  std::string out = enc_long(static_cast<std::int64_t>(data.size()));
  out.append(data);
  if (data.size() == 1) out.push_back(pad);
  return out;
}

std::string enc_tag(std::int64_t tag) { return enc_long(tag); }
std::string enc_int32(std::int64_t v) { return enc_tag(tag_int32) + enc_long(v); }
std::string enc_record(std::string_view data, char pad) { return enc_tag(tag_record) + enc_slice(data, pad); }
// The tag alone, with no length word after it. That differs on the wire from enc_record of empty
// data, which sends the record tag and then a length of 0.
std::string enc_empty_record() { return enc_tag(tag_empty_record); }

std::uint32_t dec_long(std::string_view four) {
  if (four.size() != 4) throw Failure("dec_long: need 4 bytes, got " + std::to_string(four.size()));
  std::uint32_t v = 0;
  // Runs from the last byte to the first, because the lowest byte comes first on the wire: 04 00
  // 00 00 gives 4.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(four[i]);
  return v;
}

// The value is the low 16 bits read as signed, while raw keeps all 32 so that a test can look at
// the upper half. FE FF 00 00 gives a raw of 0x0000FFFE and a value of -2.
Word dec_word(std::string_view four) {
  Word w;
  w.raw = dec_long(four);
  w.value = static_cast<std::int16_t>(static_cast<std::uint16_t>(w.raw & 0xffff));
  return w;
}

// ---------------------------------------------------------------------------
// Link.

Link::Link(int fd, Millis timeout) : fd_(fd), timeout_(timeout) {
  if (fd_ >= 0) set_nonblocking(fd_);
}

Link::Link(Link&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), timeout_(other.timeout_), context_(std::move(other.context_)) {}

Link& Link::operator=(Link&& other) noexcept {
  // Without this check a self-assignment would close the descriptor it is meant to keep.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    timeout_ = other.timeout_;
    context_ = std::move(other.context_);
  }
  return *this;
}

Link::~Link() { close(); }

void Link::close() { close_fd(fd_); }

// Never returns. The context, which Process sets to its note about the child, is asked for only
// now, so it describes the child at the moment of the failure.
void Link::fail(const std::string& message, bool timeout) const {
  std::string text = message;
  if (context_) text += context_();
  if (timeout) throw Timeout(text);
  throw Failure(text);
}

// Gives a clear message in place of the "bad file descriptor" that a system call on -1 would
// report.
void Link::need_open(std::string_view what) const {
  if (fd_ < 0) fail("link already closed by the test, while " + std::string(what));
}

// A peer that has gone is not reported here, because write_all then returns quietly; it shows as
// the end of the stream in a later receive.
void Link::send(std::string_view bytes) {
  need_open("sending " + hex(bytes, 16));
  write_all(fd_, bytes, true, timeout_, "on the link");
}

// Returns exactly n bytes or throws. With n of 0 nothing is read, though the link must still be
// open.
std::string Link::recv(std::size_t n, std::string_view what) {
  std::string out(n, '\0');
  recv_into(out.data(), n, what);
  return out;
}

// The buffer must hold n bytes. On a timeout or an early end, the bytes that did come are already
// in it, and the message shows the first 32 of them.
void Link::recv_into(void* buffer, std::size_t n, std::string_view what) {
  need_open("awaiting " + std::string(what));
  auto* p = static_cast<char*>(buffer);
  std::size_t done = 0;
  auto deadline = Clock::now() + timeout_;
  while (done < n) {
    std::size_t got;
    // Large reads: the boot tests move tens of MiB.
    switch (read_once(fd_, p + done, std::min<std::size_t>(n - done, 1 << 20), got, true)) {
      case ReadResult::data:
        done += got;
        // As in write_all, the limit is on silence, so a long transfer may take longer than the
        // timeout as long as bytes keep coming.
        deadline = Clock::now() + timeout_;
        break;
      // There is no break here because fail always throws; if it could return, control would run
      // on into the next case.
      case ReadResult::eof:
        fail("link ended after " + std::to_string(done) + " of " + std::to_string(n) + " bytes while awaiting " +
             std::string(what) + (done ? "; got " + hex(std::string_view(p, done), 32) : std::string()));
      case ReadResult::again:
        if (!await_fd(fd_, POLLIN, deadline))
          fail("timed out after " + seconds(timeout_) + " awaiting " + std::string(what) + " on the link (" +
                   std::to_string(done) + " of " + std::to_string(n) + " bytes came" +
                   (done ? ": " + hex(std::string_view(p, done), 32) : std::string()) + ")",
               true);
        break;
    }
  }
}

// Collects whatever comes until the peer closes. A reset connection also counts as the end, and
// the time limit covers each gap between pieces, not the whole.
std::string Link::recv_to_eof(std::string_view what) {
  need_open("awaiting " + std::string(what));
  std::string out;
  char chunk[65536];
  auto deadline = Clock::now() + timeout_;
  for (;;) {
    std::size_t got;
    switch (read_once(fd_, chunk, sizeof chunk, got, true)) {
      case ReadResult::data:
        out.append(chunk, got);
        deadline = Clock::now() + timeout_;
        break;
      case ReadResult::eof:
        return out;
      case ReadResult::again:
        if (!await_fd(fd_, POLLIN, deadline))
          fail("timed out after " + seconds(timeout_) + " awaiting " + std::string(what) +
                   (out.empty() ? std::string() : " (bytes so far: " + hex(out, 32) + ")"),
               true);
        break;
    }
  }
}

// Reads to the end before it judges, so the message can give the full number of unexpected bytes
// and not just the first piece.
void Link::expect_eof(std::string_view what) {
  std::string extra = recv_to_eof(what);
  if (!extra.empty())
    fail("expected " + std::string(what) + " and nothing else, but " + std::to_string(extra.size()) +
         " bytes came first: " + hex(extra, 48));
}

void Link::send_byte(std::uint8_t b) { send(enc_byte(b)); }
void Link::send_word(std::int16_t v) { send(enc_word(v)); }
void Link::send_long(std::int64_t v) { send(enc_long(v)); }
void Link::send_slice(std::string_view data, char pad) { send(enc_slice(data, pad)); }

std::uint8_t Link::recv_byte(std::string_view what) { return static_cast<std::uint8_t>(recv(1, what)[0]); }
Word Link::recv_word(std::string_view what) { return dec_word(recv(4, what)); }
std::uint32_t Link::recv_long(std::string_view what) { return dec_long(recv(4, what)); }

// Reads what enc_slice writes: a length word, then the data. A length of 0 reads nothing more and
// leaves data empty.
Record Link::recv_slice(std::string_view what) {
  Record r;
  r.length_raw = recv_long(std::string(what) + " (length word)");
  // Only the low 16 bits count as the length; the full word stays in length_raw. A word of
  // 0x00010003 therefore means three data bytes.
  r.length = static_cast<std::uint16_t>(r.length_raw & 0xffff);
  if (r.length == 1) {
    // The second byte must be read although it is not data. Left on the link, it would be taken
    // for the first byte of the next item.
    std::string two = recv(2, std::string(what) + " (the 2 bytes after a length of 1)");
    r.data = two.substr(0, 1);
    r.dropped = two.substr(1);
  } else if (r.length > 0) {
    r.data = recv(r.length, std::string(what) + " (" + std::to_string(r.length) + " data bytes)");
  }
  return r;
}

void Link::send_tag(std::int64_t tag) { send(enc_tag(tag)); }
void Link::send_int32(std::int64_t v) { send(enc_int32(v)); }
void Link::send_record(std::string_view data, char pad) { send(enc_record(data, pad)); }
void Link::send_empty_record() { send(enc_empty_record()); }

// Tag and value are read as separate words, so a wrong tag is reported at once and not as a
// timeout on a value that never comes.
std::int32_t Link::recv_int32(std::string_view what) {
  std::uint32_t tag = recv_long(std::string(what) + " (tag word)");
  // The message encodes the tag again, so it shows the bytes in the order they had on the wire.
  if (tag != tag_int32)
    fail("expected the tag word 04 00 00 00 of " + std::string(what) + ", got " + hex(enc_long(tag)));
  return static_cast<std::int32_t>(recv_long(std::string(what) + " (value word)"));
}

Record Link::recv_record(std::string_view what) {
  std::uint32_t tag = recv_long(std::string(what) + " (tag word)");
  if (tag == tag_empty_record) {
    Record r;
    // This flag tells a record sent as a bare tag from one sent with a length of 0; the data is
    // empty in both.
    r.empty_tag = true;
    return r;
  }
  if (tag != tag_record)
    fail("expected the tag word 08 00 00 00 or 0C 00 00 00 of " + std::string(what) + ", got " +
         hex(enc_long(tag)));
  return recv_slice(what);
}

// Reads an item of whatever kind comes and leaves the judgement to the caller. Under an unknown
// tag it reads no further, so the bytes after it are still on the link.
Item Link::recv_item(std::string_view what) {
  Item item;
  item.tag_raw = recv_long(std::string(what) + " (tag word)");
  item.tag = static_cast<std::uint16_t>(item.tag_raw & 0xffff);
  // The whole 32-bit word is compared, not the low half in tag. A word whose low half matches but
  // whose upper half is not 0 counts as unknown, and no value is read for it.
  if (item.tag_raw == tag_int32)
    item.value = static_cast<std::int32_t>(recv_long(std::string(what) + " (INT32 value word)"));
  else if (item.tag_raw == tag_empty_record)
    item.record.empty_tag = true;
  else if (item.tag_raw == tag_record)
    item.record = recv_slice(what);
  return item;
}

// Answers exactly count requests, each the byte 01 and an address word, with one word from
// word_at. The reply goes out before the next request is read, so a peer that waits for it can go
// on. Returns the addresses in the order asked, repeats included.
std::vector<std::uint32_t> Link::serve_peeks(std::size_t count,
                                             const std::function<std::uint32_t(std::uint32_t)>& word_at) {
  std::vector<std::uint32_t> addresses;
  addresses.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string which = "peek " + std::to_string(i + 1) + " of " + std::to_string(count);
    std::uint8_t request = recv_byte("the request byte 01 of " + which);
    if (request != 1) fail("expected the request byte 01 of " + which + ", got " + hex(enc_byte(request)));
    std::uint32_t address = recv_long("the address of " + which);
    addresses.push_back(address);
    send_long(word_at(address));
  }
  return addresses;
}

// Serves the words from image, whose first byte stands for address 0x80000000.
std::vector<std::uint32_t> Link::serve_peeks(std::size_t count, std::string_view image) {
  return serve_peeks(count, [this, image](std::uint32_t address) {
    std::uint32_t offset = address - 0x80000000u;
    // For an address below the base the subtraction has wrapped, so the address itself is tested
    // first. The offset is compared with the size before the second subtraction, which could wrap
    // as well. With an image of 8 bytes, 0x80000004 passes (8 - 4 = 4) and 0x80000005 fails (8 - 5
    // = 3).
    if (address < 0x80000000u || offset > image.size() || image.size() - offset < 4) {
      char text[96];
      std::snprintf(text, sizeof text, "peek of address 0x%08X, outside the image of %zu bytes", address,
                    image.size());
      fail(text);
    }
    return dec_long(image.substr(offset, 4));
  });
}

// ---------------------------------------------------------------------------
// Process.

std::string Exit::describe() const {
  if (exited) return "exit status " + std::to_string(code);
  if (signal) return "killed by signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
  // Neither field is set until Impl::try_reap has collected the exit status.
  return "not ended";
}

// State shared by the test's calls and the reader thread. The mutex guards buffers, eof and
// cursors. The pid, the exit status and the control channel have no lock: the reader does not
// touch them, and the calls that do are meant for one thread at a time.
struct Process::Impl {
  std::string program;
  Millis timeout;
  // Stays -1 until fork has succeeded, which the destructor relies on.
  pid_t pid = -1;
  // Once true, the pid is no longer ours: the system may give the number to another process, so it
  // must not be signalled or waited for again.
  bool reaped = false;
  Exit exit;

  int stdin_fd = -1;    // our end of the stdin pipe
  int pty_master = -1;  // our side of the terminal
  int control_fd = -1;  // our end of the control channel
  // Tells a channel that the test closed from one that was never asked for, since control_fd is -1
  // in both cases.
  bool had_control = false;
  // Bytes received but not yet handed out as lines; it may end in the middle of a line.
  std::string control_buffer;
  bool control_eof = false;

  // Output collected by the reader thread: stdout pipe, stderr pipe, terminal.
  int out_fds[3] = {-1, -1, -1};
  // A byte written to this pipe gets the reader thread out of its endless poll.
  int wake[2] = {-1, -1};
  mutable std::mutex mutex;
  // Signalled by the reader after new output and after the end of a stream; wait, read_some and
  // read_until sleep on it.
  std::condition_variable changed;
  // These only grow; what a test has already read is marked in cursors and not removed, so output
  // and note can still show everything.
  std::string buffers[3];
  // True from the start, and set to false for the streams the constructor opens. A stream that was
  // not captured thus counts as ended, and nobody waits for it.
  bool eof[3] = {true, true, true};
  // For each stream, how far read_some and read_until have got; it is not above the size of the
  // buffer.
  std::size_t cursors[3] = {0, 0, 0};
  std::thread reader;

  // Kills the child if it still runs (a broken test must not leave it
  // behind), reaps it, stops the reader and closes our ends.
  ~Impl() {
    // The constructor can throw before fork, leaving a pid of -1, and kill with -1 would signal
    // every process the user is allowed to signal.
    if (pid > 0 && !reaped) {
      ::kill(pid, SIGKILL);
      // An exception that left a destructor would end the whole program.
      try {
        try_reap(true);
      } catch (const Failure&) {
      }
    }
    if (reader.joinable()) {
      char stop = 1;
      ssize_t ignored = ::write(wake[1], &stop, 1);
      (void)ignored;
      // The reader must be gone before the descriptors are closed below, or it could poll numbers
      // that are closed or already in use for something else.
      reader.join();
    }
    for (int& fd : out_fds) {
      // The terminal's entry is the same descriptor as pty_master, which is closed in the next
      // loop; closing it here as well would close the number twice.
      if (fd == pty_master) fd = -1;
      close_fd(fd);
    }
    for (int* fd : {&stdin_fd, &pty_master, &control_fd, &wake[0], &wake[1]}) close_fd(*fd);
  }

  static const char* name(Stream s) {
    switch (s) {
      case Stream::out: return "standard output";
      case Stream::err: return "standard error";
      case Stream::pty: return "the terminal";
    }
    return "?";
  }

  // The body of the reader thread. It empties each stream as soon as data comes, so the child does
  // not stall on a full pipe while the test does something else. It ends when all streams have
  // ended or a byte comes through the wake pipe. It reads out_fds without the lock, because they
  // are set before the thread starts and closed after it is joined.
  void read_output() {
    char chunk[65536];
    for (;;) {
      pollfd fds[4];
      // Maps each poll slot to its stream, as ended streams get no slot; -1 marks the wake pipe.
      // With stdout ended and the other two open, the slots hold 1, 2 and -1.
      int which[4];
      nfds_t n = 0;
      for (int i = 0; i < 3; ++i) {
        if (out_fds[i] >= 0) {
          std::lock_guard lock(mutex);
          // An ended stream must be left out, since its hang-up would make poll return at once on
          // every turn.
          if (eof[i]) continue;
          fds[n] = {out_fds[i], POLLIN, 0};
          which[n++] = i;
        }
      }
      if (n == 0) return;
      fds[n] = {wake[0], POLLIN, 0};
      which[n++] = -1;
      int r = ::poll(fds, n, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return;
      }
      for (nfds_t k = 0; k < n; ++k) {
        if (!fds[k].revents) continue;
        // The wake pipe has the last slot, so streams found ready in the same poll are still read
        // before the thread stops.
        if (which[k] < 0) return;  // asked to stop
        int i = which[k];
        // Reads until nothing is left. The lock is taken only after each read, to store the
        // result.
        for (;;) {
          std::size_t got = 0;
          ReadResult res;
          try {
            res = read_once(out_fds[i], chunk, sizeof chunk, got, false);
          } catch (const Failure&) {
            // An exception that left the thread would end the program. Taking the error as the end
            // also wakes those who wait for this stream.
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

  // Collects the exit status once and stores it in exit; true means the child has ended. With
  // block false it returns at once. Later calls answer from reaped, because a second waitpid for
  // the same child would fail.
  bool try_reap(bool block) {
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
      exit.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      exit.signal = WTERMSIG(status);
    }
    return true;
  }

  // What failure messages add about the server.
  std::string note() {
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

  // Moves bytes from the control channel into control_buffer. With wait_for_data it returns after
  // the first piece or the end and throws on a timeout; without, it takes what is there now and
  // returns. Once the end has been seen it returns at once, so callers must check control_eof or
  // they would loop.
  void fill_control(bool wait_for_data, std::string_view what) {
    if (control_fd < 0)
      throw Failure(had_control ? "the control channel was closed by the test, while " + std::string(what)
                                : "no control channel (start the process with Options::control), while " +
                                      std::string(what));
    auto deadline = Clock::now() + timeout;
    char chunk[4096];
    for (;;) {
      if (control_eof) return;
      std::size_t got;
      switch (read_once(control_fd, chunk, sizeof chunk, got, true)) {
        case ReadResult::data:
          control_buffer.append(chunk, got);
          if (wait_for_data) return;
          break;
        case ReadResult::eof:
          control_eof = true;
          return;
        case ReadResult::again:
          if (!wait_for_data) return;
          if (!await_fd(control_fd, POLLIN, deadline))
            throw Timeout("timed out after " + seconds(timeout) + " awaiting " + std::string(what) +
                          (control_buffer.empty() ? "" : " (partial: \"" + printable(control_buffer) + "\")") +
                          note());
          break;
      }
    }
  }
};

namespace {

std::string resolve_program(const std::string& program) {
  if (program.empty()) throw Failure("no program to run");
  if (program.find('/') != std::string::npos) {
    if (program[0] == '/') return program;
    // Made absolute here because the child changes to options.cwd before execve, where a relative
    // path would point somewhere else.
    return (std::filesystem::current_path() / program).string();
  }
  // This is the PATH of the test itself; one given in options.env reaches the child but plays no
  // part in finding the program.
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // An empty entry in PATH stands for the current directory, so ":/usr/bin" looks in "." first.
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  throw Failure("cannot find " + program + " on PATH");
}

void set_env(std::vector<std::string>& env, const std::string& name, const std::optional<std::string>& value) {
  // With the "=" in the prefix, setting "PATH" does not remove "PATHEXT=...".
  std::string prefix = name + "=";
  env.erase(std::remove_if(env.begin(), env.end(),
                           [&](const std::string& e) { return e.compare(0, prefix.size(), prefix) == 0; }),
            env.end());
  // Old entries are gone by now, so the name occurs once at most. Without a value the variable is
  // simply removed.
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
  // Without /proc the limit on open files serves as an upper bound, capped at 65536 so that the
  // child's closing loop stays short.
  long max = ::sysconf(_SC_OPEN_MAX);
  return static_cast<int>(max > 0 ? std::min(max, 65536L) : 1024);
}

// Sends errno to the parent, which waits for it in the Process constructor. It is saved first, as
// write may change it. _exit skips the exit handlers and stdio buffers that the child has copied
// from the test.
[[noreturn]] void child_fail(int report_fd) {
  int err = errno;
  ssize_t ignored = ::write(report_fd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

// Opens all channels, forks, and returns only when the child has reached its program; if the
// program cannot be started, it throws with the reason. If it throws earlier, the destructors of
// impl_ and link still run and close our ends, while cleanup closes the child's.
Process::Process(std::string program, Options options) : impl_(std::make_unique<Impl>()) {
  ignore_sigpipe_once();
  Impl& p = *impl_;
  p.program = program;
  p.timeout = options.timeout.value_or(default_timeout());
  link.set_timeout(p.timeout);

  const std::string path = resolve_program(program);
  const bool want_pty = options.in == Stdin::pty || options.out == Sink::pty || options.err == Sink::pty;
  // A child that uses one of the test's own streams stays in the test's process group. In a group
  // of its own it would be a background job to an inherited terminal, and reading from it would
  // stop the child.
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
  // Points into the strings of args, so args must be complete by now and must not change before
  // execve. The first entry is the name as given, not the resolved path.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Descriptors for the child (c_*) and those we keep; all close-on-exec.
  int c_in = -1, c_out = -1, c_err = -1, c_link = -1, c_ctl = -1, c_slave = -1;
  // Tells the parent how execve went. The write end is close-on-exec, so a successful start closes
  // it and the parent reads the end of the pipe; a failed step writes its errno first.
  int report[2] = {-1, -1};
  auto cleanup = [&] {
    for (int* fd : {&c_in, &c_out, &c_err, &c_link, &c_ctl, &c_slave, &report[0], &report[1]}) close_fd(*fd);
  };
  try {
    if (options.link) {
      int sv[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) < 0) throw Failure(os_error("socketpair"));
      // This assignment also replaces the link's context with an empty one, so the context has to
      // be set later, as the last step does.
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
      // A null pointer leaves the terminal with the system's default settings.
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
        // The two ends of a pipe have separate status flags, so the child's end stays blocking, as
        // programs expect of standard input.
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
      // Nothing to open: login_tty puts the terminal on 0, 1 and 2, and an inherited stream is
      // left as it is.
      case Stdin::pty:
      case Stdin::inherit:
        break;
    }
    for (auto [sink, stream, child_end, given] : {std::tuple{options.out, Stream::out, &c_out, options.out_fd},
                                                  std::tuple{options.err, Stream::err, &c_err, options.err_fd}}) {
      // The child gets a copy, so the caller keeps its own descriptor and closing ours does not
      // affect it.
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
    // Must come after all channels are open and before the numbers for the child are chosen. If
    // the test has few descriptors open, the new ones could sit at 0 to 4, just where the child's
    // dup2 calls write.
    for (int* fd : {&c_in, &c_out, &c_err, &c_link, &c_ctl, &c_slave, &report[1]}) *fd = lift(*fd);
  } catch (...) {
    cleanup();
    throw;
  }

  // Where the link and the control channel go in the child: 3 and 4, unless
  // a passed descriptor has that number.
  const std::vector<int> pass = options.pass_fds;
  // True for a number the child still needs: one passed through under its own number, or the
  // source of a dup2 still to come.
  auto taken = [&](int fd) {
    return std::find(pass.begin(), pass.end(), fd) != pass.end() ||
           fd == c_in || fd == c_out || fd == c_err || fd == c_link || fd == c_ctl || fd == c_slave || fd == report[1];
  };
  int link_no = 3, control_no = 4;
  // If either number is taken, both move. Passing descriptor 3 gives 5 and 6, and passing 4 and 5
  // gives 6 and 7. The search can run past 10, which is why taken also looks at the lifted
  // descriptors.
  if (taken(3) || taken(4)) {
    for (link_no = 5; taken(link_no); link_no++) {
    }
    for (control_no = link_no + 1; taken(control_no); control_no++) {
    }
  }
  // Tells the child where its link is, for example "fd:3". Without a link the variable is removed,
  // so a value from the test's own environment does not reach the child.
  set_env(env, "PRYSSOR_LINK", options.link ? std::optional<std::string>("fd:" + std::to_string(link_no)) : std::nullopt);
  set_env(env, "PRYSSOR_LINK_CONTROL",
          options.control ? std::optional<std::string>("fd:" + std::to_string(control_no)) : std::nullopt);
  // Applied last, so the options can override any variable, including the two above.
  for (const auto& [name, value] : options.env) set_env(env, name, value);
  // Points into the strings of env, so env must not change from here on.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Counted after all descriptors exist, so it covers those opened above as well as the test's
  // own.
  const int close_limit = std::max({highest_open_fd(), link_no, control_no});
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
  const char* exe = path.c_str();
  const bool link_on = options.link, control_on = options.control;
  const bool limit_size = options.file_size_limit.has_value();
  rlimit size_limit{};
  if (limit_size) size_limit.rlim_cur = size_limit.rlim_max = options.file_size_limit.value();

  pid_t pid = ::fork();
  if (pid < 0) {
    // cleanup closes descriptors, which may change errno, so the value is kept for the message.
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
      // login_tty puts the terminal on 0, 1 and 2, so it must come before the dup2 calls. They
      // then replace the streams that have a pipe or file of their own, and the others keep the
      // terminal.
      if (::login_tty(c_slave) < 0) child_fail(report[1]);
    } else if (!shares_group && ::setpgid(0, 0) < 0) {
      child_fail(report[1]);
    }
    if (c_in >= 0 && ::dup2(c_in, 0) < 0) child_fail(report[1]);
    if (c_out >= 0 && ::dup2(c_out, 1) < 0) child_fail(report[1]);
    if (c_err >= 0 && ::dup2(c_err, 2) < 0) child_fail(report[1]);
    // The copy that dup2 makes is not close-on-exec, so it survives execve while the lifted
    // original does not.
    if (c_link >= 0 && ::dup2(c_link, link_no) < 0) child_fail(report[1]);
    if (c_ctl >= 0 && ::dup2(c_ctl, control_no) < 0) child_fail(report[1]);
    // Closes what the test had open, or the child could hold pipes and sockets of other processes
    // and delay the end that their readers wait for. The report pipe must stay open until execve
    // closes it.
    for (int fd = 3; fd <= close_limit || fd <= report[1]; ++fd) {
      bool passed = std::find(pass.begin(), pass.end(), fd) != pass.end();
      // Clears close-on-exec, so a passed descriptor reaches the program under its own number.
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
    // SIGKILL and SIGSTOP cannot be changed. Results are not checked, since libc also refuses the
    // few signals it keeps for itself.
    for (int sig = 1; sig < NSIG; ++sig)
      if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(exe, argv.data(), envp.data());
    // Reached only when execve has failed, as it does not return on success.
    child_fail(report[1]);
  }

  p.pid = pid;
  // The parent's copy of the write end must be closed before the read below, or that read would
  // never see the end of the pipe.
  close_fd(report[1]);
  for (int* fd : {&c_in, &c_out, &c_err, &c_link, &c_ctl, &c_slave}) close_fd(*fd);
  int child_errno = 0;
  ssize_t n;
  // Blocks until execve succeeds, which gives 0 bytes, or the child reports the errno of the step
  // that failed.
  do n = ::read(report[0], &child_errno, sizeof child_errno);
  while (n < 0 && errno == EINTR);
  close_fd(report[0]);
  if (n > 0) {
    // The child is about to exit with 127. Waiting for it leaves no zombie and marks it reaped, so
    // the destructor does not signal its pid.
    p.try_reap(true);
    throw Failure(os_error("cannot start " + program, child_errno));
  }
  // Started only now, so a failed start has no thread to stop. It refers to the Impl on the heap,
  // which stays where it is.
  p.reader = std::thread([&p] { p.read_output(); });
  link.set_context([&p] { return p.note(); });
}

// Defined here, where Impl is a complete type, as unique_ptr needs in order to delete it.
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
  // The state letter stands two places after the last closing parenthesis: in "42 (a) b) S 1" that
  // is the S. A process that is gone leaves the line empty and gives '?'.
  size_t end_of_name = stat.rfind(')');  // the name may hold spaces and parentheses
  return end_of_name != std::string::npos && end_of_name + 2 < stat.size() ? stat[end_of_name + 2] : '?';
}

// Looks through /proc for an open descriptor on the file with this device and inode, skipping the
// numbers in besides. Going by inode also finds a file that has been renamed or deleted. False can
// also mean that the directory could not be read.
bool process_holds_file(int pid, std::uint64_t dev, std::uint64_t ino, const std::vector<int>& besides) {
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    int fd = std::atoi(it->path().filename().c_str());
    if (std::find(besides.begin(), besides.end(), fd) != besides.end()) continue;
    struct stat st;
    // stat follows the entry to the open file itself. A descriptor closed in the meantime makes it
    // fail and is passed over.
    if (::stat(it->path().c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) return true;
  }
  return false;
}

// This also reaps a child that has ended, so its exit status is stored from then on.
bool Process::running() { return !impl_->try_reap(false); }

void Process::signal(int sig) {
  Impl& p = *impl_;
  // After reaping, the pid may belong to another process. A child that has ended but is not yet
  // reaped still has its pid, and the signal then has no effect.
  if (p.reaped)
    throw Failure("cannot send signal " + std::to_string(sig) + " to " + p.program + ": it has already ended (" +
                  p.exit.describe() + ")");
  if (::kill(p.pid, sig) < 0) throw Failure(os_error("kill " + std::to_string(p.pid)));
}

// Waits first for the child to end and then for its output to end, each within the timeout, so the
// call can take twice that long. It does not close standard input: a child that reads to the end
// needs close_stdin first.
Exit Process::wait() {
  Impl& p = *impl_;
  auto deadline = Clock::now() + p.timeout;
  auto pause = Millis(1);
  while (!p.try_reap(false)) {
    if (Clock::now() >= deadline)
      throw Timeout("timed out after " + seconds(p.timeout) + " waiting for " + p.program + " to exit" + p.note());
    std::this_thread::sleep_for(pause);
    // The pauses grow 1, 2, 4, 8, 16 and then stay at 20 ms, so a short run is noticed quickly and
    // a long one costs little.
    pause = std::min(pause * 2, Millis(20));
  }
  std::unique_lock lock(p.mutex);
  deadline = Clock::now() + p.timeout;
  // The exit alone is not enough: the reader may still be collecting the last output. The message
  // is built without note, which would lock the mutex held here.
  if (!p.changed.wait_until(lock, deadline, [&p] { return p.eof[0] && p.eof[1] && p.eof[2]; }))
    throw Timeout(p.program + " has ended (" + p.exit.describe() + ") but after " + seconds(p.timeout) +
                  " its output is still open: does a process it started hold it?");
  p.exit.out = p.buffers[static_cast<int>(Stream::out)];
  p.exit.err = p.buffers[static_cast<int>(Stream::err)];
  return p.exit;
}

// A child that has closed its standard input is not an error here; the bytes that are left are
// dropped quietly.
void Process::write_stdin(std::string_view bytes) {
  Impl& p = *impl_;
  if (p.stdin_fd < 0) throw Failure("standard input is not a pipe of the test, or was closed");
  write_all(p.stdin_fd, bytes, false, p.timeout, "to standard input");
}

// The child then sees the end of its standard input, once it has read what is still in the pipe.
void Process::close_stdin() { close_fd(impl_->stdin_fd); }

// Gives everything since the start, whatever read_some and read_until have already taken, and does
// not move their position.
std::string Process::output(Stream s) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->buffers[static_cast<int>(s)];
}

// Waits for output not yet read and returns all of it. An empty string can only mean that the
// stream has ended.
std::string Process::read_some(Stream s) {
  Impl& p = *impl_;
  const int i = static_cast<int>(s);
  std::unique_lock lock(p.mutex);
  auto ready = [&] { return p.buffers[i].size() > p.cursors[i] || p.eof[i]; };
  if (!p.changed.wait_until(lock, Clock::now() + p.timeout, ready)) {
    // note locks the same mutex, so it has to be released first.
    lock.unlock();
    throw Timeout("timed out after " + seconds(p.timeout) + " awaiting output on " + Impl::name(s) + p.note());
  }
  std::string fresh = p.buffers[i].substr(p.cursors[i]);
  p.cursors[i] = p.buffers[i].size();
  return fresh;
}

// Returns the unread output up to and including text; what follows stays unread. With "abc> def"
// and "> " it returns "abc> " and the position moves to 5. On failure the position stays, so a
// later call can still read that output.
std::string Process::read_until(Stream s, std::string_view text) {
  Impl& p = *impl_;
  const int i = static_cast<int>(s);
  std::unique_lock lock(p.mutex);
  std::size_t found = std::string::npos;
  // Runs under the lock at each wake-up and leaves its result in found. It searches again from the
  // position, so text that arrives in two pieces is still matched.
  auto ready = [&] {
    found = p.buffers[i].find(text, p.cursors[i]);
    return found != std::string::npos || p.eof[i];
  };
  bool in_time = p.changed.wait_until(lock, Clock::now() + p.timeout, ready);
  if (found == std::string::npos) {
    std::string unread = p.buffers[i].substr(p.cursors[i]);
    bool ended = p.eof[i];
    lock.unlock();
    std::string why = in_time && ended ? std::string(Impl::name(s)) + " ended"
                                       : "timed out after " + seconds(p.timeout);
    std::string message = why + " awaiting \"" + printable(text) + "\" on " + Impl::name(s) + "; unread: \"" +
                          printable(unread) + "\"" + p.note();
    // An ended stream can never bring the text, so that is a Failure; a stream still open gives a
    // Timeout.
    if (!ended) throw Timeout(message);
    throw Failure(message);
  }
  std::size_t end = found + text.size();
  std::string part = p.buffers[i].substr(p.cursors[i], end - p.cursors[i]);
  p.cursors[i] = end;
  return part;
}

// Writing to our side acts like a keyboard: the terminal applies its settings, so Ctrl-C becomes a
// signal while ISIG is on.
void Process::type(std::string_view keys) {
  Impl& p = *impl_;
  if (p.pty_master < 0) throw Failure("no terminal: start the process with a pty for stdin, stdout or stderr");
  write_all(p.pty_master, keys, false, p.timeout, "keys to the terminal");
}

Process::TerminalModes Process::terminal_modes() const {
  const Impl& p = *impl_;
  if (p.pty_master < 0) throw Failure("no terminal: start the process with a pty for stdin, stdout or stderr");
  termios t;
  // On Linux both sides of a pseudo-terminal share one set of settings, so asking on our side
  // shows what the child has set.
  if (::tcgetattr(p.pty_master, &t) < 0) throw Failure(os_error("tcgetattr of the terminal"));
  return {(t.c_lflag & ICANON) != 0, (t.c_lflag & ECHO) != 0, (t.c_lflag & ISIG) != 0};
}

termios Process::terminal_attributes() const {
  const Impl& p = *impl_;
  if (p.pty_master < 0) throw Failure("no terminal: start the process with a pty for stdin, stdout or stderr");
  termios t;
  if (::tcgetattr(p.pty_master, &t) < 0) throw Failure(os_error("tcgetattr of the terminal"));
  return t;
}

void Process::set_terminal_attributes(const termios& t) {
  Impl& p = *impl_;
  if (p.pty_master < 0) throw Failure("no terminal: start the process with a pty for stdin, stdout or stderr");
  // TCSANOW makes the change at once, without waiting for pending output or dropping typed input.
  if (::tcsetattr(p.pty_master, TCSANOW, &t) < 0) throw Failure(os_error("tcsetattr of the terminal"));
}

// Polls each millisecond until the child has switched line mode on (true) or off (false). The mode
// is checked before the clock and the child's state, so a mode that is already right returns at
// once, even if the child has ended.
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
  const Impl& p = *impl_;
  if (p.pty_master < 0) throw Failure("no terminal: start the process with a pty for stdin, stdout or stderr");
  const char* name = ::ptsname(p.pty_master);
  if (name == nullptr) throw Failure(os_error("ptsname"));
  int fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw Failure(os_error(std::string("open ") + name));
  int n = 0;
  // On Linux, canonical mode counts only finished lines here, so a line still without its newline
  // adds nothing.
  int rc = ::ioctl(fd, FIONREAD, &n);
  // Saved because the close that follows may change errno.
  int err = errno;
  ::close(fd);
  if (rc < 0) throw Failure(os_error("FIONREAD of the terminal", err));
  return static_cast<std::size_t>(n);
}

// Types keys and returns once the terminal holds them all, so they are surely there before the
// child reads. The child must not read meanwhile, or the count would not reach its goal. With 3
// bytes held and 5 typed it waits for 8.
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

// Hands out lines already in the buffer before it looks at the channel, so lines that came before
// the end are still returned. Text without a newline at the end is not a line and gives a Failure
// that quotes it.
std::string Process::read_control_line() {
  Impl& p = *impl_;
  for (;;) {
    std::size_t nl = p.control_buffer.find('\n');
    if (nl != std::string::npos) {
      std::string line = p.control_buffer.substr(0, nl);
      p.control_buffer.erase(0, nl + 1);
      return line;
    }
    if (p.control_eof)
      throw Failure("control channel ended while awaiting a control line" +
                    (p.control_buffer.empty() ? "" : " (partial: \"" + printable(p.control_buffer) + "\")") +
                    p.note());
    p.fill_control(true, "a control line");
  }
}

void Process::send_control(std::string_view line) {
  Impl& p = *impl_;
  // With no descriptor fill_control always throws, so the write below is not reached.
  if (p.control_fd < 0) p.fill_control(false, "sending a control line");  // reports why
  std::string text(line);
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  write_all(p.control_fd, text, true, p.timeout, "on the control channel");
}

// Does not wait. An unfinished line stays in the buffer for the next call.
std::vector<std::string> Process::control_lines_so_far() {
  Impl& p = *impl_;
  p.fill_control(false, "control lines");
  return split_lines(p.control_buffer, false);
}

// The timeout applies to each wait for data, not to the whole. A last line without a newline is
// returned too.
std::vector<std::string> Process::control_lines_until_eof() {
  Impl& p = *impl_;
  while (!p.control_eof) p.fill_control(true, "the end of the control channel");
  return split_lines(p.control_buffer, true);
}

void Process::close_control() { close_fd(impl_->control_fd); }

// ---------------------------------------------------------------------------
// Files.

TempDir::TempDir(std::string_view prefix) {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as not set. mkdtemp replaces the X characters in place, so pattern
  // holds the real name afterwards.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + std::string(prefix) + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw Failure(os_error("mkdtemp " + pattern));
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // This form reports errors through ec and does not throw for them, as a destructor should not.
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot read " + path);
  std::ostringstream all;
  // An empty file sets the fail bit of all, but str still returns the empty string that is wanted.
  all << in.rdbuf();
  return all.str();
}

void write_file(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // If the file could not be opened, the stream is already bad and write does nothing; the check
  // below then reports it.
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw Failure("cannot write " + path);
}

bool file_exists(const std::string& path) {
  struct stat st;
  // lstat does not follow symbolic links, so a link counts as existing even when its target is
  // missing.
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace netside
