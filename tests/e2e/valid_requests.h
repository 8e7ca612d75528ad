// One valid request for every command of each server, byte for byte as the
// network sends it.  Stream 0 is expected to be a file open for update, named
// "kept"; the requests that take a stream name it.  Shared by the fault tests
// (the link cut inside each request) and the fuzz seeds (fuzz/make_corpus.cpp).
#pragma once
#include "netside.h"

#include <cstdint>
#include <string>
#include <vector>

namespace valid {

struct request {
    int code;
    const char *name;
    std::string bytes;
};

inline std::string i32(int64_t v) { return netside::enc_int32(v); }
inline std::string rec(const std::string &s) { return netside::enc_record(s); }

// Code 1, opening stream 0: "kept" for update, created empty.
inline std::string open_kept() { return i32(1) + rec("kept") + i32(0) + i32(2) + i32(1) + i32(0); }

// An interrupt's register block, 10 fields of 4 bytes, AX first.
inline std::string registers(uint16_t ax) {
    std::string block(40, '\0');
    block[0] = (char)ax;
    block[1] = (char)(ax >> 8);
    return block;
}

// The commands both servers have.
inline std::vector<request> common_requests() {
    return {
        {1, "open_file", i32(1) + rec("other.txt") + i32(1) + i32(1) + i32(1) + i32(0)},
        {3, "open_stream_in", i32(3) + i32(0)},
        {4, "open_stream_out", i32(4) + i32(1)},
        {5, "stream_access", i32(5) + i32(0)},
        {6, "stream_status", i32(6) + i32(0)},
        {8, "stream_length", i32(8) + i32(0)},
        {11, "close_stream", i32(11) + i32(0) + i32(0)},
        {12, "read_block", i32(12) + i32(0) + i32(300)},
        {13, "write_block", i32(13) + i32(0) + rec("abc")},
        {13, "write_block_of_1", i32(13) + i32(0) + rec("x")},  // its slice carries 2 bytes
        {14, "stream_seek", i32(14) + i32(0) + i32(70000)},
        {24, "terminate", i32(24)},
        {25, "set_result", i32(25) + i32(7)},
        {26, "run_command", i32(26) + rec("true")},
        {28, "read_time", i32(28)},
        {29, "read_key", i32(29)},
        {32, "call_interrupt", i32(32) + i32(0x21) + rec(registers(0x3000))},
        {61, "kolm_stat", i32(61) + rec("kept")},
    };
}

inline std::vector<request> mirrel_requests() { return common_requests(); }

inline std::vector<request> hoxter_requests() {
    std::vector<request> r = common_requests();
    std::vector<request> own = {
        {0, "terminate_and_go_on", i32(0)},
        {2, "open_temp", i32(2) + i32(0) + i32(0)},
        {7, "stream_file", i32(7) + i32(0)},
        {23, "stream_connect", i32(23) + i32(0)},
        {27, "rename_file", i32(27) + rec("renamed") + rec("kept")},
        {30, "receive_block", i32(30) + i32(0x00400000) + i32(32)},
        {31, "send_block", i32(31) + i32(0x20000000) + rec("poke$")},
        {33, "read_regs", i32(33)},
        {34, "run_time_data", i32(34) + i32(1)},
        {35, "read_environment", i32(35) + rec("HOME")},
        {36, "port_read", i32(36) + i32(0x160)},
        {37, "port_write", i32(37) + i32(0x300) + i32(1)},
        {38, "read_key_wait", i32(38)},
        {39, "read_core_dump", i32(39) + i32(16000) + i32(512)},
        {40, "server_version", i32(40)},
    };
    r.insert(r.end(), own.begin(), own.end());
    return r;
}

// The valid requests of the one server or the other (a servers::program of
// tests/e2e/both_servers.h, which the fuzz corpus maker does without).
template <class Program> std::vector<request> requests_of(const Program &prog) {
    return prog.hoxter ? hoxter_requests() : mirrel_requests();
}

}  // namespace valid
