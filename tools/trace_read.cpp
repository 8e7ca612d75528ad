// Reading a protocol trace back: its runs, each command's line with its items,
// and each run's end.
#include "trace_read.h"
#include "script.h"
#include "shared/command_descs.h"
#include "netside.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A line being read, and the first thing wrong with it.
struct Reader {
    // Only a reference is kept, so the string has to outlive the Reader; read_trace declares
    // `line` ahead of it in the same scope.
    explicit Reader(const std::string &t) : text(t) {}
    const std::string &text;
    size_t at = 0;
    std::string error;

    // Keeps the first reason and drops later ones, so the innermost failure is the one reported.
    // It returns false so that a caller can fail and return in one expression.
    bool fail(const std::string &why) {
        if (error.empty()) error = why;
        return false;
    }
    bool at_end() const { return at >= text.size(); }
    char peek() const { return at < text.size() ? text[at] : '\0'; }
    // Moves past `word` only when all of it stands at `at`; otherwise nothing changes and another
    // form can be tried. `at` may equal the text's size but not pass it, as compare would throw.
    bool take(const char *word) {
        size_t n = strlen(word);
        if (text.compare(at, n, word) != 0) return false;
        at += n;
        return true;
    }
    bool expect(const char *word) { return take(word) || fail(std::string("expected \"") + word + "\""); }
};

// Reads an optional minus and decimal digits; `*v` is written only on success. A lone "-" has
// moved `at` by one without a digit, which the test after the loop refuses.
bool take_number(Reader &r, int64_t *v) {
    size_t start = r.at;
    bool negative = r.take("-");
    int64_t value = 0;
    // The bound is tested before each digit, so the value passes 2^40 by one digit at most and
    // stays well inside 64 bits. Digits after that stay unread for whatever the caller looks for
    // next.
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
    // Eight digits fill 32 bits exactly, so the cast below loses nothing; a ninth digit stays
    // unread.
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
        // A backslash at the very end makes peek give '\0', which matches no escape and fails.
        // `at` is then past the end, which is harmless because a failure ends the line.
        char e = r.peek();
        r.at++;
        if (e == 'n') bytes->push_back('\n');
        else if (e == 'r') bytes->push_back('\r');
        else if (e == 't') bytes->push_back('\t');
        else if (e == '"' || e == '\\') bytes->push_back(e);
        else if (e == 'x' && r.at + 1 < r.text.size() && hex_digit(r.text[r.at]) >= 0 &&
                 hex_digit(r.text[r.at + 1]) >= 0) {
            // \x4A gives 4 * 16 + 10 = 74. bytes_literal does not write this form, as it turns to
            // x"..." when a byte is not text.
            bytes->push_back((char)(hex_digit(r.text[r.at]) * 16 + hex_digit(r.text[r.at + 1])));
            r.at += 2;
        } else return r.fail(std::string("an unknown escape \\") + e);
    }
}

// Reads up to and including the closing quote, with blanks skipped between pairs: 41 0A" gives the
// two bytes 65 and 10. The pair itself may not be split, so "4 1" fails.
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
    // For "fd:3, control" the blank ends the word at "fd:3,"; with `field` the comma is dropped
    // from the word and, as `at` moves by the word's size, left for the caller's next ", ...".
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
    // Tested before the cast, which would otherwise fold 65536 into 0.
    if (length < 0 || length > 0xFFFF) return r.fail("a record length outside 0..65535");
    item->length = (uint16_t)length;
    // "[0]" is the one record written without bytes.
    if (r.take("]")) return length == 0 || r.fail("a record without its bytes");
    if (r.take(" \"")) {
        if (!take_escaped(r, &item->bytes)) return false;
    } else if (r.take(" x\"")) {
        if (!take_hex_bytes(r, &item->bytes)) return false;
    } else {
        return r.fail("expected the record's bytes");
    }
    // A cut record shows fewer bytes than its length, so it leaves before the sum below is
    // checked.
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
    // Bytes shown and bytes skipped have to add up to the length sent: [300 ... +44] needs 256
    // bytes between its quotes.
    size_t held = item->bytes.size() + item->skipped;
    return held == item->length || r.fail("a record whose bytes are not as many as its length");
}

