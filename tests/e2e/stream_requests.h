// The stream commands as a network program sends them, each returning the
// items of its reply; shared by the stream tests.
#pragma once
#include "netside.h"

#include <dirent.h>
#include <string>
#include <vector>

namespace streams {

// A reply of an out-value and a result code.
struct Reply {
    int32_t value, result;
    bool operator==(const Reply &) const = default;
};
// A reply of a record and a result code.
struct Data {
    std::string data;
    int32_t result;
    bool operator==(const Data &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const Reply &r) {
    return os << "{" << r.value << ", " << r.result << "}";
}
inline std::ostream &operator<<(std::ostream &os, const Data &d) {
    return os << "{\"" << netside::printable(d.data) << "\", " << d.result << "}";
}

enum : int { input = 0, output = 1, update = 2 };
enum : int { old_file = 0, new_file = 1 };
enum : int { binary = 0, text = 1 };

inline Reply reply(netside::Link &l) {
    int32_t value = l.recv_int32("out-value");
    return {value, l.recv_int32("result")};
}
inline Data data_reply(netside::Link &l) {
    std::string data = l.recv_record("data").data;
    return {data, l.recv_int32("result")};
}

// Sends a request and reads a reply of an out-value and a result, of a
// record and a result, or of a result alone.
template <class... Args>
Reply ask(netside::Link &l, int code, const Args &...args) {
    l.send_command(code, args...);
    return reply(l);
}
template <class... Args>
Data ask_data(netside::Link &l, int code, const Args &...args) {
    l.send_command(code, args...);
    return data_reply(l);
}
template <class... Args>
int32_t ask_result(netside::Link &l, int code, const Args &...args) {
    l.send_command(code, args...);
    return l.recv_int32("result");
}

inline Reply open_file(netside::Link &l, const std::string &name, int access, int mode, int exist) {
    return ask(l, 1, name, access, mode, exist, 512);
}
inline Reply open_temp(netside::Link &l, int access = binary) { return ask(l, 2, access, 512); }
// Code 3: 0 standard input, 1 the command line.  Code 4: 0 standard output,
// 1 standard error.
inline Reply open_input(netside::Link &l, int std_stream_no) { return ask(l, 3, std_stream_no); }
inline Reply open_output(netside::Link &l, int std_stream_no) { return ask(l, 4, std_stream_no); }
inline int32_t close_stream(netside::Link &l, int id, int close_mode = 0) {
    return ask_result(l, 11, id, close_mode);
}
inline Reply stream_access(netside::Link &l, int id) { return ask(l, 5, id); }
inline int32_t stream_status(netside::Link &l, int id) { return ask_result(l, 6, id); }
inline Data stream_file(netside::Link &l, int id) { return ask_data(l, 7, id); }
inline Reply stream_length(netside::Link &l, int id) { return ask(l, 8, id); }
inline Data read_block(netside::Link &l, int id, int length) { return ask_data(l, 12, id, length); }
inline Reply write_block(netside::Link &l, int id, const std::string &data) {
    return ask(l, 13, id, data);
}
inline int32_t stream_seek(netside::Link &l, int id, int64_t offset) {
    return ask_result(l, 14, id, offset);
}
inline Reply stream_connect(netside::Link &l, int id) { return ask(l, 23, id); }

// Ends serving with code 24 and gives the server's exit.
inline netside::Exit finish(netside::Process &p) {
    if (ask_result(p.link, 24) != 0) throw netside::Failure("code 24 did not answer 0");
    return p.wait();
}

// The temporary files ("hxs" names) in a directory.
inline std::vector<std::string> temp_files(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name).rfind("hxs", 0) == 0) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// A server with its current directory in a fresh directory of the test.
inline netside::Options in_dir(const netside::TempDir &dir, std::vector<std::string> args = {}) {
    netside::Options o;
    o.cwd = dir.path();
    o.args = std::move(args);
    return o;
}

}  // namespace streams
