// Writes the seed corpus of the fuzz targets: for every command of each
// server, a short network program of valid requests that reaches it, most
// ending with the termination command.
//   make_corpus DIR     writes DIR/hoxter/ and DIR/mirrel/
#include "netside.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

using netside::enc_empty_record;
using netside::enc_int32;
using netside::enc_record;

namespace {

struct seed {
    const char *name;
    std::string requests;
};

std::string i32(int64_t v) { return enc_int32(v); }
std::string rec(const std::string &s) { return enc_record(s); }

const std::string end_serving = i32(24);
// Stream 0: a file opened for update, holding a few bytes.
const std::string with_file = i32(1) + rec("data") + i32(0) + i32(2) + i32(1) + i32(512) +
                              i32(13) + i32(0) + rec("hello, network");

std::string registers(uint16_t ax) {
    std::string block(40, '\0');
    block[0] = (char)ax;
    block[1] = (char)(ax >> 8);
    return block;
}

// The commands both servers have, in the requests both accept.
std::vector<seed> common_seeds(int block) {
    std::string long_block(block, 'b');
    return {
        {"01_open_file", i32(1) + rec("new.txt") + i32(1) + i32(1) + i32(1) + i32(0) + end_serving},
        {"03_open_stream_in", i32(3) + i32(0) + i32(3) + i32(1) + end_serving},
        {"04_open_stream_out", i32(4) + i32(0) + i32(4) + i32(1) + i32(13) + i32(0) + rec("out\n") +
                                   end_serving},
        {"05_stream_access", with_file + i32(5) + i32(0) + i32(5) + i32(21) + end_serving},
        {"06_stream_status", with_file + i32(12) + i32(0) + i32(100) + i32(6) + i32(0) + end_serving},
        {"08_stream_length", with_file + i32(8) + i32(0) + i32(8) + i32(21) + end_serving},
        {"11_close_stream", with_file + i32(11) + i32(0) + i32(1) + i32(11) + i32(21) + i32(0) +
                                end_serving},
        {"12_read_block", with_file + i32(14) + i32(0) + i32(0) + i32(12) + i32(0) + i32(block) +
                              i32(12) + i32(21) + i32(4) + end_serving},
        {"13_write_block", with_file + i32(13) + i32(0) + rec(long_block) + i32(13) + i32(0) +
                               rec("x") + i32(13) + i32(0) + enc_empty_record() + end_serving},
        {"14_stream_seek", with_file + i32(14) + i32(0) + i32(70000) + i32(14) + i32(0) + i32(-1) +
                               end_serving},
        {"24_terminate", end_serving},
        {"25_set_result", i32(25) + i32(7) + end_serving},
        {"26_run_command", i32(26) + rec("echo hello") + end_serving},
        {"28_read_time", i32(28) + end_serving},
        {"29_read_key", i32(29) + end_serving},
        {"32_call_interrupt", i32(32) + i32(0x21) + rec(registers(0x3000)) + i32(32) + i32(0x1A) +
                                  rec(registers(0)) + end_serving},
        {"61_kolm_stat", with_file + i32(11) + i32(0) + i32(0) + i32(61) + rec("data") + i32(61) +
                             rec("*.*") + end_serving},
        {"no_end", with_file + i32(12) + i32(0) + i32(5)},
    };
}

std::vector<seed> hoxter_seeds() {
    std::vector<seed> seeds = common_seeds(512);
    std::vector<seed> own = {
        {"00_terminate", i32(0) + end_serving},
        {"02_open_temp", i32(2) + i32(0) + i32(0) + i32(2) + i32(1) + i32(0) + i32(13) + i32(0) +
                             rec("scratch") + end_serving},
        {"07_stream_file", with_file + i32(7) + i32(0) + i32(7) + i32(21) + end_serving},
        {"23_stream_connect", with_file + i32(23) + i32(0) + i32(23) + i32(21) + end_serving},
        {"27_rename_file", with_file + i32(11) + i32(0) + i32(0) + i32(27) + rec("renamed") +
                               rec("data") + end_serving},
        {"30_receive_block", i32(30) + i32(0x00400000) + i32(32) + end_serving},
        {"31_send_block", i32(31) + i32(0x20000000) + rec("poke$") + i32(30) + i32(0x20000000) +
                              i32(5) + end_serving},
        {"33_read_regs", i32(33) + end_serving},
        {"34_run_time_data", i32(34) + i32(0) + i32(34) + i32(1) + end_serving},
        {"35_read_environment", i32(35) + rec("HOME") + end_serving},
        {"36_port_read", i32(36) + i32(0x160) + end_serving},
        {"37_port_write", i32(37) + i32(0x300) + i32(1) + end_serving},
        {"38_read_key_wait", i32(38) + end_serving},
        {"39_read_core_dump", i32(39) + i32(16000) + i32(512) + end_serving},
        {"40_server_version", i32(40) + end_serving},
    };
    seeds.insert(seeds.end(), own.begin(), own.end());
    return seeds;
}

bool write_seeds(const std::string &dir, const std::vector<seed> &seeds) {
    mkdir(dir.c_str(), 0755);
    for (const seed &s : seeds) {
        std::string path = dir + "/" + s.name;
        FILE *f = fopen(path.c_str(), "wb");
        if (f == nullptr || fwrite(s.requests.data(), 1, s.requests.size(), f) != s.requests.size() ||
            fclose(f) != 0) {
            perror(path.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_corpus DIR\n");
        return 2;
    }
    std::string root = argv[1];
    mkdir(root.c_str(), 0755);
    bool ok = write_seeds(root + "/hoxter", hoxter_seeds()) && write_seeds(root + "/mirrel", common_seeds(1024));
    return ok ? 0 : 1;
}
