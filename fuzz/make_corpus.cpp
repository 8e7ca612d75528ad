// Writes the seed corpus of the fuzz targets: for every command of each
// server, a short network program of valid requests that reaches it (a file
// opened and written first, the termination command last), and one program
// that breaks off in the middle of a command.
//   make_corpus DIR     writes DIR/hoxter/ and DIR/mirrel/
#include "valid_requests.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

using valid::i32;
using valid::rec;

namespace {

// Stream 0 holding a few bytes, read position at its start.
const std::string prologue = valid::open_kept() + i32(13) + i32(0) + rec("hello, network") +
                             i32(14) + i32(0) + i32(0);

bool write_seed(const std::string &path, const std::string &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    bool ok = f != nullptr && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f != nullptr && fclose(f) != 0) ok = false;
    if (!ok) perror(path.c_str());
    return ok;
}

bool write_seeds(const std::string &dir, const std::vector<valid::request> &requests, int block) {
    mkdir(dir.c_str(), 0755);
    char name[64];
    for (const valid::request &r : requests) {
        snprintf(name, sizeof name, "/%02d_%s", r.code, r.name);
        if (!write_seed(dir + name, prologue + r.bytes + i32(24))) return false;
    }
    std::string long_block = i32(13) + i32(0) + rec(std::string(block, 'b'));
    return write_seed(dir + "/long_block", prologue + long_block + i32(24)) &&
           write_seed(dir + "/cut_short", prologue + i32(12) + i32(0));
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_corpus DIR\n");
        return 2;
    }
    std::string root = argv[1];
    mkdir(root.c_str(), 0755);
    bool ok = write_seeds(root + "/hoxter", valid::hoxter_requests(), 512) &&
              write_seeds(root + "/mirrel", valid::mirrel_requests(), 1024);
    return ok ? 0 : 1;
}
