// pryssor-net --replay: the network's side of a traced run, played again
// against a server started here.  The boot is taken as the session takes
// it, each recorded request is sent as the trace holds it, and each reply is
// compared item by item with the recorded one.  Replies that depend on the
// moment or the machine are compared by their shape alone and listed.
#include "replay.h"
#include "boot_plan.h"
#include "replay_start.h"
#include "session.h"
#include "settings.h"
#include "trace_read.h"
#include "terminal_text.h"
#include "shared/crc32.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the run read from the console and the keyboard, command by command,
// and what each command's items mean beyond their shape.
struct CommandNotes {
    std::string console;       // bytes the server read from standard input
    bool polls_a_key = false;  // asked whether a key waits, and one did
    bool temp_stream = false;  // names a stream the server named itself
};

bool ok_result(const TraceCommand &c) { return c.replied && !c.reply.empty() && c.reply.back().number == 0; }

int64_t first_number(const std::vector<TraceItem> &items) {
    return !items.empty() && items[0].kind == TraceItem::integer ? items[0].number : -1;
}

// Interrupt 21h with AH as in the request's register block.
bool dos_service_of(const TraceCommand &c, int service) {
    return c.code == 32 && c.request.size() == 2 && c.request[0].number == 0x21 && c.request[1].bytes.size() > 1 &&
           (unsigned char)c.request[1].bytes[1] == service;
}

// The run's commands one at a time, each with its notes, following the
// streams of the run as they come: which are standard input, which are the
// server's temporary files.
struct NotesCursor {
    Server server;
    TraceFile::Cursor commands;
    std::set<int64_t> input, temporary;
    TraceCommand c;  // the command read last, and its notes
    CommandNotes notes;

    NotesCursor(Server s, const TraceFile &file) : server(s), commands(file) {}
    bool next();
    size_t index() const { return commands.given() - 1; }  // of `c`
};

bool NotesCursor::next() {
    if (!commands.next(&c)) return false;
    notes = CommandNotes{};
    const CommandShape *shape = c.has_code ? find_command(server, c.code) : nullptr;
    int64_t id = first_number(c.request);
    if (shape == nullptr || !c.replied) return true;
    std::vector<ItemShape> reply = items_of(shape->reply);
    if (c.code == 12 && input.count(id) && !c.reply.empty()) notes.console = c.reply[0].bytes;
    if (!reply.empty() && reply[0].kind == 'c' && ok_result(c)) notes.console = std::string(1, (char)c.reply[0].number);
    if (dos_service_of(c, 0x0B) && !c.reply.empty() && c.reply.size() == 3 && c.reply[1].bytes.size() > 0)
        notes.polls_a_key = (unsigned char)c.reply[1].bytes[0] == 0xFF;
    notes.temp_stream = c.code == 7 && temporary.count(id);
    if (c.code == 3 && id == 0 && ok_result(c)) input.insert(first_number(c.reply));
    if (c.code == 2 && ok_result(c)) temporary.insert(first_number(c.reply));
    if (c.code == 11 && ok_result(c)) {
        input.erase(id);
        temporary.erase(id);
    }
    return true;
}

// Whether the reply item at `index` depends on the moment or the machine.
bool varies(const TraceCommand &c, const CommandNotes &notes, const ItemShape &item) {
    if (strchr("tkf", item.kind) != nullptr) return true;       // the clock, file time stamps and status
    if (c.code == 35 && item.kind == 's') return true;          // the environment
    if (c.code == 26 && item.kind == 'r') return true;          // a host command's status
    if (c.code == 7 && item.kind == 's') return notes.temp_stream;  // a name the server made
    return item.kind == 'b' && (dos_service_of(c, 0x2A) || dos_service_of(c, 0x2C));  // the date, the time
}

// The same shape: the same kind of item, and records of a fixed size as long.
bool same_shape(const TraceItem &a, const TraceItem &b, const ItemShape &item) {
    if (a.kind != b.kind) return false;
    return a.kind != TraceItem::record || strchr("kf", item.kind) == nullptr || a.length == b.length;
}

bool same_item(const TraceItem &a, const TraceItem &b) {
    return a.kind == b.kind && a.number == b.number && a.length == b.length && a.bytes == b.bytes;
}

