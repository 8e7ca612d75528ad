// A long run of a seeded random network program: mixed valid commands on
// files, temporary files and the command line, each reply checked against a
// model of what the server must answer and every file on disk against what
// it must hold.  The server's resident size must not grow with the run.
//
// The requests go out in batches and the replies are compared byte for byte
// with the model's, so the run costs little more than the server's own work.
// PRYSSOR_SOAK_COMMANDS sets the length (default 200000).
#include "stream_requests.h"
#include "valid_requests.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>

using namespace netside;
using namespace streams;
using valid::i32;
using valid::rec;

namespace {

const char *const command_line[] = {"soak", "of", "the", "command", "line"};
const std::string tcom_text = "soak of the command line ";
const int stdcmd_id = 21;
const int file_names = 6;
const size_t file_cap = 48 * 1024;  // files stay small, so the model stays cheap

struct server_kind {
    const char *name;
    const char *path;
    int block;
    bool hoxter;  // temporary files, stream names and code 0
};

struct stream {
    bool open = false;
    bool temporary = false;
    int file = -1;  // index of the named file
    int mode = 0;   // 0 input, 1 output, 2 update
    int access = 0;
    size_t position = 0;
    int status = 0;
    std::string name;
    std::string temp_content;
};

struct named_file {
    bool exists = false;
    int held_by = -1;  // the stream that has it open; one at a time
    std::string content;
};

// The model, and the program it draws: each step appends one request and
// the reply the model expects.
struct model {
    const server_kind &kind;
    std::mt19937 random;
    stream streams[20];
    named_file files[file_names];
    size_t tcom_position = 0;
    std::string requests, replies;
    std::vector<size_t> reply_ends;  // where each command's reply ends in `replies`
    std::vector<std::string> described;

    model(const server_kind &k, unsigned seed) : kind(k), random(seed) {}

    unsigned pick(unsigned n) { return random() % n; }
    std::string file_name(int f) const { return std::string("f").append(std::to_string(f)); }
    std::string bytes(size_t n) {
        std::string s(n, '\0');
        unsigned char c = (unsigned char)random();
        for (size_t i = 0; i < n; i++) s[i] = (char)(c += 37);
        return s;
    }
    std::string &content(stream &s) { return s.temporary ? s.temp_content : files[s.file].content; }

    int lowest_free() const {
        for (int i = 0; i < 20; i++)
            if (!streams[i].open) return i;
        return -1;
    }
    std::string temp_name() const {
        for (char c = 'A';; c++) {
            std::string name = std::string("hxsAA.AA") + c;
            bool used = false;
            for (const stream &s : streams) used |= s.open && s.temporary && s.name == name;
            if (!used) return name;
        }
    }
    // An open stream, or now and then an identifier that names none.
    int some_stream() {
        std::vector<int> open;
        for (int i = 0; i < 20; i++)
            if (streams[i].open) open.push_back(i);
        if (open.empty() || pick(40) == 0) {
            const int others[] = {-1, 20, 22, 0, 7, 19};
            return others[pick(6)];
        }
        return open[pick(open.size())];
    }
    bool usable(int id) const { return id >= 0 && id < 20 && streams[id].open; }

    void expect(const std::string &request, const std::string &reply, std::string what) {
        requests += request;
        replies += reply;
        reply_ends.push_back(replies.size());
        described.push_back(std::move(what));
    }
    static std::string record_of(const std::string &data) {
        return data.empty() ? enc_empty_record() : rec(data);
    }

