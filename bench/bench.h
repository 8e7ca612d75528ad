// What the benchmark's parts share: the programs measured, their figures,
// and each part's entry points (the file that defines them heads each
// group).  The state they share is declared here alone: the children's
// folder `dir` and the 64 MiB `data` they move (bench.cpp), whether the
// driver spins on its link (link.cpp), and the table of rows (rows.cpp).
#pragma once
#include "netside.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/uio.h>
#include <utility>
#include <vector>

namespace bench {

using namespace netside;
using Clock = std::chrono::steady_clock;

struct program {
    const char *name;
    const char *path;
    int32_t block;           // the largest block of read_block and write_block
    std::string ping;        // the request with the smallest reply
    std::string ping_reply;
};

// A figure, or why there is none.
struct figure {
    std::optional<double> value;
    std::string why;
};

// bench.cpp
extern std::unique_ptr<TempDir> dir;
extern std::string data;  // the 64 MiB: the boot file, the file read, the bytes written
const char *const data_file = "data.bin";
const char *const written_file = "written.bin";
const char *const limit_written_file = "limit-written.bin";

inline double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// link.cpp
extern bool spinning;  // the driver polls its link: it has a processor to itself
void plain_link(int fd);
void send_all(int fd, iovec *parts, int count);
void send_all(int fd, std::string_view bytes);
void recv_all(int fd, char *into, size_t n);
void expect_bytes(const char *got, std::string_view want, const char *what);

// children.cpp
using environment = std::vector<std::pair<std::string, std::optional<std::string>>>;
std::string pin_driver();
std::unique_ptr<Process> start(const char *path, std::vector<std::string> args, environment env = {});
std::string reply_file(const program &g, size_t request_bytes, const std::string &reply);
std::unique_ptr<Process> start_answering(const program &g, size_t request_bytes, const std::string &reply,
                                         environment env = {});
void end_server(Process &p);
void end_limit(Process &p);
figure failed(Process &p, const Failure &f);

// An exchange: request k, whole in one send, and its reply, checked.
using exchange = std::function<void(int fd, size_t k, char *reply)>;

// counts.cpp
double cpu_seconds(int pid);
double cpu_when_asleep(int pid);
double peak_mib(int pid);
std::vector<long> counts_so_far(Process &p, const std::vector<std::string> &words);
long count_so_far(Process &p, const std::string &word);
std::vector<double> per_command(Process &p, const std::vector<exchange> &commands,
                                const std::vector<std::string> &words, size_t warm, size_t counted);
std::unique_ptr<Process> start_counted(const char *path, std::vector<std::string> args);
// A child's system calls per command: all of them, and those on a regular
// file (the rest are the link's, and the waits').
struct calls {
    double all, on_files;
};
calls calls_per_command(Process &p, const exchange &one);
// How a child is started: to be timed, under count_syscalls, or under the
// instruction counter (valgrind's callgrind), whose total is read at its end.
enum class how { timed, calls, instructions };
std::unique_ptr<Process> start_as(how h, const char *path, std::vector<std::string> args);
double instructions_at_end(Process &p);

// turns.cpp: the exchanges
exchange read_exchange(const program &g, int32_t id);
std::string write_head(const program &g, int32_t id);
exchange write_exchange(const program &g, int32_t id);
exchange ping_exchange(const program &g);
int32_t open_on_server(Process &p, const char *name, int mode, int exist);
void close_on_server(Process &p, int32_t id);

// One child doing a scenario's exchanges, and what each turn cost it per
// exchange: the time, and its own processor time.
struct side {
    std::unique_ptr<Process> p;
    exchange one;
    std::vector<double> seconds, cpu;
};

struct server_stopped {
    Failure failure;
};

// rows.cpp
// The median of some figures and their quartiles.
struct spread {
    double median, low, high;
};

spread quartiles(std::vector<double> v);

struct row {
    std::string scenario, unit;
    figure server, limit;
    enum { ratio_at_least, below, at_most, equal, none } goal;
    double goal_value;
    std::string note;
    bool cost = false;            // less is better: the ratio is the limit's figure over the server's
    std::optional<spread> ratio;  // of the turns' (or runs') own ratios, where they came in turns
    // A time row's verdict is that of the rows of the server's own costs,
    // which the machine's load moves far less than the time.
    std::vector<const row *> judged_by;
};

extern std::deque<row> table;  // a deque: a scenario holds its rows while it adds more

row &add_row(const program *g, const char *scenario, const char *unit, decltype(row::goal) goal, double value,
             bool cost = false);

// The bound of a scenario's instructions per command, from the limit's
// instructions, the server's calls and the bytes of the record it moves.
double instruction_bound(const row &instructions, double server_calls, size_t record_bytes);
std::string instruction_note(size_t record_bytes);

// The rows of a scenario done in turns: its time, and the processor time,
// system calls (the link's, and the file's apart) and instructions of each
// side.
struct turn_rows {
    row &time, &cpu, &calls, &file_calls, &instructions;
    turn_rows(const program &g, const char *scenario, const char *unit);

    void failed(const figure &f);
    void set_calls(const struct calls &server, const struct calls &limit);
    // The turns' figures; `per_command` is what one exchange moves, in the
    // time row's unit (1 for commands per second).
    void set(const side &server, const side &limit, double per_command);
};

// turns.cpp: the runs
// How a scenario done in turns starts and readies each side.
struct party {
    std::function<std::unique_ptr<Process>(how)> start;
    std::function<exchange(Process &)> ready;                     // its exchange, once ready for it
    // At the end of a pair's timed turns, before the children are ended.
    std::function<void(Process &server, Process &limit, size_t exchanges)> done = [](Process &, Process &, size_t) {};
};

party server_party(const program &g, std::function<exchange(Process &)> ready);
party limit_party(std::vector<std::string> args, exchange one);
party stream_party(const program &g, const char *file, int mode, int exist, exchange (*make)(const program &, int32_t),
                   std::function<void(Process &, size_t exchanges)> then);
bool run_in_turns(turn_rows &rows, const party &on_server, const party &on_limit, size_t count, double per_command,
                  size_t record_bytes);

// names.cpp: a case-blind open in a directory of 10 000 entries
void names_scenario(const program &g);

// verdict.cpp: prints the table; true when every goal was met.
bool print_table(const std::string &placement);

}  // namespace bench