std::string request_of(const TraceCommand &c) {
    std::string request = c.has_code ? netside::enc_int32(c.code) : "";
    for (const TraceItem &i : c.request) {
        if (i.kind == TraceItem::wrong_tag) return request + netside::enc_tag(i.number);
        if (i.kind == TraceItem::integer) request += netside::enc_int32(i.number);
        else if (i.length == 0) request += netside::enc_empty_record();
        else request += netside::enc_record(i.bytes + std::string(i.skipped, '\0'));
    }
    if (c.cut_short) request += c.received + std::string(c.received_more, '\0');  // as far as it came
    return request;
}

TraceItem item_of(const netside::Item &got) {
    TraceItem t;
    if (got.tag == netside::tag_int32) {
        t.number = got.value;
    } else if (got.tag == netside::tag_record || got.tag == netside::tag_empty_record) {
        t.kind = TraceItem::record;
        t.length = got.record.length;
        t.bytes = got.record.data;
    } else {
        t.kind = TraceItem::wrong_tag;
        t.number = got.tag_raw;
    }
    return t;
}

// What the trace says beyond the commands' order, read through once before
// the replay: the last command that read the console, the memory the run's
// reads of the capture gave back (zero elsewhere), and the variables it read
// with command 35 by plain names only (the server hands out the user's own
// values of them, to the replay alone).
struct RunFacts {
    size_t console_until = 0;  // 1 + the index of the last command that read the console; 0: none did
    std::string captured = std::string(16384, '\0');
    std::set<std::string> names_read;
    std::string names_text() const {
        std::string out;
        for (const std::string &n : names_read) out += (out.empty() ? "" : ",") + n;
        return out;
    }
};

struct Replay {
    Server server;
    const TraceFile &file;
    const TraceRun &run;
    RunFacts facts;
    netside::Process &process;
    NotesCursor console;        // ahead of the commands: what each read from the console
    bool console_read = false;  // console.c is read and not yet given
    bool input_open = true;
    int varying = 0;
    std::string confined_to;  // the replay's own confinement; empty: as recorded
    std::string own_trace;    // where the server traces the replay, for its end
    bool own_trace_users = false;  // it is the user's PRYSSOR_TRACE
    off_t own_trace_from = 0;      // its length before the replay
    std::string awaiting = "the boot";  // what the replay waits on, for a wait given up

    Replay(const TraceFile &f, RunFacts facts, netside::Process &p)
        : server(f.run().server), file(f), run(f.run()), facts(std::move(facts)), process(p),
          console(f.run().server, f) {}
    void feed(size_t k, const CommandNotes &now);
    void type_ahead(const std::string &keys);
    std::vector<TraceItem> take_reply(size_t count, bool *closed);
    bool compare(size_t k, const TraceCommand &c, const CommandNotes &notes, const std::vector<TraceItem> &now,
                 bool closed);
    void list_varying(size_t k, const TraceCommand &c, const std::string &name, const TraceItem &was,
                      const TraceItem &now);
    std::string where(size_t k, const TraceCommand &c) const;
    void explain(const TraceCommand &c, const std::vector<TraceItem> &now) const;
    bool refused_here(const TraceCommand &c, const std::vector<TraceItem> &now) const;
};

// The console input of every command up to `k` (and of the next that reads,
// for a poll that found a key waiting), then the end of input after the last.
void Replay::feed(size_t k, const CommandNotes &now) {
    bool one_more = now.polls_a_key;
    while (console_read || (console_read = console.next())) {
        size_t i = console.index();
        if (i > k && !one_more) break;
        const std::string &typed = console.notes.console;
        if (i >= k && !typed.empty()) one_more = false;
        // Typed ahead of the command, as the server takes keys typed early.
        if (!typed.empty() && run.terminal) type_ahead(typed);
        else if (!typed.empty()) process.write_stdin(typed);
        console_read = false;
    }
    if (run.terminal) return;
    size_t fed = console_read ? console.index() : console.commands.given();
    if (fed >= facts.console_until && input_open) {
        process.close_stdin();
        input_open = false;
    }
}

