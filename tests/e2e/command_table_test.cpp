// The one description of the filer commands (src/shared/command_descs.h)
// against what the programs do: for every code 0 to 63 on both servers, the
// real server answers it exactly when the description says it does, with a
// reply of the items and kinds the description gives it, ending serving
// after it exactly where the description says so,
// `pryssor-net --list` shows it with its name, and the trace names it; and
// the committed reference is what command-doc makes of the description.
#include "both_servers.h"
#include "netside.h"
#include "shared/command_descs.h"
#include "trace_lines.h"
#include "valid_requests.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sys/socket.h>
#include <utility>

using namespace netside;

namespace {

using servers::program;
using servers::both;

// The description's mark for a server.
uint8_t server_mark(const program &prog) { return prog.hoxter ? by_hoxter : by_mirrel; }
using valid::requests_of;

const std::string illegal = "Server terminated: illegal filer command received\n";

// The description's own name for a code, not command_name(), which the
// servers' trace calls and which is under test with them.
std::string described_name(int code) {
    const command_desc *c = command_desc_of(code);
    return c != nullptr ? c->name : "(none)";
}

bool answers(const program &prog, int code) {
    const command_desc *c = command_desc_of(code);
    return c != nullptr && (c->servers & server_mark(prog)) != 0;
}

// The valid request of tests/e2e/valid_requests.h for a code; only the
// code where the server is to refuse it.
std::string request_for(const program &prog, int code) {
    if (!answers(prog, code)) return valid::i32(code);
    for (const valid::request &r : requests_of(prog))
        if (r.code == code) return r.bytes;
    ADD_FAILURE() << prog.name << " answers code " << code << " (" << described_name(code)
                  << ") by the description, but tests/e2e/valid_requests.h has no valid request for it";
    return valid::i32(code);
}

struct outcome {
    Exit exit;
    std::vector<std::string> events;  // the trace without its first line
    std::string replies;              // every byte the server sent after opening stream 0
};

bool ends_serving(int code) {
    const command_desc *c = command_desc_of(code);
    return c != nullptr && c->ends_serving;
}

// One run: stream 0 opened as the valid requests expect, the code's request,
// then the termination command where the description says serving goes on;
// then the network's end of the link is shut, so that a server that reads
// past what the description lets it meets the end of the link, not a wait.
outcome serve(const program &prog, int code) {
    TempDir dir;
    Options o;
    o.cwd = dir.path();
    o.in = Stdin::file;  // a key for read_key_wait
    o.in_file = dir.file("keys");
    write_file(o.in_file, "k");
    o.env = {{"PRYSSOR_TRACE", dir.file("trace")}};
    Process p(prog.path, o);
    p.link.send(valid::open_kept());
    EXPECT_EQ(p.link.recv_int32(), 0) << "stream 0";
    EXPECT_EQ(p.link.recv_int32(), 0) << "opening stream 0";
    p.link.send(request_for(prog, code));
    if (answers(prog, code) && !ends_serving(code)) p.link.send_command(24);
    shutdown(p.link.fd(), SHUT_WR);
    std::string replies = p.link.recv_to_eof("the replies");
    outcome r{p.wait(), {}, replies};
    std::vector<std::string> all = trace_events(read_file(dir.file("trace")));
    if (!all.empty()) r.events.assign(all.begin() + 1, all.end());
    return r;
}

// The reply items of a command for a server, "kind:name ..." as the
// description writes them.
std::vector<std::pair<char, std::string>> reply_items(const program &prog, int code) {
    const command_desc *c = command_desc_of(code);
    const char *reply = !prog.hoxter && c->mirrel_reply != nullptr ? c->mirrel_reply : c->reply;
    std::vector<std::pair<char, std::string>> items;
    std::string all = reply;
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find(' ', at);
        if (end == std::string::npos) end = all.size();
        items.push_back({all[at], all.substr(at + 2, end - at - 2)});
        at = end + 1;
    }
    return items;
}

// Reads one reply item of the given kind from `bytes` at `at`; empty when it
// fits, else what came instead.
std::string decode_item(const std::string &bytes, size_t &at, char kind) {
    if (at + 4 > bytes.size()) return "the replies ended before it";
    uint16_t tag = (uint16_t)dec_word(bytes.substr(at, 4)).value;
    at += 4;
    bool integer = std::string("nrtcvd").find(kind) != std::string::npos;
    if (tag == 4) {
        if (at + 4 > bytes.size()) return "an INT32 cut short";
        at += 4;
        return integer ? "" : "an INT32 where a record belongs";
    }
    size_t length = 0;
    if (tag == 12) {
        if (at + 4 > bytes.size()) return "a record cut short";
        length = (uint16_t)dec_word(bytes.substr(at, 4)).value;
        at += 4;
        size_t carried = length == 1 ? 2 : length;  // a slice of 1 carries 2 bytes
        if (at + carried > bytes.size()) return "a record cut short";
        at += carried;
    } else if (tag != 8) {
        return "tag " + std::to_string(tag);
    }
    if (integer) return "a record where an INT32 belongs";
    size_t fixed = kind == 'k' ? 4 : kind == 'f' ? 6 : 0;
    if (fixed != 0 && length != fixed)
        return "a record of " + std::to_string(length) + " bytes where one of " + std::to_string(fixed) + " belongs";
    return "";
}

