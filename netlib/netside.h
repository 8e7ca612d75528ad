// netside: the network side of the link, for tests and tools.
//
// A test starts the real server as a child process and plays the network of
// processors against it: it sends requests down the link, reads the replies,
// answers the root processor's peeks, reads the reset and analyse lines on the
// control channel and watches what the server prints.
//
// Every wait has a safety timeout (10 s unless changed). It never decides
// whether a test passes; it only turns a hang into a clear failure. Failures
// are thrown as netside::Failure (netside::Timeout for an expired wait) with a
// message that names what was awaited, so a test needs no checks of its own
// around each call.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <termios.h>
#include <type_traits>
#include <utility>
#include <vector>

namespace netside {

using Millis = std::chrono::milliseconds;

// Any broken expectation: an early end of link, a wrong tag, a process that
// cannot start, a wait that ran out.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct Timeout : Failure {
  using Failure::Failure;
};

// The safety timeout given to new links and processes.
Millis default_timeout();
void set_default_timeout(Millis t);

// ---------------------------------------------------------------------------
// Byte images of the link units and items. Bytes are held in std::string.

std::string hex(std::string_view bytes, std::size_t max = 64);  // "04 00 00 00"
std::string unhex(std::string_view text);  // "04 00 00 00" or "04000000"
std::string printable(std::string_view text, std::size_t max = 400);  // escapes \r \n \xNN

constexpr std::uint32_t tag_int32 = 4;
constexpr std::uint32_t tag_empty_record = 8;
constexpr std::uint32_t tag_record = 12;

std::string enc_byte(std::uint8_t b);
std::string enc_word(std::int16_t v);   // 4 bytes, sign-extended
std::string enc_long(std::int64_t v);   // the low 32 bits, 4 bytes
// Length word, then the data; a length of 1 is followed by `pad` too.
std::string enc_slice(std::string_view data, char pad = 0);
std::string enc_tag(std::int64_t tag);  // a whole tag word (low 32 bits)
std::string enc_int32(std::int64_t v);  // tag 4, then the low 32 bits whole
std::string enc_record(std::string_view data, char pad = 0);  // tag 12 + slice
std::string enc_empty_record();                               // tag 8

struct Word {
  std::int16_t value = 0;  // the low 16 bits, which are what counts
  std::uint32_t raw = 0;   // all four bytes as received
};
Word dec_word(std::string_view four);
std::uint32_t dec_long(std::string_view four);

struct Record {
  std::string data;              // the data bytes (one byte for a length of 1)
  std::uint16_t length = 0;      // as sent: low 16 bits of the length word
  std::uint32_t length_raw = 0;  // the whole length word
  std::string dropped;           // length 1 only: the byte after the data
  bool empty_tag = false;        // arrived as tag 8
};

struct Item {
  std::uint32_t tag_raw = 0;  // the whole tag word
  std::uint16_t tag = 0;      // its low 16 bits
  std::int32_t value = 0;     // tag 4: the full 32-bit value
  Record record;              // tags 8 and 12
};

// Marks an empty record (tag 8) among the arguments of Link::send_command.
struct EmptyRecord {};
inline constexpr EmptyRecord empty_record{};

// ---------------------------------------------------------------------------
// One end of a connected stream socket: the network's end of the link.

class Link {
 public:
  Link() = default;
  explicit Link(int fd, Millis timeout = default_timeout());  // takes ownership
  Link(Link&& other) noexcept;
  Link& operator=(Link&& other) noexcept;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  ~Link();

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  void close();  // the network disappears
  void set_timeout(Millis t) { timeout_ = t; }
  Millis timeout() const { return timeout_; }
  // Extra text for failure messages, e.g. the state of the server.
  void set_context(std::function<std::string()> context) { context_ = std::move(context); }