// The terminal passes typed keys on a moment later: a command that only
// asks whether a key is there must find it there.  A terminal in line mode
// holds a key without its line end back, so the wait is bounded.
void Replay::type_ahead(const std::string &keys) {
    size_t before = process.terminal_unread();
    process.type(keys);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (process.terminal_unread() < before + keys.size() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::vector<TraceItem> Replay::take_reply(size_t count, bool *closed) {
    std::vector<TraceItem> now;
    *closed = false;
    while (now.size() < count) {
        if (!link_has_data(process.link)) {
            *closed = true;
            break;
        }
        now.push_back(item_of(process.link.recv_item("a reply item")));
        if (now.back().kind == TraceItem::wrong_tag) break;
    }
    return now;
}

std::string Replay::where(size_t k, const TraceCommand &c) const {
    return "command " + std::to_string(k + 1) + " of " + std::to_string(file.commands()) + " (trace line " +
           std::to_string(c.line) + "), " + (c.has_code ? std::to_string(c.code) + " " + c.name : "a bad code");
}

void Replay::list_varying(size_t k, const TraceCommand &c, const std::string &name, const TraceItem &was,
                          const TraceItem &now) {
    varying++;
    say("varying: " + where(k, c) + ": " + name + " recorded " + trace_item_text(was) + ", now " +
        trace_item_text(now));
}

// The reply against the recorded one, item by item; false at a difference,
// which is said whole.
bool Replay::compare(size_t k, const TraceCommand &c, const CommandNotes &notes, const std::vector<TraceItem> &now,
                     bool closed) {
    const CommandShape *shape = c.has_code ? find_command(server, c.code) : nullptr;
    std::vector<ItemShape> items = shape ? items_of(shape->reply) : std::vector<ItemShape>{};
    bool same = c.replied ? now.size() == c.reply.size() : now.empty();
    std::vector<std::string> lines;
    for (size_t i = 0; i < std::max(c.reply.size(), now.size()); i++) {
        ItemShape item = i < items.size() ? items[i] : ItemShape{'n', "item " + std::to_string(i + 1)};
        std::string was = i < c.reply.size() ? trace_item_text(c.reply[i]) : "nothing";
        std::string is = i < now.size() ? trace_item_text(now[i]) : closed ? "nothing: the link closed" : "nothing";
        bool alike = i < c.reply.size() && i < now.size() &&
                     (varies(c, notes, item) ? same_shape(c.reply[i], now[i], item) : same_item(c.reply[i], now[i]));
        // A host command's status varies, but not into the refusal of it.
        if (c.code == 26 && refused_here(c, now)) alike = false;
        same = same && alike;
        lines.push_back("  " + item.name + ": " + (alike && was == is ? was + ", the same" : "recorded " + was + ", now " + is));
        if (alike && was != is) list_varying(k, c, item.name, c.reply[i], now[i]);
    }
    if (same) return true;
    say("the first difference: " + where(k, c));
    say("  request: " + trace_line_of(c).substr(0, trace_line_of(c).find(" ->")));
    if (!c.replied) say(std::string("  recorded no reply, now ") + (now.empty() ? "none either" : "a reply"));
    for (const std::string &line : lines) say(line);
    explain(c, now);
    return false;
}

// A name that leaves the directory it is taken in: absolute, or climbing.
bool leaves(const std::string &name) {
    if (name.empty()) return false;
    if (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':')) return true;
    for (size_t at = 0; (at = name.find("..", at)) != std::string::npos; at += 2) {
        bool starts = at == 0 || name[at - 1] == '/' || name[at - 1] == '\\';
        bool ends = at + 2 == name.size() || name[at + 2] == '/' || name[at + 2] == '\\' || name[at + 2] == '\0';
        if (starts && ends) return true;
    }
    return false;
}

// A refusal that the replay's confinement explains: a host command, or a
// name outside the directory, answered 99 where the run was answered.
bool Replay::refused_here(const TraceCommand &c, const std::vector<TraceItem> &now) const {
    return !confined_to.empty() && !now.empty() && now.back().kind == TraceItem::integer && now.back().number == 99 &&
           !(c.replied && !c.reply.empty() && c.reply.back().number == 99);
}

void Replay::explain(const TraceCommand &c, const std::vector<TraceItem> &now) const {
    if (!refused_here(c, now)) return;
    std::string what;
    if (c.code == 26) what = "a host command";
    for (const TraceItem &i : c.request)
        if (what.empty() && i.kind == TraceItem::record && leaves(i.bytes)) what = "a name outside it";
    if (c.code == 36 || c.code == 37) what = "a port beyond the adapter's";
    if (what.empty()) return;
    say("  the replay is confined to " + shown(confined_to) + ", which refuses " + what +
        "; --unconfined replays the run as it was recorded, for a trace you trust");
}

RunFacts facts_of(const TraceFile &file) {
    RunFacts facts;
    NotesCursor all(file.run().server, file);
    while (all.next()) {
        const TraceCommand &c = all.c;
        if (!all.notes.console.empty()) facts.console_until = all.index() + 1;
        if (c.code == 35 && !c.request.empty() && c.request[0].kind == TraceItem::record) {
            std::string name = c.request[0].bytes.substr(0, c.request[0].bytes.find('\0'));
            bool plain = !name.empty();
            for (unsigned char ch : name) plain = plain && (isalnum(ch) || ch == '_');
            if (plain) facts.names_read.insert(name);
        }
        if (c.code != 39 || !ok_result(c) || c.request.empty() || c.reply.empty()) continue;
        size_t at = (size_t)c.request[0].number;
        const std::string &data = c.reply[0].bytes;
        for (size_t i = 0; i < data.size() && at + i < facts.captured.size(); i++) facts.captured[at + i] = data[i];
    }
    return facts;
}

// The memory the peeks of an analyse reset read: the capture as the run
// read it back.
BootPlan plan_of(const TraceRun &run, const RunFacts &facts) {
    BootPlan plan;
    if (!run.boot && !run.capture_crc) return plan;
    plan.boots = true;
    plan.bytes = run.boot ? run.boot->bytes : 0;
    if (run.capture_crc) {
        plan.peeks = 16384 / 4;
        plan.memory = facts.captured;
        plan.memory_name = "the reads of the capture in the trace";
    }
    return plan;
}

// The server started here sends its boot file before it reads the link:
// the boot is what it sends until it has sent all it will, so that a boot
// of another length is told as the boot's own difference.  Without the file
// to watch (or with an empty or failed boot, which would not be seen
// opened), the boot is taken at the recorded length.
void watch_boot(BootPlan *plan, const TraceRun &run, const std::vector<std::string> &args, netside::Process *server) {
    std::string file = server_boot_file(run.server, args);
    struct stat st;
    if (!run.boot || run.boot->bytes == 0 || run.boot->failed || file.empty() || stat(file.c_str(), &st) != 0) return;
    plan->length_known = false;
    plan->sent_all = boot_sent_all(server, UnreadFile{"", st.st_dev, st.st_ino}, {});
}

// The boot against the trace's: its length and CRC.
bool same_boot(const TraceRun &run, const std::string &got) {
    if (!run.boot) return true;
    uint32_t crc = crc32_update(0, got.data(), got.size());
    if (got.size() == run.boot->bytes && crc == run.boot->crc) return true;
    char text[160];
    snprintf(text, sizeof text, "the first difference: the boot: recorded %u bytes, crc32 0x%08X; now %zu bytes, crc32 0x%08X",
             (unsigned)run.boot->bytes, (unsigned)run.boot->crc, got.size(), (unsigned)crc);
    say(text);
    return false;
}

// The server's arguments: those given, else the trace's own.
std::vector<std::string> args_of(const TraceRun &run, const ReplaySettings &s) {
    if (!s.args.empty() || run.command_line.empty()) return s.args;
    return std::vector<std::string>(run.command_line.begin() + 1, run.command_line.end());
}

// Nothing of the trace's reaches the server's environment: the link's, the
// confinement the replay chose, the trace of the replay, and the user's own.
netside::Options options_of(const TraceRun &run, const ReplaySettings &s, const ReplayStart &start,
                            const std::string &own_trace, netside::Millis timeout) {
    netside::Options o;
    o.args = args_of(run, s);
    o.control = true;
    o.in = run.terminal ? netside::Stdin::pty : netside::Stdin::pipe;
    o.out = netside::Sink::inherit;
    o.err = netside::Sink::inherit;
    o.timeout = timeout;
    replay_environment(start, &o);
    o.env.push_back({"PRYSSOR_TRACE", own_trace});
    return o;
}

int cannot_replay(const std::string &why) {
    fprintf(stderr, "pryssor-net: %s\n", terminal_safe(why).c_str());
    return 2;
}

// How the server's run `pid` ended, by the last line of its own trace:
// false when it wrote none (killed outright).
// Only a regular file is read, from where it ended before the replay: the
// user's trace may be a device or a pipe (/dev/full gives zeros for ever).
bool end_in_trace(const std::string &path, off_t from, long pid, std::string *how, int *status) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::ifstream in(path, std::ios::binary);
    in.seekg(st.st_size >= from ? from : 0);
    std::string line, pid_text = ", pid " + std::to_string(pid) + ",";
    bool ours = false, found = false;
    while (std::getline(in, line)) {
        size_t event = line.find(' ');
        if (event == std::string::npos) continue;
        if (line.compare(event + 1, 7, "run of ") == 0) ours = line.find(pid_text) != std::string::npos;
        size_t at = line.rfind(", status ");
        if (!ours || line.compare(event + 1, 5, "end: ") != 0 || at == std::string::npos) continue;
        *how = line.substr(event + 6, at - event - 6);
        *status = atoi(line.c_str() + at + 9);
        found = true;
    }
    return found;
}