// Decodes the replies by the description: the command's own reply, then,
// where serving goes on, the termination command's, then nothing.
void expect_described_replies(const program &prog, int code, const std::string &replies, const std::string &what) {
    size_t at = 0;
    std::vector<int> served = {code};
    if (!ends_serving(code)) served.push_back(24);
    for (int c : served) {
        std::vector<std::pair<char, std::string>> items = reply_items(prog, c);
        for (size_t i = 0; i < items.size(); i++) {
            std::string wrong = decode_item(replies, at, items[i].first);
            if (!wrong.empty()) {
                ADD_FAILURE() << what << ": the reply to code " << c << " (" << described_name(c) << "), item "
                              << i + 1 << " of " << items.size() << ", " << items[i].second << " of kind "
                              << items[i].first << ": " << wrong;
                return;
            }
        }
    }
    EXPECT_EQ(at, replies.size()) << what << ": " << replies.size() - at
                                  << " bytes beyond the items the description gives its reply"
                                  << (ends_serving(code) ? " (it ends serving)" : " and the termination command's");
}

TEST(CommandTable, EveryCodeIsAnsweredExactlyWhereTheDescriptionSays) {
    for (const program *prog : both) {
        for (int code = 0; code < command_codes; code++) {
            std::string what = std::string(prog->name) + ", code " + std::to_string(code);
            outcome r = serve(*prog, code);
            EXPECT_TRUE(r.exit.exited) << what << ": " << r.exit.describe();
            ASSERT_GE(r.events.size(), 2u) << what;
            const std::string &line = r.events[1];  // after opening stream 0
            if (answers(*prog, code)) {
                EXPECT_EQ(r.exit.err.find(illegal), std::string::npos) << what << " is described as answered";
                std::string named = std::to_string(code) + " " + described_name(code);
                EXPECT_EQ(line.substr(0, named.size() + 1), named + " ") << what << ": the trace's name";
                expect_described_replies(*prog, code, r.replies, what);
                EXPECT_EQ(r.events.back().rfind("end: the termination command, status ", 0), 0u)
                    << what << ": the run ends " << r.events.back();
            } else {
                EXPECT_EQ(servers::without_received(r.exit.err), illegal) << what << " has no command in the description";
                std::string refused = std::to_string(code) + " (no such command) <received " + hex(enc_int32(code));
                EXPECT_EQ(line.substr(0, refused.size()), refused) << what;
                EXPECT_EQ(line.substr(line.size() - 13), "> -> no reply") << what;
                EXPECT_EQ(r.replies, "") << what << ": no reply";
                if (!prog->hoxter) {
                    EXPECT_EQ(r.exit.out, "ilegal command " + std::to_string(code) + "\n") << what;
                }
            }
        }
    }
}

// pryssor-net's --list: the code, then the name, for every command the
// server answers, and nothing else.
std::map<int, std::string> listed(const program &prog) {
    Options o;
    o.args = {"--server", prog.name, "--list"};
    o.link = false;
    Process p(PRYSSOR_NET_PATH, o);
    Exit e = p.wait();
    EXPECT_EQ(e.code, 0) << e.err;
    std::map<int, std::string> list;
    size_t start = 0;
    for (size_t nl; (nl = e.out.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string line = e.out.substr(start, nl - start);
        size_t at = line.find_first_not_of(' ');
        size_t space = line.find(' ', at);
        size_t end = line.find(' ', space + 1);
        int code = std::stoi(line.substr(at, space - at));
        EXPECT_EQ(list.count(code), 0u) << prog.name << " lists code " << code << " twice";
        list[code] = line.substr(space + 1, end - space - 1);
    }
    return list;
}

TEST(CommandTable, PryssorNetListsEveryCommandOfEachServer) {
    for (const program *prog : both) {
        std::map<int, std::string> list = listed(*prog);
        for (int code = 0; code < command_codes; code++) {
            if (answers(*prog, code)) {
                EXPECT_EQ(list[code], described_name(code)) << prog->name << ", code " << code;
            } else {
                EXPECT_EQ(list.count(code), 0u) << prog->name << " lists code " << code;
            }
        }
        EXPECT_LE(list.size(), (size_t)command_codes) << prog->name;
    }
}

// The committed reference and the man page's section are what command-doc
// prints from the description.
std::string command_doc(std::vector<std::string> args) {
    Options o;
    o.args = std::move(args);
    o.link = false;
    Process p(COMMAND_DOC_PATH, o);
    Exit e = p.wait();
    EXPECT_EQ(e.code, 0) << e.err;
    return e.out;
}

// Whether the committed text is the made one; if not, the first line where
// they part.
testing::AssertionResult is_made(const std::string &committed, const std::string &made) {
    if (committed == made) return testing::AssertionSuccess();
    size_t at = 0, line = 1;
    for (; at < committed.size() && at < made.size() && committed[at] == made[at]; at++) line += committed[at] == '\n';
    size_t start = made.rfind('\n', at == 0 ? 0 : at - 1);
    start = start == std::string::npos || at == 0 ? 0 : start + 1;
    std::string made_line = start < made.size() ? made.substr(start, made.find('\n', start) - start) : "(the end)";
    return testing::AssertionFailure() << "they part at line " << line << ", which is made as: " << made_line;
}

TEST(CommandTable, DocIsTheTable) {
    EXPECT_TRUE(is_made(read_file(std::string(SOURCE_DIR) + "/docs/commands.md"), command_doc({})))
        << "docs/commands.md is not what the description makes: build/command-doc > docs/commands.md";
    std::string man = read_file(std::string(SOURCE_DIR) + "/man/pryssor-net.1");
    EXPECT_NE(man.find(command_doc({"--man"})), std::string::npos)
        << "man/pryssor-net.1's VALUES section is not what build/command-doc --man prints; put that in its place";
}

}  // namespace
