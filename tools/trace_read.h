// Reading a server's protocol trace (PRYSSOR_TRACE) back: the runs it holds,
// each with its first line, its reset, capture and boot, one entry a command
// with the request and reply items as the trace shows them, and its end.
// Only what the trace says is kept; what a command's items mean is the
// command table's (commands.h).
#pragma once
#include "commands.h"

#include <cstdint>
#include <cstdio>
#include <sys/types.h>
#include <optional>
#include <string>
#include <vector>

struct TraceItem {
    enum Kind { integer, record, wrong_tag } kind = integer;
    int64_t number = 0;      // a number's value, or the tag that was not expected
    uint16_t length = 0;     // a record's length as sent
    std::string bytes;       // a record's bytes as the trace holds them
    size_t skipped = 0;      // bytes past the block, skipped by the server unread
    bool cut = false;        // the trace shows only the record's first bytes
};

struct TraceCommand {
    int line = 0;            // in the trace file, from 1
    bool has_code = true;    // false: the code itself came with a wrong tag
    int32_t code = 0;
    std::string name;        // the servers' name, or "(no such command)"
    std::vector<TraceItem> request;
    std::string received;    // the bytes of an item that was not taken, as they came
    size_t received_more = 0;  // past those shown: counted only
    bool cut_short = false;  // that item was cut short by the end of the run
    bool replied = false;    // false: "-> no reply"
    std::vector<TraceItem> reply;
};

struct TraceBoot {
    std::string file;
    uint32_t bytes = 0;
    uint32_t crc = 0;
    bool failed = false;     // the boot line says a step failed
};

struct TraceRun {
    int line = 0;            // of its first line
    std::string program;     // as the first line names it: hoxter, mirrel
    Server server = Server::hoxter;
    long pid = 0;
    std::string link;        // the link setting of the run
    std::string confined_to; // empty: not confined
    std::string environment; // the variables a confined run hands out, "none"
    bool whole = false;      // the records are written whole
    bool terminal = false;   // its standard input was a terminal
    std::vector<std::string> command_line;
    bool reset = false, analyse_reset = false;
    std::optional<uint32_t> capture_crc;
    std::optional<TraceBoot> boot;
    std::vector<TraceCommand> commands;
    bool ended = false;      // it has its last line
    std::string ending;      // how it ended, as the last line says
    int status = 0;          // the exit status of its last line
    double largest_gap = 0;  // seconds, the longest between two of its lines
    double last_at = 0;      // seconds, its line read last
};

// A command's line as the trace writes it, without the time offset.
std::string trace_line_of(const TraceCommand &c);
std::string trace_item_text(const TraceItem &item);
// Bytes as the trace and the scripts write them: "text" with its escapes
// when every byte is text, else x"hexadecimal".
std::string bytes_literal(const std::string &bytes);
// The signal named by a break's ending ("a break (SIGINT)"), 0 for none.
int ending_signal(const std::string &ending);

// What is wrong with one command of a run, as an error naming its line
// (empty when nothing is), and whether its records are cut.  `last`: the
// run's last command, whose reply may end early.
std::string trace_command_error(Server server, const TraceCommand &c, bool last);
bool trace_command_cut(const TraceCommand &c);

// The last run of a trace file, whole enough to be played again or made
// into a script, its commands read one at a time: a trace of any size is
// read in the same memory.
class TraceFile {
  public:
    TraceFile() = default;
    TraceFile(const TraceFile &) = delete;
    TraceFile &operator=(const TraceFile &) = delete;
    ~TraceFile();

    // Reads the file at `path` through once.  False with `error` set: the
    // file cannot be read, a line is malformed or does not fit its command
    // (its number), or a record is cut (then: record with
    // PRYSSOR_TRACE_WHOLE=1).  `note` says which run, when the file holds
    // more.
    bool open(const std::string &path, std::string *error, std::string *note);
    // The run, its commands left out: its first line, reset, capture, boot
    // and end.
    const TraceRun &run() const { return run_; }
    size_t commands() const { return commands_; }
    // Its last command; null when it has none.
    const TraceCommand *last() const { return last_ ? &*last_ : nullptr; }

    // The run's commands in order, from its first, each read as it is asked
    // for; several may read the same file at once.
    class Cursor {
      public:
        explicit Cursor(const TraceFile &file);
        Cursor(const Cursor &) = delete;
        Cursor &operator=(const Cursor &) = delete;
        ~Cursor();
        // The next command; false after the last.
        bool next(TraceCommand *c);
        // How many commands next() has given.
        size_t given() const { return index_; }

      private:
        FILE *f_ = nullptr;
        int number_;                   // of the line read last
        std::vector<TraceRun> runs_;   // the run, its commands taken out as they come
        size_t index_ = 0;
    };

  private:
    std::string path_;
    off_t start_ = 0;  // of the run's first line
    TraceRun run_;
    size_t commands_ = 0;
    std::optional<TraceCommand> last_;
};
