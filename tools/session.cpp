// The network's side of one run: the boot, then each command sent and its
// reply printed decoded on one line.
#include "session.h"
#include "shared/crc32.h"
#include "terminal_text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <poll.h>
#include <sys/socket.h>

using netside::Failure;

// The server has left a line of its own unended on our console.
static bool console_mid_line = false;

void say(const std::string &line) {
    if (console_mid_line) fputc('\n', stdout);
    console_mid_line = false;
    fputs(terminal_safe(line).c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

std::string counted(size_t n, const std::string &thing) {
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// Padded to eight digits: a sum of 0x1A reads 0x0000001A, which with the terminator takes 11 of
// the 16 characters.
std::string crc32_hex(const std::string &bytes) {
    char text[16];
    snprintf(text, sizeof text, "0x%08X", (unsigned)crc32_update(0, bytes.data(), bytes.size()));
    return text;
}

// With no limit given, a silent link throws Timeout, so an empty peek here can only mean that the
// link has ended.
bool link_has_data(netside::Link &link) { return !link_peek(link, 1).empty(); }

// Whether the last link_peek found the link reset: the server closed it with
// bytes we sent still unread.
static bool peek_found_reset = false;

std::string link_peek(netside::Link &link, size_t n, netside::Millis limit) {
    using Clock = std::chrono::steady_clock;
    // One deadline is fixed for the whole call, so bytes that trickle in do not prolong the wait.
    auto deadline = Clock::now() + std::min(limit, link.timeout());
    std::string bytes(n, '\0');
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Which bound ran out decides the result. With a limit of 1000 ms and a link timeout of 5
        // s, three bytes out of five are returned after one second; with a link timeout of 1000 ms
        // or less the limit is not the shorter one, and the same wait throws Timeout below.
        if (left <= 0 && limit < link.timeout()) return link_peek_now(link, n);
        if (left <= 0) throw netside::Timeout("timed out awaiting the server on the link");
        pollfd p{link.fd(), POLLIN, 0};
        // poll takes an int, so a very long wait is cut to 2^30 ms; the loop then works out what
        // is left and polls again.
        int r = poll(&p, 1, (int)std::min<long long>(left, 1 << 30));
        if (r < 0 && errno != EINTR) throw Failure(std::string("poll: ") + strerror(errno));
        if (r <= 0) continue;
        ssize_t got = recv(link.fd(), bytes.data(), n, MSG_PEEK);
        if (got >= (ssize_t)n) return bytes;
        // Zero is an orderly close and ECONNRESET an abrupt one. Both give an empty string, and
        // the flag keeps the difference for run(), which reads it right after its own failed look.
        if (got == 0 || (got < 0 && errno == ECONNRESET)) {
            peek_found_reset = got < 0;
            return "";
        }
        if (got < 0 && errno != EAGAIN && errno != EINTR) throw Failure(std::string("recv: ") + strerror(errno));
        if (got > 0) {
            // Fewer than asked: the rest is on its way, unless the link
            // ends after them; a short rest keeps this from spinning.
            pollfd q{link.fd(), POLLRDHUP, 0};
            // POLLIN stays raised while the partial bytes sit unread, so the hang-up is asked for
            // separately and without waiting. If the link has ended, the bytes there are the last
            // ones and are returned short.
            if (poll(&q, 1, 0) > 0 && (q.revents & (POLLRDHUP | POLLHUP))) return bytes.substr(0, (size_t)got);
            usleep(1000);
        }
    }
}

// Nothing waiting, an ended link and a failed recv all come back as an empty string; link_at_end()
// is what tells an end from mere silence.
std::string link_peek_now(netside::Link &link, size_t n) {
    std::string bytes(n, '\0');
    ssize_t got = recv(link.fd(), bytes.data(), n, MSG_PEEK | MSG_DONTWAIT);
    return bytes.substr(0, got > 0 ? (size_t)got : 0);
}

// Bytes still unread hide the end: the answer is false until they have been taken, even if the
// server has already closed.
bool link_at_end(netside::Link &link) {
    char b;
    ssize_t n = recv(link.fd(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

namespace {

const size_t text_shown = 200, bytes_shown = 64;

// Uses escapes that a script also accepts. Only the first 200 bytes are shown, and the full length
// follows: a 250-byte record ends in "... (250 bytes) after its closing quote.
std::string quoted(const std::string &bytes) {
    std::string out = "\"";
    size_t n = std::min(bytes.size(), text_shown);
    for (size_t i = 0; i < n; i++) {
        // Unsigned, so that bytes from 0x80 up count as 127 or more and print as two hex digits; a
        // negative char would be sign-extended by the format.
        unsigned char c = (unsigned char)bytes[i];
        char e[8];
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c == '"' || c == '\\') out += std::string("\\") + (char)c;
        else if (c < 32 || c >= 127) {
            snprintf(e, sizeof e, "\\x%02X", c);
            out += e;
        } else out += (char)c;
    }
    out += n < bytes.size() ? "\"... (" + std::to_string(bytes.size()) + " bytes)" : "\"";
    return out;
}

std::string hex_bytes(const std::string &bytes) {
    std::string out = "x\"" + netside::hex(bytes.substr(0, bytes_shown), bytes_shown) + "\"";
    if (bytes.size() > bytes_shown) out += "... (" + std::to_string(bytes.size()) + " bytes)";
    return out;
}

// Local time of this machine, with its zone name; a time that cannot be converted or formatted
// gives "?" so that the reply is still printed.
std::string date_text(int64_t seconds) {
    time_t t = (time_t)seconds;
    struct tm parts;
    char text[64];
    if (localtime_r(&t, &parts) == nullptr || strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &parts) == 0)
        return "?";
    return text;
}

// The caller must have checked that at + count lies within the string. Bytes 34 12 in hex give
// 0x1234 with the least significant first, and 0x3412 with the most significant first.
uint32_t bytes_at(const std::string &b, size_t at, int count, bool most_significant_first) {
    uint32_t v = 0;
    for (int i = 0; i < count; i++) {
        int k = most_significant_first ? i : count - 1 - i;
        v = (v << 8) | (unsigned char)b[at + k];
    }
    return v;
}

std::string shown_value(const Value &v) { return v.is_record ? quoted(v.bytes) : std::to_string(v.number); }

// One reply item taken off the link: how it is shown, and its value.
std::string take_item(Server server, netside::Link &link, const ItemShape &item, Value *value) {
    char text[96];
    // These four kinds arrive as records; the rest arrive as 32-bit integers. Reading the wrong
    // form would put the stream out of step for the items that follow.
    if (strchr("sbkf", item.kind) != nullptr) {
        netside::Record r = link.recv_record(item.name);
        value->is_record = true;
        value->bytes = r.data;
        const std::string &b = r.data;
        if (item.kind == 's') return quoted(b);
        // Four bytes, most significant first, unsigned: 00 00 0E 10 in hex shows as 3600 and its
        // date. Another length falls through to the hex form with a note, so an odd record is
        // shown and not refused.
        if (item.kind == 'k' && b.size() == 4) {
            uint32_t seconds = bytes_at(b, 0, 4, true);
            return std::to_string(seconds) + " (" + date_text(seconds) + ")";
        }
        // Here the order is least significant first: four bytes of signed seconds, which may lie
        // before 1970, then a signed 16-bit type.
        if (item.kind == 'f' && b.size() == 6) {
            int32_t seconds = (int32_t)bytes_at(b, 0, 4, false);
            int16_t type = (int16_t)bytes_at(b, 4, 2, false);
            return std::to_string(seconds) + " (" + date_text(seconds) + "), type " + std::to_string(type);
        }
        if (item.kind == 'k' || item.kind == 'f')
            return hex_bytes(b) + " (not " + (item.kind == 'k' ? "4" : "6") + " bytes)";
        return hex_bytes(b);
    }
    int32_t v = link.recv_int32(item.name);
    value->number = v;
    switch (item.kind) {
    case 'r': {
        std::string meaning = result_meaning(server, v);
        return meaning.empty() ? std::to_string(v) : std::to_string(v) + " (" + meaning + ")";
    }
    // The number is printed signed but dated as unsigned: -1 shows as -1 with a date in 2106.
    case 't': return std::to_string(v) + " (" + date_text((uint32_t)v) + ")";
    case 'c':
        if (v >= 32 && v < 127) snprintf(text, sizeof text, "%d '%c'", (int)v, (char)v);
        else snprintf(text, sizeof text, "%d", (int)v);
        return text;
    // Two version bytes: 261 is 0x0105 and shows as 261 (1.5).
    case 'v': snprintf(text, sizeof text, "%d (%d.%d)", (int)v, (v >> 8) & 0xFF, v & 0xFF); return text;
    // The two low bytes form one number, the upper of them counting hundreds: 16909061 is
    // 0x01020305 and shows as 1.2.305.
    case 'd':
        snprintf(text, sizeof text, "%d (%d.%d.%d)", (int)v, (v >> 24) & 0xFF, (v >> 16) & 0xFF,
                 ((v >> 8) & 0xFF) * 100 + (v & 0xFF));
        return text;
    default: return std::to_string(v);
    }
}

// The code comes first, then the arguments in statement order. An empty record has an encoding of
// its own, so it is told apart before enc_record is used.
std::string encoded(int32_t code, const std::vector<Value> &args) {
    std::string request = netside::enc_int32(code);
    for (const Value &v : args) {
        if (!v.is_record) request += netside::enc_int32(v.number);
        else if (v.bytes.empty()) request += netside::enc_empty_record();
        else request += netside::enc_record(v.bytes);
    }
    return request;
}

}  // namespace

// The link is held by reference and must outlive the session; the two callbacks are owned and may
// be null.
Session::Session(Server server, netside::Link &link, ControlLines control, ServerExit server_exit)
    : server_(server), link_(link), control_(std::move(control)), server_exit_(std::move(server_exit)) {}

void Session::show_control() {
    if (!control_) return;
    for (const std::string &line : control_()) {
        int value = 0;
        char name[16];
        if (sscanf(line.c_str(), "%15s %d", name, &value) == 2 &&
            (strcmp(name, "reset") == 0 || strcmp(name, "analyse") == 0)) {
            int &state = strcmp(name, "reset") == 0 ? reset_ : analyse_;
            if (state == value) continue;  // written again, unchanged
            state = value;
        }
        say("control: " + shown(line));
    }
}

static const char peek_hint[] =
    "a peek of the root processor's memory, as after hoxter's -:x: --memory FILE or --peeks N answers the peeks";

// Fits a byte of 1 followed by a little-endian address from 0x80000000 to 0x80FFFFFF. The cast is
// needed because a signed char holding 0x80 is -128 and would never match.
static bool looks_like_peek(const std::string &b) { return b.size() >= 5 && b[0] == 1 && (unsigned char)b[4] == 0x80; }

// Peeks where the boot file was awaited (a server started apart with -:x):
// taken for the boot they would never end it.  A boot file that itself
// begins so is no peek.
static void refuse_unasked_peeks(netside::Link &link, const BootPlan &plan) {
    // Within the link's own bound, so that its timeout is told as the boot's.
    std::string b = link_peek(link, 5, std::min(netside::Millis(1000), link.timeout() - netside::Millis(1)));
    if (looks_like_peek(b) && plan.file_bytes.compare(0, 5, b) != 0)
        throw Failure("the server sends " + netside::hex(b) + "... where its boot file was awaited; it looks like " +
                      peek_hint);
}

// A boot file that the server reads from a pipe: its bytes until the server
// has sent them all.  The wait is the link's, from the last progress.
static std::string take_until_sent_all(netside::Link &link, const BootPlan &plan) {
    using Clock = std::chrono::steady_clock;
    std::string got;
    char chunk[4096];
    auto deadline = Clock::now() + link.timeout();
    for (;;) {
        pollfd p{link.fd(), POLLIN, 0};
        int r = poll(&p, 1, 10);
        if (r < 0 && errno != EINTR) throw Failure(std::string("poll: ") + strerror(errno));
        if (r > 0) {
            ssize_t n = recv(link.fd(), chunk, sizeof chunk, 0);
            if (n <= 0) return got;  // the link ended: the session says so
            got.append(chunk, (size_t)n);
            deadline = Clock::now() + link.timeout();
        } else if (plan.sent_all(!got.empty()) && link_peek_now(link, 1).empty()) {
            return got;
        } else if (Clock::now() > deadline) {
            throw netside::Timeout("timed out awaiting the boot file (" + counted(got.size(), "byte") + " came)");
        }
    }
}

// The order follows the stream: peeks first, then the boot file, whose end is found from a known
// length or from sent_all. False means that the server ended first and this has been printed.
bool Session::boot(const BootPlan &plan) {
    if (!plan.boots) return true;
    if (plan.peeks > 0) {
        if (!link_has_data(link_)) {
            show_control();
            say("the server ended before serving");
            return false;
        }
        auto word_at = [&plan](uint32_t address) {
            // Unsigned subtraction: an address below 0x80000000 wraps to an offset of 2 GiB or
            // more and reads as zero past the end of a smaller image.
            uint32_t offset = address - 0x80000000u;
            uint32_t word = 0;
            // Built from the top byte down, so memory is little-endian: 11 22 33 44 in hex at the
            // start answers 0x44332211. The 64-bit position stops a word at the very top from
            // wrapping round to byte 0.
            for (int i = 3; i >= 0; i--) {
                uint64_t at = (uint64_t)offset + i;
                word = word << 8 | (at < plan.memory.size() ? (unsigned char)plan.memory[at] : 0);
            }
            return word;
        };
        std::vector<uint32_t> asked = link_.serve_peeks(plan.peeks, word_at);
        show_control();
        auto [low, high] = std::minmax_element(asked.begin(), asked.end());
        char text[160];
        snprintf(text, sizeof text, "boot: %zu peeks answered, addresses 0x%08X to 0x%08X, %s", asked.size(), *low,
                 *high, plan.memory_name.empty() ? "with zero words (no memory image)" : "from ");
        // The file name is added outside the fixed buffer, so a long path is not cut.
        say(text + plan.memory_name);
    }
    // A boot file known to be under five bytes is left out, as the peek would wait for bytes that
    // never come.
    if (plan.peeks == 0 && (plan.bytes >= 5 || !plan.length_known)) refuse_unasked_peeks(link_, plan);
    if (!plan.length_known && plan.sent_all) {
        std::string got = take_until_sent_all(link_, plan);
        // No bytes on a link that is still open is an empty boot file and is accepted; no bytes on
        // an ended link means the server never served.
        if (got.empty() && link_at_end(link_)) {
            show_control();
            say("the server ended before serving");
            return false;
        }
        return take_boot(got, plan);
    }
    if (!plan.length_known) {
        if (link_has_data(link_))
            throw Failure("the server sends a boot file that cannot be read here: --boot FILE or --boot-bytes N "
                          "gives its length");
        show_control();
        say("the server ended before serving");
        return false;
    }
    // With a length of 0 there is nothing to wait for, and waiting would hang on a server that is
    // itself waiting for a command.
    if (plan.bytes > 0 && !link_has_data(link_)) {
        show_control();
        say("the server ended before serving");
        return false;
    }
    return take_boot(link_.recv(plan.bytes, "the boot file"), plan);
}

bool Session::take_boot(const std::string &got, const BootPlan &plan) {
    boot_bytes_ = got;
    show_control();
    std::string line = "boot: " + counted(got.size(), "byte") + ", crc32 " + crc32_hex(got);
    if (!plan.file_name.empty()) {
        if (got == plan.file_bytes) {
            line += ", the same as " + plan.file_name;
        } else {
            size_t at = 0;
            while (at < got.size() && at < plan.file_bytes.size() && got[at] == plan.file_bytes[at]) at++;
            line += ", not the same as " + plan.file_name + " (first difference at byte " + std::to_string(at) + ")";
        }
    } else if (!plan.not_compared.empty()) {
        line += ", not compared: " + plan.not_compared;
    }
    say(line);
    return true;
}

Outcome Session::run(const Statement &s, Variables &vars, const std::vector<Value> &args) {
    std::string echo = s.target.empty() ? "" : "$" + s.target + " = ";
    echo += s.command ? s.command->name : std::to_string(s.code);
    for (size_t i = 0; i < args.size(); i++)
        echo += " " + (s.args[i].kind == Arg::variable || !s.args[i].joined.empty() ? shown_value(args[i])
                                                                                    : s.args[i].source);
    if (!replied_ && link_at_end(link_)) {
        show_control();
        say("the server ended before serving");
        return Outcome::link_ended;
    }
    link_.send(encoded(s.code, args));
    if (!link_has_data(link_)) {
        show_control();
        // Statuses 1 and 2 are the server's failures before serving: it may
        // only have been slower to close the link than the look above.  A
        // server that refused the command (an unknown code) ends with 1 too,
        // but it read the command, and one that never served did not.
        int status = !replied_ && server_exit_ ? server_exit_() : -1;
        if (status == 2 || (status == 1 && peek_found_reset)) say("the server ended before serving");
        else say(echo + " -> no reply: the server closed the link");
        return Outcome::link_ended;
    }
    if (!replied_) check_first_reply();
    if (s.command == nullptr) {
        char bytes[64];
        ssize_t n = recv(link_.fd(), bytes, sizeof bytes, 0);
        throw Failure(std::string("the server answered code ") + std::to_string(s.code) + ", which " +
                      server_name(server_) + " does not have: " +
                      netside::hex(std::string(bytes, n > 0 ? (size_t)n : 0)));
    }
    std::string shown;
    bool first = true;
    std::vector<Value> reply;
    for (const ItemShape &item : items_of(s.command->reply)) {
        Value value;
        shown += (first ? " -> " : ", ") + item.name + "=" + take_item(server_, link_, item, &value);
        if (first && !s.target.empty()) vars[s.target] = value;
        first = false;
        reply.push_back(value);
    }
    follow_console(s, args, reply);
    show_control();
    say(echo + shown);
    replied_ = true;
    return s.command->ends_serving ? Outcome::ended : Outcome::replied;
}

void Session::shares_console() {
    console_shared_ = true;
    struct stat out, err;
    errors_shared_ = fstat(1, &out) == 0 && fstat(2, &err) == 0 && out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

// Which of the server's streams write where we print (code 4 opens them, 11
// closes them), and whether the last block written there ended its line.
void Session::follow_console(const Statement &s, const std::vector<Value> &args, const std::vector<Value> &reply) {
    if (!console_shared_ || reply.size() < 2 || reply.back().number != 0 || args.empty()) return;
    int64_t id = s.code == 4 ? reply[0].number : args[0].number;
    auto at = std::find(console_streams_.begin(), console_streams_.end(), id);
    if (s.code == 4 && (args[0].number == 0 || (args[0].number == 1 && errors_shared_))) console_streams_.push_back(id);
    if (s.code == 11 && at != console_streams_.end()) console_streams_.erase(at);
    if (s.code == 13 && at != console_streams_.end() && args.size() > 1 && reply[0].number > 0 &&
        (size_t)reply[0].number <= args[1].bytes.size())
        console_mid_line = args[1].bytes[(size_t)reply[0].number - 1] != '\n';
}

// What bytes that are no reply look like: a boot file or the peeks of an
// analyse reset the tool was not told of, and what would take them.
static std::string what_they_look_like(const std::string &b) {
    if (looks_like_peek(b)) return peek_hint;
    return "a boot file: --boot FILE or --boot-bytes N takes it";
}

// The first bytes, enough to tell a reply from a peek: a short boot file
// may hold fewer, so the wait for them is short.
static std::string first_bytes(netside::Link &link) { return link_peek(link, 5, netside::Millis(1000)); }

void Session::check_first_reply() {
    std::string b = first_bytes(link_);
    uint32_t tag = b.size() < 4 ? 0 : netside::dec_long(b.substr(0, 4));
    if (tag == netside::tag_int32 || tag == netside::tag_record || tag == netside::tag_empty_record) return;
    show_control();  // the reset lines that came before, which tell what the bytes are
    throw Failure("the first reply is no reply (" + netside::hex(b) + "...); it looks like " + what_they_look_like(b));
}

void Session::unasked() {
    std::string b = first_bytes(link_);
    if (b.empty()) return;
    std::string text = "the server sent bytes unasked (" + netside::hex(b) + "...)";
    if (!replied_) text += "; they look like " + what_they_look_like(b);
    show_control();
    throw Failure(text);
}