  // Raw bytes. The timeout of a receive is for the lack of progress: a large
  // transfer that keeps moving never times out. A send to an end that the
  // server has already closed is dropped without complaint, since whether the
  // server has gone before a test sends the rest of a request is a matter of
  // timing; the reads that follow report the closure.
  void send(std::string_view bytes);
  std::string recv(std::size_t n, std::string_view what = "bytes");
  void recv_into(void* buffer, std::size_t n, std::string_view what = "bytes");
  // Reads until the end of link and fails if any byte arrives first: the
  // check that the server sent no reply at all (call it when the server has
  // exited or is about to).
  void expect_eof(std::string_view what = "the end of the link");
  std::string recv_to_eof(std::string_view what = "the end of the link");

  // Units.
  void send_byte(std::uint8_t b);
  void send_word(std::int16_t v);
  void send_long(std::int64_t v);
  void send_slice(std::string_view data, char pad = 0);
  std::uint8_t recv_byte(std::string_view what = "byte");
  Word recv_word(std::string_view what = "word");
  std::uint32_t recv_long(std::string_view what = "long word");
  Record recv_slice(std::string_view what = "slice");

  // Items.
  void send_tag(std::int64_t tag);
  void send_int32(std::int64_t v);
  void send_record(std::string_view data, char pad = 0);
  void send_empty_record();
  std::int32_t recv_int32(std::string_view what = "INT32");  // fails unless the tag word is 4
  Record recv_record(std::string_view what = "record");      // tag 8 or 12, else fails
  Item recv_item(std::string_view what = "item");  // any tag; after others, nothing more is read

  // A request: the code as INT32, then each argument as an item: integers
  // as INT32, text as records, empty_record as tag 8. Sent in one write.
  template <class... Args>
  void send_command(std::int64_t code, const Args&... args) {
    std::string request = enc_int32(code);
    (request.append(item_of(args)), ...);
    send(request);
  }

  // Boot side. Serves `count` peeks of the root processor (byte 01, then the
  // address as a long word; the reply is a long word) and gives the addresses
  // asked, in order.
  std::vector<std::uint32_t> serve_peeks(std::size_t count,
                                         const std::function<std::uint32_t(std::uint32_t address)>& word_at);
  // The same, answered from a memory image whose byte 0 is at 0x80000000.
  std::vector<std::uint32_t> serve_peeks(std::size_t count, std::string_view image);

 private:
  template <class T>
  static std::string item_of(const T& a) {
    if constexpr (std::is_same_v<T, EmptyRecord>)
      return enc_empty_record();
    else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
      return enc_int32(static_cast<std::int64_t>(a));
    else
      return enc_record(std::string_view(a));
  }
  [[noreturn]] void fail(const std::string& message, bool timeout = false) const;
  void need_open(std::string_view what) const;

  int fd_ = -1;
  Millis timeout_ = default_timeout();
  std::function<std::string()> context_;
};

// ---------------------------------------------------------------------------
// The server as a child process.

// inherit: the caller's own descriptor, as a shell would pass it. A child
// that inherits any of the three stays in the caller's process group, so it
// may read the caller's terminal and gets the Ctrl-C typed there.
// given: a descriptor of the caller's (Options::out_fd, err_fd), such as a
// pipe the test reads or leaves full; the caller keeps it.
enum class Stdin { pipe, null, file, pty, inherit };
enum class Sink { pipe, pty, inherit, given };
enum class Stream { out, err, pty };

struct Options {
  std::vector<std::string> args;  // after the program name
  std::string cwd;                // empty: the test's own
  // Set (a value) or unset (nullopt), applied after the link variables, so
  // a test can override those too; the rest of the environment is inherited.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  bool link = true;      // socket on descriptor 3, PRYSSOR_LINK=fd:3
  bool control = false;  // socket on descriptor 4, PRYSSOR_LINK_CONTROL=fd:4
  Stdin in = Stdin::pipe;
  std::string in_file;  // for Stdin::file
  Sink out = Sink::pipe;
  Sink err = Sink::pipe;
  std::optional<termios> terminal;  // the terminal's mode at the start (else the pty's own)
  unsigned short terminal_rows = 25, terminal_columns = 80;  // the terminal's size
  int out_fd = -1, err_fd = -1;  // for Sink::given
  // Descriptors of the caller's (3 and above) that the child gets under the
  // same numbers, as a shell passes what it was given; the link and the
  // control channel then take the first free numbers from 5 if they would
  // need 3 or 4 (PRYSSOR_LINK says where).
  std::vector<int> pass_fds;
  // The child's file size limit in bytes (RLIMIT_FSIZE), set before exec as
  // a shell's `ulimit -f` sets it; none given: the caller's.
  std::optional<std::uint64_t> file_size_limit;
  std::optional<Millis> timeout;  // default_timeout() if not given
};

