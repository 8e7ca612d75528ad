// Reading a protocol trace back: its runs, each command's line with its items,
// and each run's end.
#include "trace_read.h"
#include "script.h"
#include "shared/command_descs.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// A line being read, and the first thing wrong with it.
struct Reader {
    explicit Reader(const std::string &t) : text(t) {}
    const std::string &text;
    size_t at = 0;
    std::string error;

    bool fail(const std::string &why) {
        if (error.empty()) error = why;
        return false;
    }
    bool at_end() const { return at >= text.size(); }
    char peek() const { return at < text.size() ? text[at] : '\0'; }
    bool take(const char *word) {
        size_t n = strlen(word);
        if (text.compare(at, n, word) != 0) return false;
        at += n;
        return true;
    }
    bool expect(const char *word) { return take(word) || fail(std::string("expected \"") + word + "\""); }
};

bool take_number(Reader &r, int64_t *v) {
    size_t start = r.at;
    bool negative = r.take("-");
    int64_t value = 0;
    while (!r.at_end() && r.peek() >= '0' && r.peek() <= '9' && value < (1LL << 40))
        value = value * 10 + (r.text[r.at++] - '0');
    if (r.at == start + (negative ? 1 : 0)) return r.fail("expected a number");
    *v = negative ? -value : value;
    return true;
}

bool take_hex_number(Reader &r, uint32_t *v) {
    if (!r.expect("0x")) return false;
    uint64_t value = 0;
    size_t start = r.at;
    for (int d; !r.at_end() && (d = hex_digit(r.peek())) >= 0 && r.at - start < 8; r.at++) value = value * 16 + d;
    if (r.at == start) return r.fail("expected hexadecimal digits");
    *v = (uint32_t)value;
    return true;
}

// Text between quotes, escaped as the trace escapes it; the opening quote
// has been taken.
bool take_escaped(Reader &r, std::string *bytes) {
    for (;;) {
        if (r.at_end()) return r.fail("text without its closing quote");
        char c = r.text[r.at++];
        if (c == '"') return true;
        if (c != '\\') {
            bytes->push_back(c);
            continue;
        }
        char e = r.peek();
        r.at++;
        if (e == 'n') bytes->push_back('\n');
        else if (e == 'r') bytes->push_back('\r');
        else if (e == 't') bytes->push_back('\t');
        else if (e == '"' || e == '\\') bytes->push_back(e);
        else if (e == 'x' && r.at + 1 < r.text.size() && hex_digit(r.text[r.at]) >= 0 &&
                 hex_digit(r.text[r.at + 1]) >= 0) {
            bytes->push_back((char)(hex_digit(r.text[r.at]) * 16 + hex_digit(r.text[r.at + 1])));
            r.at += 2;
        } else return r.fail(std::string("an unknown escape \\") + e);
    }
}

bool take_hex_bytes(Reader &r, std::string *bytes) {
    for (;;) {
        if (r.at_end()) return r.fail("bytes without their closing quote");
        if (r.take("\"")) return true;
        if (r.take(" ")) continue;
        int hi = hex_digit(r.peek()), lo = r.at + 1 < r.text.size() ? hex_digit(r.text[r.at + 1]) : -1;
        if (hi < 0 || lo < 0) return r.fail("a byte that is not two hexadecimal digits");
        bytes->push_back((char)(hi * 16 + lo));
        r.at += 2;
    }
}

// A word of the first line: plain up to a blank, or quoted and escaped.
// `field`: a word followed by ", ...", whose comma is not its own.
bool take_word(Reader &r, std::string *word, bool field) {
    word->clear();
    if (r.take("\"")) return take_escaped(r, word);
    size_t end = r.text.find(' ', r.at);
    if (end == std::string::npos) end = r.text.size();
    *word = r.text.substr(r.at, end - r.at);
    if (field && !word->empty() && word->back() == ',') word->pop_back();
    r.at += word->size();
    return !word->empty() || r.fail("expected a word");
}

bool take_record(Reader &r, TraceItem *item) {
    item->kind = TraceItem::record;
    int64_t length;
    if (!take_number(r, &length)) return false;
    if (length < 0 || length > 0xFFFF) return r.fail("a record length outside 0..65535");
    item->length = (uint16_t)length;
    if (r.take("]")) return length == 0 || r.fail("a record without its bytes");
    if (r.take(" \"")) {
        if (!take_escaped(r, &item->bytes)) return false;
    } else if (r.take(" x\"")) {
        if (!take_hex_bytes(r, &item->bytes)) return false;
    } else {
        return r.fail("expected the record's bytes");
    }
    if (r.take("...]")) {
        item->cut = true;
        return true;
    }
    if (r.take(" +")) {
        int64_t skipped;
        if (!take_number(r, &skipped)) return false;
        item->skipped = (size_t)skipped;
        if (!r.expect("]")) return false;
    } else if (!r.expect("]")) {
        return false;
    }
    size_t held = item->bytes.size() + item->skipped;
    return held == item->length || r.fail("a record whose bytes are not as many as its length");
}