// "received 0C 00 00 00 01 +3, then ...>": the bytes of an item as they
// came; what followed it is only shown.
bool take_received(Reader &r, TraceCommand *c) {
    for (;;) {
        int hi = r.at_end() ? -1 : hex_digit(r.peek()), lo = r.at + 1 < r.text.size() ? hex_digit(r.text[r.at + 1]) : -1;
        if (hi < 0 || lo < 0) break;
        c->received.push_back((char)(hi * 16 + lo));
        r.at += 2;
        if (!r.take(" ")) break;
    }
    int64_t more = 0;
    if (r.take("+") && !take_number(r, &more)) return false;
    // The longest item is a record's tag and length words and 65535 bytes: a
    // trace claiming more would have the replay send without end.
    const int64_t longest_item = 4 + 4 + 0xFFFF;
    if ((int64_t)c->received.size() + more > longest_item)
        return r.fail("more bytes received than an item has (at most " + std::to_string(longest_item) + ")");
    c->received_more = (size_t)more;
    size_t end = r.text.find('>', r.at);
    if (end == std::string::npos) return r.fail("received bytes without their >");
    r.at = end + 1;
    return !c->received.empty() || r.fail("expected the bytes received");
}

bool take_received_note(Reader &r, TraceCommand *c) {
    if (r.take("<cut short: received ")) c->cut_short = true;
    else if (!r.take("<received ")) return false;
    return take_received(r, c);
}

