// The network's side of one run of a server: the boot, then one command at
// a time, each reply printed decoded on one line of the standard output.
#pragma once
#include "netside.h"
#include "script.h"

#include <functional>
#include <string>
#include <vector>

struct BootPlan {
    bool boots = false;       // the server sends a boot file (perhaps empty)
    size_t peeks = 0;         // peeks of the root processor's memory before it
    std::string memory;       // the image they are answered from
    std::string memory_name;  // empty: no image, every word is 0
    size_t bytes = 0;         // length of the boot file
    bool length_known = true; // false: the server's boot file could not be read here
    std::string file_name;    // empty: nothing to compare the bytes with
    std::string file_bytes;
    std::string not_compared;  // why there is nothing to compare with: "net.fifo is a pipe..."
    // A boot file of unknown length that the server reads from a pipe:
    // whether it has sent all of it (given whether bytes came); null when
    // that cannot be seen.
    std::function<bool(bool)> sent_all;
};

// The control lines that have come so far, without waiting.
using ControlLines = std::function<std::vector<std::string>()>;

// The exit status of a server that has closed the link, once it has ended;
// -1 when it is not known (a server reached apart, or one killed).
using ServerExit = std::function<int()>;

enum class Outcome {
    replied,    // the reply came; serving goes on
    ended,      // the reply came and the server ends serving after it
    link_ended  // no reply: the server closed the link
};

class Session {
  public:
    Session(Server server, netside::Link &link, ControlLines control, ServerExit server_exit = nullptr);

    // Serves the peeks and takes the boot file.  False when the link ended
    // first (said on the standard output).
    bool boot(const BootPlan &plan);

    // Sends one command and prints its reply; a variable named by the
    // statement gets the first value of the reply.  A reply that breaks the
    // protocol throws netside::Failure.
    Outcome run(const Statement &s, Variables &vars, const std::vector<Value> &args);

    // Prints the reset and analyse lines that changed since the last call.
    void show_control();

    // Bytes came on the link that no command asked for: throws
    // netside::Failure saying what they look like.
    void unasked();
    bool served() const { return replied_; }
    // The boot file as it came, once boot() has taken it.
    const std::string &boot_bytes() const { return boot_bytes_; }
    // The server writes its standard output (and standard error, where
    // that is the same file as ours) where the session prints: a block it
    // wrote that did not end its line is ended before the session's next.
    void shares_console();

  private:
    void check_first_reply();
    bool take_boot(const std::string &got, const BootPlan &plan);

    Server server_;
    netside::Link &link_;
    ControlLines control_;
    ServerExit server_exit_;
    int reset_ = 0, analyse_ = 0;
    bool replied_ = false;  // a command has had its reply
    std::string boot_bytes_;
    bool console_shared_ = false, errors_shared_ = false;
    std::vector<int64_t> console_streams_;  // the server's streams on our console
    void follow_console(const Statement &s, const std::vector<Value> &args, const std::vector<Value> &reply);
};

// Waits for the first byte of what the server sends next; false when the
// link ends instead.  Timeout as the link's.
bool link_has_data(netside::Link &link);
// Waits for the next `n` bytes without taking them: fewer when the link
// ends after them, none when it has ended.  Timeout as the link's; a
// shorter `limit` gives what has come by then instead.
std::string link_peek(netside::Link &link, size_t n, netside::Millis limit = netside::Millis::max());
// Up to `n` bytes that are there now, without taking them.
std::string link_peek_now(netside::Link &link, size_t n);
// Whether the server has closed the link, without waiting.
bool link_at_end(netside::Link &link);

void say(const std::string &line);  // a line of the standard output, flushed
std::string counted(size_t n, const std::string &thing);  // "1 command", "2 commands"
std::string crc32_hex(const std::string &bytes);