bool take_item(Reader &r, TraceItem *item) {
    if (r.take("[")) return take_record(r, item);
    if (r.take("<tag ")) {
        item->kind = TraceItem::wrong_tag;
        if (!take_number(r, &item->number)) return false;
        size_t end = r.text.find('>', r.at);
        if (end == std::string::npos) return r.fail("a wrong tag without its >");
        r.at = end + 1;
        return true;
    }
    item->kind = TraceItem::integer;
    return take_number(r, &item->number);
}

bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

bool read_command(Reader &r, TraceCommand *c) {
    if (r.peek() == '<') {
        c->has_code = false;
        TraceItem tag;
        if (!take_item(r, &tag)) return false;
        c->request.push_back(tag);
    } else {
        int64_t code;
        if (!take_number(r, &code) || !r.expect(" ")) return false;
        c->code = (int32_t)code;
        size_t name_start = r.at;
        if (!r.take("(no such command)"))
            while (!r.at_end() && is_name_char(r.peek())) r.at++;
        c->name = r.text.substr(name_start, r.at - name_start);
        if (c->name.empty()) return r.fail("expected a command name");
    }
    while (!r.take(" ->")) {
        TraceItem item;
        if (!r.expect(" ") || !take_item(r, &item)) return false;
        c->request.push_back(item);
    }
    if (r.take(" no reply")) return r.at_end() || r.fail("more after \"no reply\"");
    c->replied = true;
    while (!r.at_end()) {
        TraceItem item;
        if (!r.expect(" ") || !take_item(r, &item)) return false;
        c->reply.push_back(item);
    }
    return !c->reply.empty() || r.fail("a reply without items");
}

Server server_named(const std::string &program) {
    return program.find("mirrel") != std::string::npos ? Server::mirrel : Server::hoxter;
}

// "run of hoxter, pid 4242, at DATE, link fd:3[, control fd:4][, confined to
// ROOT (PRYSSOR_ROOT), environment: NAMES][, whole records], command line: ..."
bool read_first_line(Reader &r, TraceRun *run) {
    size_t pid_at = r.text.find(", pid ", r.at);
    if (pid_at == std::string::npos) return r.fail("a first line without its pid");
    run->program = r.text.substr(r.at, pid_at - r.at);
    run->server = server_named(run->program);
    r.at = pid_at + 6;
    int64_t pid;
    if (!take_number(r, &pid) || !r.expect(", at ")) return false;
    run->pid = (long)pid;
    size_t link_at = r.text.find(", link ", r.at);
    if (link_at == std::string::npos) return r.fail("a first line without its link");
    r.at = link_at + 7;
    if (!take_word(r, &run->link, true)) return false;
    std::string word;
    if (r.take(", control ") && !take_word(r, &word, true)) return false;
    if (r.take(", confined to ")) {
        if (!take_word(r, &run->confined_to, false) || !r.expect(" (PRYSSOR_ROOT), environment: ")) return false;
        size_t end = r.text.find(',', r.at);
        if (end == std::string::npos) return r.fail("a first line without its command line");
        run->environment = r.text.substr(r.at, end - r.at);
        r.at = end;
    }
    run->whole = r.take(", whole records");
    run->terminal = run->whole && r.take(", input from a terminal");
    if (!r.expect(", command line:")) return false;
    while (r.take(" ")) {
        if (!take_word(r, &word, false)) return false;
        run->command_line.push_back(word);
    }
    return r.at_end() || r.fail("more after the command line");
}

bool read_boot(Reader &r, TraceBoot *boot) {
    int64_t bytes;
    if (!take_word(r, &boot->file, true) || !r.expect(", ") || !take_number(r, &bytes) ||
        !r.expect(" bytes, crc32 ") || !take_hex_number(r, &boot->crc))
        return false;
    boot->bytes = (uint32_t)bytes;
    boot->failed = r.take(", then ");
    return boot->failed || r.at_end() || r.fail("more after the boot");
}

bool read_end(Reader &r, TraceRun *run) {
    size_t status_at = r.text.rfind(", status ");
    if (status_at == std::string::npos || status_at < r.at) return r.fail("an end without its status");
    run->ending = r.text.substr(r.at, status_at - r.at);
    r.at = status_at + 9;
    int64_t status;
    if (!take_number(r, &status)) return false;
    run->status = (int)status;
    run->ended = true;
    return r.at_end() || r.fail("more after the status");
}