bool take_item(Reader &r, TraceItem *item) {
    if (r.take("[")) return take_record(r, item);
    if (r.take("<tag ")) {
        item->kind = TraceItem::wrong_tag;
        uint32_t whole;
        if (r.text.compare(r.at, 2, "0x") == 0) {
            if (!take_hex_number(r, &whole)) return false;
            item->number = whole;  // the tag word as it came
        } else if (!take_number(r, &item->number)) {
            return false;
        }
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
    if (r.text.compare(r.at, 12, "<cut short: ") == 0) {
        c->has_code = false;
        if (!take_received_note(r, c)) return false;
    } else if (r.peek() == '<') {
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
        if (!r.expect(" ")) return false;
        if (r.peek() == '<' && r.text.compare(r.at, 5, "<tag ") != 0) {
            if (!take_received_note(r, c)) return r.fail("expected an item");
            continue;
        }
        if (!take_item(r, &item)) return false;
        // The host name a sent name reached, when the servers' DOS names changed it.
        std::string reached;
        if (item.kind == TraceItem::record && r.take(" = ") && !take_word(r, &reached, false)) return false;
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

// Looks for the name anywhere in the program text, so a path in front does not matter; whatever
// lacks it counts as hoxter.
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
    // The date between the pid and the link is skipped unread.
    size_t link_at = r.text.find(", link ", r.at);
    if (link_at == std::string::npos) return r.fail("a first line without its link");
    r.at = link_at + 7;
    if (!take_word(r, &run->link, true)) return false;
    // The control setting is read only to get past it; `word` is used again for the command line.
    std::string word;
    if (r.take(", control ") && !take_word(r, &word, true)) return false;
    if (r.take(", confined to ")) {
        if (!take_word(r, &run->confined_to, false) || !r.expect(" (PRYSSOR_ROOT), environment: ")) return false;
        // The names run to the next comma, which is left in place because the parts that follow
        // begin with it.
        size_t end = r.text.find(',', r.at);
        if (end == std::string::npos) return r.fail("a first line without its command line");
        run->environment = r.text.substr(r.at, end - r.at);
        r.at = end;
    }
    run->whole = r.take(", whole records");
    // The terminal note is looked for only after ", whole records"; without that, it would make
    // the command line's check fail.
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
    // After ", then " the rest of the line is accepted as it stands and not kept; a boot without
    // it has to end right after the crc.
    boot->failed = r.take(", then ");
    return boot->failed || r.at_end() || r.fail("more after the boot");
}

bool read_end(Reader &r, TraceRun *run) {
    // Searched from the back, so an ending that itself holds ", status " stays whole. The second
    // test refuses a match that lies before the text still to be read.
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
    if (r.take("connection from ")) return true;  // who connected to a listener: nothing to replay
    TraceCommand c;
    c.line = number;
    if (!read_command(r, &c)) return false;
    run->commands.push_back(c);
    return true;
}

// "+S.UUUUUU ", the seconds since the run began.
bool take_offset(Reader &r, double *at) {
    int64_t seconds, micros;
    bool ok = r.expect("+") && take_number(r, &seconds) && r.expect(".") && take_number(r, &micros) && r.expect(" ");
    if (ok) *at = (double)seconds + (double)micros / 1e6;
    return ok || r.fail("a line without its time offset");
}

bool is_text(unsigned char c) { return (c >= 32 && c < 127) || c == '\n' || c == '\r' || c == '\t'; }

}  // namespace

namespace {

// One line of a trace, numbered `number`, into `runs`: a run's first line
// starts a run, any other line adds to the last.  False with `error` set.
bool take_line(const std::string &line, int number, std::vector<TraceRun> *runs, std::string *error) {
    Reader r(line);
    double at = 0;
    bool ok = take_offset(r, &at);
    if (ok && r.take("run of ")) {
        runs->push_back(TraceRun{});
        runs->back().line = number;
        ok = read_first_line(r, &runs->back());
    } else if (ok && runs->empty()) {
        ok = r.fail("a line before the first line of a run");
    } else if (ok) {
        ok = read_event(r, &runs->back(), number);
        runs->back().largest_gap = std::max(runs->back().largest_gap, at - runs->back().last_at);
    }
    if (ok) runs->back().last_at = at;
    // The line is shown as far as a reader needs it to find the fault.
    if (!ok) *error = "line " + std::to_string(number) + ": " + r.error + ": " +
                      (line.size() > 400 ? line.substr(0, 400) + "..." : line);
    return ok;
}

}  // namespace

namespace {

const char *kind_text(TraceItem::Kind kind) {
    return kind == TraceItem::integer ? "an integer" : kind == TraceItem::record ? "a record" : "a wrong tag";
}

std::string items_text(size_t count, const std::vector<ItemShape> &shapes) {
    std::string out = std::to_string(count) + (count == 1 ? " item" : " items");
    // Callers without names pass an empty list and get the bare count, "2 items"; with matching
    // names it becomes "2 items (a b)".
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
    // A wrong tag as the last item explains missing ones: two items where three are wanted pass if
    // the second is a tag. More items than wanted are refused whatever they are.
    bool cut_by_tag = tag_allowed && !got.empty() && got.back().kind == TraceItem::wrong_tag;
    if (got.size() > want.size() || (got.size() < want.size() && !may_end_early && !cut_by_tag))
        return what + " has " + items_text(got.size(), {}) + ", the command's " + items_text(want.size(), want);
    // The count check above keeps `i` within `want`. A tag is let through only in last place,
    // since the server reads nothing of the request after it.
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
    if (!c.has_code)
        return c.request.size() == 1 || (c.request.empty() && c.cut_short) ? "" : "items after a code that came with a wrong tag";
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

// What is wrong with one command of a run, as an error naming its line;
// empty when nothing is.  `last`: the run's last command.
std::string trace_command_error(Server server, const TraceCommand &c, bool last) {
    std::string wrong = command_wrong(server, c, last);
    return wrong.empty() ? "" : "line " + std::to_string(c.line) + ": " + wrong + ": " + trace_line_of(c);
}

bool trace_command_cut(const TraceCommand &c) {
    for (const TraceItem &i : c.request)
        if (i.cut) return true;
    for (const TraceItem &i : c.reply)
        if (i.cut) return true;
    return false;
}

// One byte that is not text turns the whole string to hexadecimal: the bytes 0 and 65 give x"00
// 41". Empty input counts as text and gives "". Both forms read back through take_escaped and
// take_hex_bytes.
std::string bytes_literal(const std::string &bytes) {
    bool text = true;
    for (unsigned char c : bytes) text = text && is_text(c);
    std::string out = text ? "\"" : "x\"";
    char e[8];
    for (size_t i = 0; i < bytes.size(); i++) {
        // Unsigned, so that a byte such as 0xFF prints as FF and not as a sign-extended int.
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
    if (item.kind == TraceItem::wrong_tag) {
        char word[16];
        snprintf(word, sizeof word, "0x%08X", (unsigned)item.number);
        return std::string("<tag ").append(word).append(">");
    }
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
    if (!c.received.empty()) {
        std::string hex = netside::hex(c.received, c.received.size());
        out.append(out.empty() ? "" : " ").append(c.cut_short ? "<cut short: received " : "<received ").append(hex);
        if (c.received_more > 0) out.append(" +").append(std::to_string(c.received_more));
        out += ">";
    }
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
    // Only an ending that begins with "a break" counts. Known names are tried first, then a
    // number, "(signal 10)" giving 10; if neither is there, the result stays 0.
    if (ending.rfind("a break", 0) != 0) return 0;
    for (const auto &n : names)
        if (ending.find(n.name) != std::string::npos) return n.sig;
    int sig = 0;
    size_t at = ending.find("(signal ");
    if (at != std::string::npos) sscanf(ending.c_str() + at, "(signal %d)", &sig);
    return sig;
}

// ---- A trace file read a line at a time ----

namespace {

// A server's longest line, a record of 65535 bytes each shown as \xNN, is
// under 300 KiB: a longer line is no trace's, and is not read into memory.
const size_t longest_line = 1 << 20;

// The lines of a file, each without its line end, and where each began.
struct LineReader {
    FILE *f;
    bool cut = false;       // the file ended inside a line
    bool too_long = false;  // a line longer than longest_line
    explicit LineReader(FILE *file) : f(file) {}
    bool next(std::string *line, off_t *start) {
        *start = ftello(f);
        line->clear();
        for (int c; (c = getc_unlocked(f)) != EOF;) {
            if (c == '\n') return true;
            if (line->size() == longest_line) {
                too_long = true;
                return false;
            }
            line->push_back((char)c);
        }
        cut = !line->empty();
        return false;
    }
};

}  // namespace

TraceFile::~TraceFile() = default;

// The whole file, once: every line is checked, every run but the last is
// let go as the next begins, and of the last only its first lines, its end
// and the command read last are kept.
bool TraceFile::open(const std::string &path, std::string *error, std::string *note) {
    path_ = path;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        *error = "cannot read the trace " + path + ": " + strerror(errno);
        return false;
    }
    LineReader lines(f);
    std::vector<TraceRun> runs;  // the last run alone, and the next as it begins
    size_t run_count = 0;
    int number = 0;
    std::string line, cut, wrong;  // in the last run: the first cut record, the first misfit
    bool ok = true;
    off_t at;
    while (ok && lines.next(&line, &at)) {
        size_t before = runs.size();
        ok = take_line(line, ++number, &runs, error);
        if (ok && runs.size() > before) {  // a run begins
            if (runs.size() == 2) runs.erase(runs.begin());
            run_count++;
            start_ = at;
            commands_ = 0;
            last_.reset();
            cut.clear();
            wrong.clear();
        }
        if (!ok || runs.back().commands.empty()) continue;
        TraceCommand c = std::move(runs.back().commands.back());
        runs.back().commands.clear();
        if (last_ && wrong.empty()) wrong = trace_command_error(runs.back().server, *last_, false);
        if (cut.empty() && trace_command_cut(c))
            cut = "line " + std::to_string(c.line) +
                  ": the trace's records are cut; record the run with PRYSSOR_TRACE_WHOLE=1 beside "
                  "PRYSSOR_TRACE to play it again";
        last_ = std::move(c);
        commands_++;
    }
    bool failed = ferror(f) != 0;
    fclose(f);
    if (ok && !failed && lines.too_long) {
        *error = "line " + std::to_string(number + 1) + ": longer than any line of a trace (more than " +
                 std::to_string(longest_line) + " bytes)";
        ok = false;
    }
    if (ok && !failed && lines.cut) {
        *error = "line " + std::to_string(number + 1) + ": the trace ends inside a line";
        ok = false;
    }
    if (ok && !failed && runs.empty()) {
        *error = "no run in it";
        ok = false;
    }
    if (failed || !ok) {
        *error = path + ": " + (failed ? std::string("cannot be read") : *error);
        return false;
    }
    run_ = std::move(runs.back());
    if (last_ && wrong.empty()) wrong = trace_command_error(run_.server, *last_, true);
    if (run_count > 1)
        *note = path + " holds " + std::to_string(run_count) + " runs: the last, from line " +
                std::to_string(run_.line) + ", is the one taken";
    if (!cut.empty() || !wrong.empty()) {
        *error = path + ": " + (!cut.empty() ? cut : wrong);
        return false;
    }
    return true;
}

TraceFile::Cursor::Cursor(const TraceFile &file) : number_(file.run_.line - 1) {
    f_ = fopen(file.path_.c_str(), "rb");
    if (f_ != nullptr && fseeko(f_, file.start_, SEEK_SET) != 0) {
        fclose(f_);
        f_ = nullptr;
    }
}

TraceFile::Cursor::~Cursor() {
    if (f_ != nullptr) fclose(f_);
}

// The run's lines again, from its first: those that are not commands are
// read and let go.  A file changed since it was opened ends the commands
// where it no longer reads as it did.
bool TraceFile::Cursor::next(TraceCommand *c) {
    if (f_ == nullptr) return false;
    LineReader lines(f_);
    std::string line, error;
    off_t at;
    while (lines.next(&line, &at)) {
        if (!take_line(line, ++number_, &runs_, &error) || runs_.size() > 1) break;
        if (runs_.back().commands.empty()) continue;
        *c = std::move(runs_.back().commands.back());
        runs_.back().commands.clear();
        index_++;
        return true;
    }
    fclose(f_);
    f_ = nullptr;
    return false;
}