    void open_file() {
        int id = lowest_free();
        int f = (int)pick(file_names);
        if (id < 0 || files[f].held_by >= 0) return;
        named_file &nf = files[f];
        int mode = (int)pick(3), exist = (int)pick(2), access = (int)pick(2);
        bool refused = (mode == 0 || exist == 0) && !nf.exists;  // an old file is needed
        expect(i32(1) + rec(file_name(f)) + i32(access) + i32(mode) + i32(exist) + i32(512),
               i32(id) + i32(refused ? 99 : 0), "open " + file_name(f));
        if (refused) return;
        if (mode != 0 && exist == 1) nf.content.clear();
        nf.exists = true;
        nf.held_by = id;
        streams[id] = stream{true, false, f, mode, access, 0, 0, file_name(f), ""};
    }
    void open_temp() {
        int id = lowest_free();
        if (id < 0) return;
        int access = (int)pick(2);
        std::string name = temp_name();
        expect(i32(2) + i32(access) + i32(512), i32(id) + i32(0), "open_temp");
        streams[id] = stream{true, true, -1, 2, access, 0, 0, name, ""};
    }
    void write_block() {
        int id = some_stream();
        std::string data = bytes(pick(kind.block + 1));
        std::string request = i32(13) + i32(id) + record_of(data);
        if (!usable(id) || streams[id].mode == 0) return expect(request, i32(0) + i32(8), "write refused");
        stream &s = streams[id];
        std::string &c = content(s);
        if (s.position + data.size() > file_cap) return stream_seek(id, 0);
        // A write past the end leaves zeros before it; writing nothing changes nothing.
        if (!data.empty()) {
            if (c.size() < s.position) c.resize(s.position, '\0');
            c.replace(s.position, std::min(data.size(), c.size() - s.position), data);
        }
        s.position += data.size();
        expect(request, i32(data.size()) + i32(0), "write " + std::to_string(data.size()));
    }
    // Text mode reads CR LF as LF and ends the data at a Ctrl-Z, which stays
    // unread; `*consumed` is how far the position moves.
    static std::string text_read(const std::string &c, size_t from, size_t length, size_t *consumed) {
        std::string got;
        size_t at = from;
        while (got.size() < length && at < c.size() && c[at] != '\x1A') {
            char ch = c[at++];
            if (ch == '\r' && at < c.size() && c[at] == '\n') ch = c[at++];
            got += ch;
        }
        *consumed = at - from;
        return got;
    }
    void read_block(int id, size_t length) {
        std::string request = i32(12) + i32(id) + i32(length);
        if (id == stdcmd_id) {
            std::string got = tcom_text.substr(std::min(tcom_position, tcom_text.size()), length);
            if (got.size() == 1) return;  // its slice's second byte is not the model's to know
            tcom_position += got.size();
            return expect(request, record_of(got) + i32(got.size() < length ? 1 : 0), "read stdcmd");
        }
        if (!usable(id) || streams[id].mode == 1) return expect(request, enc_empty_record() + i32(8), "read refused");
        stream &s = streams[id];
        const std::string &c = content(s);
        size_t consumed = 0;
        std::string got = s.access == 1 ? text_read(c, s.position, length, &consumed)
                                        : s.position < c.size() ? c.substr(s.position, length) : "";
        if (s.access != 1) consumed = got.size();
        if (got.size() == 1) return;
        s.position += consumed;
        int result = got.size() < length ? 1 : 0;
        if (result == 1) s.status = 1;
        expect(request, record_of(got) + i32(result), "read " + std::to_string(length));
    }
    void stream_seek(int id, int64_t offset) {
        std::string request = i32(14) + i32(id) + i32(offset);
        if (!usable(id)) return expect(request, i32(8), "seek refused");
        if (offset < 0) return expect(request, i32(105), "seek negative");
        streams[id].position = (size_t)offset;
        expect(request, i32(0), "seek " + std::to_string(offset));
    }
    void query() {
        int id = pick(8) == 0 ? stdcmd_id : some_stream();
        bool ok = usable(id), cmd = id == stdcmd_id;
        switch (pick(kind.hoxter ? 4 : 3)) {
        case 0: {
            int64_t length = ok ? (int64_t)content(streams[id]).size() : cmd ? (int64_t)tcom_text.size() : -1;
            return expect(i32(8) + i32(id), i32(length) + i32(ok || cmd ? 0 : 8),
                          "length of " + std::to_string(id) + ": " + std::to_string(length));
        }
        case 1: {
            int status = ok ? streams[id].status : cmd ? (tcom_position >= tcom_text.size() ? 1 : 0) : 8;
            return expect(i32(6) + i32(id), i32(status), "status");
        }
        case 2: {
            int access = ok ? streams[id].access : cmd ? 1 : -1;
            return expect(i32(5) + i32(id), i32(access) + i32(ok || cmd ? 0 : 8), "access");
        }
        default: {
            std::string name = ok ? streams[id].name : cmd ? "stdcmd" : "";
            return expect(i32(7) + i32(id), record_of(name) + i32(ok || cmd ? 0 : 8), "stream_file");
        }
        }
    }
    void close_stream() {
        int id = pick(10) == 0 ? stdcmd_id : some_stream();
        int mode = pick(12) == 0 ? 2 : (int)pick(2);
        std::string request = i32(11) + i32(id) + i32(mode);
        if (id == stdcmd_id) {
            tcom_position = 0;
            return expect(request, i32(0), "close stdcmd");
        }
        if (!usable(id)) return expect(request, i32(8), "close refused");
        if (mode == 2) return expect(request, i32(9), "close mode 2");
        stream &s = streams[id];
        if (!s.temporary) {
            files[s.file].held_by = -1;
            if (mode == 1) files[s.file] = named_file{};
        }
        s.open = false;
        expect(request, i32(0), "close");
    }

