// The DOS name layer's cost: opening a file by a name that differs from its
// entry in case, in a directory of 10 000 entries, where the exact lookup
// fails and the directory is read once.  Beside it, the same open by the
// entry's exact name, which never reads the directory.  Counted, not timed:
// system calls per open (its close included) and instructions per open.
#include "bench.h"

#include <cstdio>
#include <sys/stat.h>

namespace bench {

namespace {

const int many_entries = 10000;
const char *const many_dir = "many";
const size_t opens_counted = 256;  // and twice as many, under callgrind
// The bounds: the exact open's 14 calls, then one look at the whole name
// and one at the component, the directory opened, read in 32 KiB (some 11
// reads for 10 000 entries) and closed; and 40 instructions an entry read.
const double calls_bound = 40, instructions_bound = 40.0 * many_entries;

void make_many() {
    std::string d = dir->file(many_dir);
    mkdir(d.c_str(), 0755);
    char name[32];
    for (int i = 0; i < many_entries - 1; i++) {
        snprintf(name, sizeof name, "/entry%05d.dat", i);
        write_file(d + name, "");
    }
    write_file(d + "/Target.Txt", "found");
}

// open_file of `name` for input, then close_stream of the stream it gave.
exchange open_close(const std::string &name) {
    std::string open = enc_int32(1) + enc_record(name) + enc_int32(0) + enc_int32(0) + enc_int32(0) + enc_int32(0);
    std::string close = enc_int32(11) + enc_int32(0) + enc_int32(0);
    std::string opened = enc_int32(0) + enc_int32(0), closed = enc_int32(0);
    return [open, close, opened, closed](int fd, size_t, char *reply) {
        send_all(fd, open);
        recv_all(fd, reply, 16);
        expect_bytes(reply, opened, "the open's stream 0 and result 0");
        send_all(fd, close);
        recv_all(fd, reply, 8);
        expect_bytes(reply, closed, "the close's result 0");
    };
}

figure open_instructions(const program &g, const exchange &one) {
    static char reply[64];
    double total[2];
    for (size_t i = 0; i < 2; i++) {
        auto p = start_as(how::instructions, g.path, {});
        try {
            plain_link(p->link.fd());
            for (size_t k = 0; k < opens_counted * (i + 1); k++) one(p->link.fd(), k, reply);
            end_server(*p);
        } catch (const Failure &f) {
            return failed(*p, f);
        }
        total[i] = instructions_at_end(*p);
    }
    return {(total[1] - total[0]) / double(opens_counted), ""};
}

}  // namespace

void names_scenario(const program &g) {
    if (!file_exists(dir->file(many_dir) + "/Target.Txt")) make_many();
    row &calls = add_row(&g, "case-blind open calls", "/open", row::below, calls_bound, true);
    row &instructions = add_row(&g, "case-blind open instructions", "/open", row::below, instructions_bound, true);
    calls.note = instructions.note = "(MANY\\TARGET.TXT among 10000 entries; limit: many/Target.Txt)";
    // The limit's column holds the exact name's figure: what the layer adds is the difference.
    exchange blind = open_close("MANY\\TARGET.TXT"), exact = open_close("many/Target.Txt");
    for (auto [r, one] : {std::pair{&calls.server, &blind}, std::pair{&calls.limit, &exact}}) {
        auto p = start_counted(g.path, {});
        try {
            *r = {calls_per_command(*p, *one).all, ""};
            end_server(*p);
        } catch (const Failure &f) {
            *r = failed(*p, f);
        }
    }
    instructions.server = open_instructions(g, blind);
    instructions.limit = open_instructions(g, exact);
}

}  // namespace bench