// The way the run ended, brought about again: the network closed the link,
// or a break came; then the way the server ended and its status against
// the recorded ones.
int end_run(Replay &r, bool link_closed) {
    const TraceRun &run = r.run;
    int sig = ending_signal(run.ending);
    const TraceCommand *last = r.file.last();
    const CommandShape *shape = last && last->has_code ? find_command(r.server, last->code) : nullptr;
    bool ends_itself = last != nullptr && (!last->replied || (shape != nullptr && shape->ends_serving));
    // A server that has answered the command that ends serving ends by it:
    // a break the trace names after that is not sent, and is a difference.
    bool served_out = last != nullptr && last->replied && shape != nullptr && shape->ends_serving;
    r.awaiting = "the server's end";
    if (sig != 0 && !served_out) r.process.signal(sig);
    else if (!link_closed && !ends_itself) r.process.link.close();
    netside::Exit e = r.process.wait();
    std::string name = r.process.program().substr(r.process.program().find_last_of('/') + 1);  // the server run now
    say(shown(name) + ": " + e.describe());
    std::string how;
    int status = -1;
    bool traced = end_in_trace(r.own_trace, r.own_trace_from, r.process.pid(), &how, &status);
    // A trace of the user's that could not be written (a full disk) leaves
    // the way unknown: then the status alone is compared, and so said.
    bool way_unknown = !traced && r.own_trace_users && e.exited;
    if (way_unknown) {
        how = run.ending;
        status = e.code;
    }
    std::string now = traced ? how + ", status " + std::to_string(status) : e.describe();
    if (run.ended && ((!traced && !way_unknown) || !e.exited || how != run.ending || status != run.status ||
                      e.code != status)) {
        say("the first difference: the end: recorded " + shown(run.ending) + ", status " +
            std::to_string(run.status) + "; now " + shown(now));
        return 1;
    }
    std::string varying = r.varying == 0 ? "" : " (" + std::to_string(r.varying) + " varying, listed above)";
    say("replay: the same as the trace: " + counted(r.file.commands(), "command") + varying +
        (!run.ended ? "; the trace has no last line, so its end is not compared"
         : way_unknown ? ", the same status (the way it ended is not in the trace of the replay)"
                       : ", the same end"));
    return 0;
}