    void step() {
        unsigned r = pick(100);
        if (r < 10) open_file();
        else if (r < 16 && kind.hoxter) open_temp();
        else if (r < 40) write_block();
        else if (r < 62) read_block(pick(10) == 0 ? stdcmd_id : some_stream(), pick(kind.block + 1));
        else if (r < 72) {
            int id = some_stream();
            size_t size = usable(id) ? content(streams[id]).size() : 0;
            stream_seek(id, pick(30) == 0 ? -1 : (int64_t)pick((unsigned)size + 100));
        } else if (r < 88) query();
        else if (r < 98) close_stream();
        else if (kind.hoxter) expect(i32(0), i32(0), "code 0");
    }
};

long resident_kib(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// Every named file not held open is on disk exactly as the model has it, and
// the temporary files on disk are those the model holds open.
void check_disk(const model &m, const TempDir &dir, long done) {
    for (int f = 0; f < file_names; f++) {
        const named_file &nf = m.files[f];
        if (nf.held_by >= 0) continue;
        std::string path = dir.file(m.file_name(f));
        ASSERT_EQ(file_exists(path), nf.exists) << path << " after " << done << " commands";
        if (nf.exists) {
            ASSERT_TRUE(read_file(path) == nf.content) << path << " after " << done << " commands";
        }
    }
    std::vector<std::string> open_temps;
    for (const stream &s : m.streams)
        if (s.open && s.temporary) open_temps.push_back(s.name);
    std::vector<std::string> on_disk = temp_files(dir.path());
    std::sort(open_temps.begin(), open_temps.end());
    std::sort(on_disk.begin(), on_disk.end());
    ASSERT_EQ(on_disk, open_temps) << "after " << done << " commands";
}

void soak(const server_kind &kind, unsigned seed) {
    long total = 200000;
    if (const char *n = getenv("PRYSSOR_SOAK_COMMANDS")) total = std::atol(n);
    TempDir dir;
    Options o = in_dir(dir, {std::begin(command_line), std::end(command_line)});
    Process p(kind.path, o);
    model m(kind, seed);
    long done = 0, rss_early = -1;
    while (done < total) {
        m.requests.clear();
        m.replies.clear();
        m.reply_ends.clear();
        m.described.clear();
        while ((long)m.described.size() < std::min<long>(200, total - done)) m.step();
        p.link.send(m.requests);
        std::string got = p.link.recv(m.replies.size(), "the replies of a batch");
        if (got != m.replies) {
            size_t at = 0;
            while (got[at] == m.replies[at]) at++;
            size_t k = 0;
            while (m.reply_ends[k] <= at) k++;
            FAIL() << kind.name << ": command " << done + (long)k << " (" << m.described[k]
                   << ") answered " << hex(got.substr(at, 24)) << " where " << hex(m.replies.substr(at, 24))
                   << " was due";
        }
        done += (long)m.described.size();
        if (rss_early < 0 && done >= 1000) rss_early = resident_kib(p.pid());
        if (done % 10000 < 200) check_disk(m, dir, done);
        if (testing::Test::HasFatalFailure()) return;
    }
    long rss_end = resident_kib(p.pid());
    Exit e = finish(p);
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.err, "");
    for (stream &s : m.streams)
        if (!s.temporary && s.open) m.files[s.file].held_by = -1;
    for (stream &s : m.streams) s.open = false;
    check_disk(m, dir, done);
    std::cout << kind.name << ": " << done << " commands; resident " << rss_early << " KiB after 1000, "
              << rss_end << " KiB at the end\n";
    EXPECT_GT(rss_early, 0);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer holds freed memory back on purpose, so the resident size
    // says nothing here; its leak check at the server's exit (the exit status
    // above) stands in for the bound.
#else
    EXPECT_LE(rss_end - rss_early, 256) << "KiB of growth";
#endif
}

const server_kind hoxter{"hoxter", HOXTER_PATH, 512, true};
const server_kind mirrel{"mirrel", MIRREL_PATH, 1024, false};

TEST(Soak, HoxterFilesTemporaryFilesAndTheCommandLine) { soak(hoxter, 1988); }
TEST(Soak, MirrelFilesAndTheCommandLine) { soak(mirrel, 1994); }

}  // namespace