struct Exit {
  bool exited = false;  // by exit(); otherwise killed by `signal`
  int code = -1;
  int signal = 0;
  std::string out;  // everything written to the stdout pipe
  std::string err;  // everything written to the stderr pipe
  std::string describe() const;  // "exit status 0", "killed by signal 2 (Interrupt)"
};

// The state letter /proc gives process `pid` (R running, S sleeping, T
// stopped...), '?' when it has gone.
char process_state(int pid);
// Whether process `pid` sleeps in a write to its descriptor `fd`.
bool process_writing_to(int pid, int fd);
// Whether process `pid` holds a descriptor open on the file with this
// device and inode number, other than those numbered in `besides`.
bool process_holds_file(int pid, std::uint64_t dev, std::uint64_t ino, const std::vector<int>& besides = {});

class Process {
 public:
  // Starts the program. Fails if it cannot be run.
  explicit Process(std::string program, Options options = {});
  // Kills the child if it still runs and reaps it.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  Link link;  // the network's end of the link (closed if Options::link is false)

  int pid() const;
  const std::string& program() const;
  void set_timeout(Millis t);  // for every wait of this process and its link

  bool running();       // without waiting; reaps the child if it has exited
  void signal(int sig); // to the server alone
  Exit wait();          // its exit, then the end of its output; repeatable
  void close_link() { link.close(); }

  // Standard input, as a pipe.
  void write_stdin(std::string_view bytes);
  void close_stdin();

  // Output, collected in the background from the start. output() is all so
  // far; read_some() and read_until() move a cursor of their own per stream.
  // On the terminal, what the server writes is seen after the terminal's own
  // processing (a newline shows as \r\n) and typed keys are echoed unless the
  // server turns echo off.
  std::string output(Stream s) const;
  std::string read_some(Stream s);  // what is new; waits for one byte; "" only at the end
  std::string read_until(Stream s, std::string_view text);  // up to and including text
  void type(std::string_view keys);  // to the terminal's master side
  // The terminal's modes as the server has set them (also after it ended).
  struct TerminalModes {
    bool canonical = false, echo = false, signals = false;
  };
  TerminalModes terminal_modes() const;
  termios terminal_attributes() const;  // the whole of it
  // Sets the terminal's mode from outside the server, as its shell does
  // when the server stops or continues.
  void set_terminal_attributes(const termios& t);
  // Waits until the terminal is in canonical (line) mode, or out of it.
  void await_terminal(bool canonical);
  // How many typed bytes the terminal holds for the server to read (whole
  // lines only, in canonical mode).
  std::size_t terminal_unread() const;
  // Types the keys and waits until the terminal holds them all for the
  // server: the server must not be reading, and the terminal must not be in
  // canonical mode, nor take any of the keys for itself (Ctrl-C, say).
  void type_ahead(std::string_view keys);

  // Control channel, one line at a time, without the "\n".
  std::string read_control_line();
  void send_control(std::string_view line);  // "error 1", "error 0"
  std::vector<std::string> control_lines_so_far();    // what has arrived, without waiting
  std::vector<std::string> control_lines_until_eof(); // until the server closes it or exits
  void close_control();

  // The child's state: defined and used inside netlib only, named here so
  // that the files starting, watching and talking to the child share it.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------
// A fresh directory under $TMPDIR (or /tmp), removed with its contents.

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "pryssor-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);  // fails if it cannot be read
void write_file(const std::string& path, std::string_view data);
bool file_exists(const std::string& path);

}  // namespace netside