// One event of a run, after the time offset.
bool read_event(Reader &r, TraceRun *run, int number) {
    if (r.take("reset")) return run->reset = r.at_end() || r.fail("more after the reset");
    if (r.take("analyse reset")) return run->analyse_reset = r.at_end() || r.fail("more after the reset");
    if (r.take("capture: ")) {
        int64_t bytes;
        uint32_t crc;
        if (!take_number(r, &bytes) || !r.expect(" bytes, crc32 ") || !take_hex_number(r, &crc)) return false;
        run->capture_crc = crc;
        return true;
    }
    if (r.take("boot: ")) {
        TraceBoot boot;
        if (!read_boot(r, &boot)) return false;
        run->boot = boot;
        return true;
    }
    if (r.take("end: ")) return read_end(r, run);
    TraceCommand c;
    c.line = number;
    if (!read_command(r, &c)) return false;
    run->commands.push_back(c);
    return true;
}

// "+S.UUUUUU ", the seconds since the run began.
bool take_offset(Reader &r) {
    int64_t seconds, micros;
    return (r.expect("+") && take_number(r, &seconds) && r.expect(".") && take_number(r, &micros) &&
            r.expect(" ")) ||
           r.fail("a line without its time offset");
}

bool is_text(unsigned char c) { return (c >= 32 && c < 127) || c == '\n' || c == '\r' || c == '\t'; }

}  // namespace

bool read_trace(const std::string &text, std::vector<TraceRun> *runs, std::string *error) {
    size_t start = 0;
    for (int number = 1; start < text.size(); number++) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            *error = "line " + std::to_string(number) + ": the trace ends inside a line";
            return false;
        }
        std::string line = text.substr(start, end - start);
        start = end + 1;
        Reader r(line);
        bool ok = take_offset(r);
        if (ok && r.take("run of ")) {
            runs->push_back(TraceRun{});
            runs->back().line = number;
            ok = read_first_line(r, &runs->back());
        } else if (ok && runs->empty()) {
            ok = r.fail("a line before the first line of a run");
        } else if (ok) {
            ok = read_event(r, &runs->back(), number);
        }
        if (!ok) {
            *error = "line " + std::to_string(number) + ": " + r.error + ": " + line;
            return false;
        }
    }
    if (runs->empty()) *error = "no run in it";
    return !runs->empty();
}

namespace {

const char *kind_text(TraceItem::Kind kind) {
    return kind == TraceItem::integer ? "an integer" : kind == TraceItem::record ? "a record" : "a wrong tag";
}

std::string items_text(size_t count, const std::vector<ItemShape> &shapes) {
    std::string out = std::to_string(count) + (count == 1 ? " item" : " items");
    if (count != shapes.size()) return out;
    const char *between = " (";
    for (const ItemShape &item : shapes) out.append(between).append(item.name), between = " ";
    return shapes.empty() ? out : out + ")";
}

// What is wrong with the items of a request or a reply against the
// command's shape; empty when nothing is.  A wrong tag stands where the
// server read one; `may_end_early`: the link or the run ended inside it.
std::string items_wrong(const std::string &what, const std::vector<TraceItem> &got, const char *shapes,
                        bool tag_allowed, bool may_end_early) {
    std::vector<ItemShape> want = items_of(shapes);
    bool cut_by_tag = tag_allowed && !got.empty() && got.back().kind == TraceItem::wrong_tag;
    if (got.size() > want.size() || (got.size() < want.size() && !may_end_early && !cut_by_tag))
        return what + " has " + items_text(got.size(), {}) + ", the command's " + items_text(want.size(), want);
    for (size_t i = 0; i < got.size(); i++) {
        TraceItem::Kind kind = strchr("sbkf", want[i].kind) != nullptr ? TraceItem::record : TraceItem::integer;
        if (got[i].kind == kind || (tag_allowed && got[i].kind == TraceItem::wrong_tag && i + 1 == got.size()))
            continue;
        return what + "'s " + want[i].name + " is " + kind_text(got[i].kind) + ", not " + kind_text(kind);
    }
    return "";
}

// What is wrong with a command's line against the server's command of its
// code: its name, and the items of its request and reply.
std::string command_wrong(Server server, const TraceCommand &c, bool last) {
    if (!c.has_code) return c.request.size() == 1 ? "" : "items after a code that came with a wrong tag";
    const char *name = command_name((int16_t)c.code);
    if (c.code < 0 || c.code >= command_codes) name = nullptr;
    std::string named = name != nullptr ? name : "(no such command)";
    if (c.name != named) return "code " + std::to_string(c.code) + " is " + named + ", not " + c.name;
    const CommandShape *shape = find_command(server, c.code);
    if (shape == nullptr)  // refused by the server before any item
        return c.request.empty() ? "" : std::string("a request for a command ") + server_name(server) + " does not have";
    std::string wrong = items_wrong("the request", c.request, shape->request, true, !c.replied);
    if (wrong.empty() && c.replied) wrong = items_wrong("the reply", c.reply, shape->reply, false, last);
    return wrong;
}

}  // namespace

