#include "session.h"
#include "shared/command_names.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>

using netside::Failure;

void say(const std::string &line) {
    fputs(line.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

std::string crc32_hex(const std::string &bytes) {
    static uint32_t table[256];
    if (table[1] == 0) {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    }
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    char text[16];
    snprintf(text, sizeof text, "0x%08X", crc ^ 0xFFFFFFFFu);
    return text;
}

bool link_has_data(netside::Link &link) {
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + link.timeout();
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) throw netside::Timeout("timed out awaiting the server on the link");
        pollfd p{link.fd(), POLLIN, 0};
        int r = poll(&p, 1, (int)std::min<long long>(left, 1 << 30));
        if (r < 0 && errno != EINTR) throw Failure(std::string("poll: ") + strerror(errno));
        if (r <= 0) continue;
        char b;
        ssize_t n = recv(link.fd(), &b, 1, MSG_PEEK);
        if (n > 0) return true;
        if (n == 0 || errno == ECONNRESET) return false;
        if (errno != EAGAIN && errno != EINTR) throw Failure(std::string("recv: ") + strerror(errno));
    }
}

namespace {

const size_t text_shown = 200, bytes_shown = 64;

std::string quoted(const std::string &bytes) {
    std::string out = "\"";
    size_t n = std::min(bytes.size(), text_shown);
    for (size_t i = 0; i < n; i++) {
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

std::string date_text(int64_t seconds) {
    time_t t = (time_t)seconds;
    struct tm parts;
    char text[64];
    if (localtime_r(&t, &parts) == nullptr || strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &parts) == 0)
        return "?";
    return text;
}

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
    if (strchr("sbkf", item.kind) != nullptr) {
        netside::Record r = link.recv_record(item.name);
        value->is_record = true;
        value->bytes = r.data;
        const std::string &b = r.data;
        if (item.kind == 's') return quoted(b);
        if (item.kind == 'k' && b.size() == 4) {
            uint32_t seconds = bytes_at(b, 0, 4, true);
            return std::to_string(seconds) + " (" + date_text(seconds) + ")";
        }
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
    case 't': return std::to_string(v) + " (" + date_text((uint32_t)v) + ")";
    case 'c':
        if (v >= 32 && v < 127) snprintf(text, sizeof text, "%d '%c'", (int)v, (char)v);
        else snprintf(text, sizeof text, "%d", (int)v);
        return text;
    case 'v': snprintf(text, sizeof text, "%d (%d.%d)", (int)v, (v >> 8) & 0xFF, v & 0xFF); return text;
    case 'd':
        snprintf(text, sizeof text, "%d (%d.%d.%d)", (int)v, (v >> 24) & 0xFF, (v >> 16) & 0xFF,
                 ((v >> 8) & 0xFF) * 100 + (v & 0xFF));
        return text;
    default: return std::to_string(v);
    }
}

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

Session::Session(Server server, netside::Link &link, ControlLines control)
    : server_(server), link_(link), control_(std::move(control)) {}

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
        say("control: " + line);
    }
}

bool Session::boot(const BootPlan &plan) {
    if (!plan.boots) return true;
    if (plan.peeks > 0) {
        if (!link_has_data(link_)) {
            show_control();
            say("boot: the link ended before the peeks");
            return false;
        }
        auto word_at = [&plan](uint32_t address) {
            uint32_t offset = address - 0x80000000u;
            uint32_t word = 0;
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
        say(text + plan.memory_name);
    }
    if (plan.bytes > 0 && !link_has_data(link_)) {
        show_control();
        say("boot: the link ended before the boot file came");
        return false;
    }
    std::string got = link_.recv(plan.bytes, "the boot file");
    show_control();
    std::string line = "boot: " + std::to_string(got.size()) + " bytes, crc32 " + crc32_hex(got);
    if (!plan.file_name.empty()) {
        if (got == plan.file_bytes) {
            line += ", the same as " + plan.file_name;
        } else {
            size_t at = 0;
            while (at < got.size() && at < plan.file_bytes.size() && got[at] == plan.file_bytes[at]) at++;
            line += ", not the same as " + plan.file_name + " (first difference at byte " + std::to_string(at) + ")";
        }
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
    link_.send(encoded(s.code, args));
    if (!link_has_data(link_)) {
        show_control();
        say(echo + " -> no reply: the server closed the link");
        return Outcome::link_ended;
    }
    if (s.command == nullptr) {
        char bytes[64];
        ssize_t n = recv(link_.fd(), bytes, sizeof bytes, 0);
        throw Failure(std::string("the server answered code ") + std::to_string(s.code) + ", which " +
                      server_name(server_) + " does not have: " +
                      netside::hex(std::string(bytes, n > 0 ? (size_t)n : 0)));
    }
    std::string shown;
    bool first = true;
    for (const ItemShape &item : items_of(s.command->reply)) {
        Value value;
        shown += (first ? " -> " : ", ") + item.name + "=" + take_item(server_, link_, item, &value);
        if (first && !s.target.empty()) vars[s.target] = value;
        first = false;
    }
    show_control();
    say(echo + shown);
    return s.command->ends_serving ? Outcome::ended : Outcome::replied;
}

void print_commands(Server server, const std::string &topic) {
    for (const CommandShape &c : commands_of(server)) {
        const char *table_name = command_name(c.code);
        if (!topic.empty() && topic != c.name && !(table_name && topic == table_name) &&
            topic != std::to_string(c.code))
            continue;
        std::string line = (c.code < 10 ? " " : "") + std::to_string(c.code) + " " + c.name;
        for (const ItemShape &i : items_of(c.request)) line += i.kind == 's' ? " \"" + i.name + "\"" : " " + i.name;
        line += " ->";
        for (const ItemShape &i : items_of(c.reply)) line += " " + i.name;
        say(line);
    }
}