int play(Replay &r, const std::vector<std::string> &args) {
    const TraceRun &run = r.run;
    Session session(r.server, r.process.link, [&r] { return r.process.control_lines_so_far(); });
    BootPlan plan = plan_of(run, r.facts);
    watch_boot(&plan, run, args, &r.process);
    if (!session.boot(plan)) return cannot_replay("the server ended before the boot was over");
    if (!same_boot(run, session.boot_bytes())) return 1;
    bool link_closed = false;
    NotesCursor commands(r.server, r.file);
    for (size_t k = 0; commands.next(); k++) {
        const TraceCommand &c = commands.c;
        r.awaiting = r.where(k, c);
        r.feed(k, commands.notes);
        r.process.link.send(request_of(c));
        bool closed = false;
        // A request cut short by the end of the link: the network closed it.
        const CommandShape *shape = c.has_code ? find_command(r.server, c.code) : nullptr;
        if (c.cut_short || (!c.replied && shape != nullptr && c.request.size() < items_of(shape->request).size() &&
                            (c.request.empty() || c.request.back().kind != TraceItem::wrong_tag))) {
            // Cut by a break, the link stays open for the break end_run
            // sends: closed as well, the run would end by whichever came
            // first.
            if (ending_signal(run.ending) == 0) {
                r.process.link.close();
                link_closed = true;
            }
            break;
        }
        std::vector<TraceItem> now = r.take_reply(c.replied ? c.reply.size() : 1, &closed);
        if (!r.compare(k, c, commands.notes, now, closed)) return 1;
    }
    // A trace that no longer reads as it did when it was opened (changed
    // meanwhile) has ended its commands early: nothing after is compared.
    if (commands.commands.given() < r.file.commands())
        return cannot_replay("the trace changed while it was replayed, after command " +
                             std::to_string(commands.commands.given()));
    return end_run(r, link_closed);
}