bool check_trace_commands(const TraceRun &run, std::string *error) {
    for (size_t k = 0; k < run.commands.size(); k++) {
        const TraceCommand &c = run.commands[k];
        std::string wrong = command_wrong(run.server, c, k + 1 == run.commands.size());
        if (wrong.empty()) continue;
        *error = "line " + std::to_string(c.line) + ": " + wrong + ": " + trace_line_of(c);
        return false;
    }
    return true;
}

const TraceCommand *first_cut_command(const TraceRun &run) {
    for (const TraceCommand &c : run.commands) {
        for (const TraceItem &i : c.request)
            if (i.cut) return &c;
        for (const TraceItem &i : c.reply)
            if (i.cut) return &c;
    }
    return nullptr;
}

std::string bytes_literal(const std::string &bytes) {
    bool text = true;
    for (unsigned char c : bytes) text = text && is_text(c);
    std::string out = text ? "\"" : "x\"";
    char e[8];
    for (size_t i = 0; i < bytes.size(); i++) {
        unsigned char c = (unsigned char)bytes[i];
        if (!text) snprintf(e, sizeof e, i == 0 ? "%02X" : " %02X", c);
        else if (c == '\n') strcpy(e, "\\n");
        else if (c == '\r') strcpy(e, "\\r");
        else if (c == '\t') strcpy(e, "\\t");
        else if (c == '"' || c == '\\') snprintf(e, sizeof e, "\\%c", c);
        else snprintf(e, sizeof e, "%c", c);
        out += e;
    }
    return out + "\"";
}

std::string trace_item_text(const TraceItem &item) {
    if (item.kind == TraceItem::integer) return std::to_string(item.number);
    if (item.kind == TraceItem::wrong_tag) return std::string("<tag ").append(std::to_string(item.number)).append(">");
    std::string out = std::string("[").append(std::to_string(item.length));
    if (item.bytes.empty()) return out + "]";
    out.append(" ").append(bytes_literal(item.bytes));
    if (item.cut) out += "...]";
    if (item.skipped > 0) out.append(" +").append(std::to_string(item.skipped));
    return item.cut ? out : out + "]";
}

std::string trace_line_of(const TraceCommand &c) {
    std::string out = c.has_code ? std::to_string(c.code) + " " + c.name : "";
    for (const TraceItem &i : c.request) out.append(out.empty() ? "" : " ").append(trace_item_text(i));
    if (!c.replied) return out + " -> no reply";
    out += " ->";
    for (const TraceItem &i : c.reply) out.append(" ").append(trace_item_text(i));
    return out;
}

int ending_signal(const std::string &ending) {
    static const struct {
        const char *name;
        int sig;
    } names[] = {{"(SIGINT)", SIGINT}, {"(SIGTERM)", SIGTERM}, {"(SIGHUP)", SIGHUP}, {"(SIGQUIT)", SIGQUIT}};
    if (ending.rfind("a break", 0) != 0) return 0;
    for (const auto &n : names)
        if (ending.find(n.name) != std::string::npos) return n.sig;
    int sig = 0;
    size_t at = ending.find("(signal ");
    if (at != std::string::npos) sscanf(ending.c_str() + at, "(signal %d)", &sig);
    return sig;
}

bool load_trace_run(const std::string &path, TraceRun *run, std::string *error, std::string *note) {
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        *error = "cannot read the trace " + path + ": " + strerror(errno);
        return false;
    }
    std::string text;
    char chunk[65536];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
    bool failed = ferror(f) != 0;
    fclose(f);
    std::vector<TraceRun> runs;
    if (failed || !read_trace(text, &runs, error)) {
        *error = path + ": " + (failed ? std::string("cannot be read") : *error);
        return false;
    }
    *run = runs.back();
    if (runs.size() > 1)
        *note = path + " holds " + std::to_string(runs.size()) + " runs: the last, from line " +
                std::to_string(run->line) + ", is the one taken";
    if (const TraceCommand *cut = first_cut_command(*run)) {
        *error = path + ": line " + std::to_string(cut->line) +
                 ": the trace's records are cut; record the run with PRYSSOR_TRACE_WHOLE=1 beside "
                 "PRYSSOR_TRACE to play it again";
        return false;
    }
    if (!check_trace_commands(*run, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}