// Where the server traces the replay: the user's own trace when there is
// one, else a file of the replay's, removed when it is over.
struct OwnTrace {
    std::string path;
    bool made = false;
    off_t length = 0;  // before the replay
    OwnTrace() {
        const char *users = getenv("PRYSSOR_TRACE");
        if (users != nullptr && *users != '\0') {
            path = users;
            struct stat st;
            if (stat(users, &st) == 0 && S_ISREG(st.st_mode)) length = st.st_size;
            return;
        }
        const char *tmp = getenv("TMPDIR");
        std::string name = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/pryssor-replay-XXXXXX";
        int fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return;
        close(fd);
        path = name;
        made = true;
    }
    ~OwnTrace() {
        if (made) unlink(path.c_str());
    }
};

}  // namespace

int replay_run(const ReplaySettings &s) {
    TraceFile file;
    std::string error, note;
    if (!file.open(s.trace, &error, &note)) return cannot_replay(error + "; cannot replay");
    const TraceRun &run = file.run();
    if (!note.empty()) say(note);
    if (s.program.empty() && run.command_line.empty()) return cannot_replay(s.trace + ": the run has no command line: name the server");
    std::vector<std::string> args = args_of(run, s);
    RunFacts facts = facts_of(file);
    ReplayStart start;
    if (!replay_start_of(run, facts.names_text(), s, args, &start, &error)) return cannot_replay(error);
    // Bounded by the trace's own pace when no bound is given: a server that
    // makes no progress for longer than the run ever paused has stopped.
    double bound = std::min(s.timeout ? *s.timeout : run.largest_gap + 10, longest_wait_seconds);
    char bound_text[160];
    if (s.timeout) snprintf(bound_text, sizeof bound_text, "%g s (--timeout)", bound);
    else snprintf(bound_text, sizeof bound_text, "%.1f s (the trace's largest gap between two lines, %.1f s, plus 10 s; "
                  "--timeout sets another)", bound, run.largest_gap);
    netside::Millis timeout((long long)(bound * 1000));
    netside::set_default_timeout(timeout);
    signal(SIGPIPE, SIG_IGN);  // a server that has closed its input is seen at its reply
    OwnTrace own;
    if (own.path.empty()) return cannot_replay(std::string("cannot make a file for the server's trace: ") + strerror(errno));
    try {
        netside::Process process(start.binary, options_of(run, s, start, own.path, timeout));
        Replay r(file, std::move(facts), process);
        r.confined_to = start.as_recorded ? "" : start.root;
        r.own_trace = own.path;
        r.own_trace_users = !own.made;
        r.own_trace_from = own.length;
        say("replay: " + s.trace + ", a run of " + shown(run.program) + " with " + counted(file.commands(), "command") +
            ", against " + start.binary + " in " + start.directory + ", " + start.how);
        try {
            return play(r, args);
        } catch (const netside::Timeout &e) {
            return cannot_replay("gave up awaiting " + r.awaiting + ": the server made no progress for " + bound_text);
        }
    } catch (const netside::Failure &e) {
        fprintf(stderr, "pryssor-net: %s\n", terminal_safe_lines(e.what()).c_str());
        return 2;
    }
}
