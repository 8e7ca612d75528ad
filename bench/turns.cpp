// The measured runs: the exchanges of read, write and ping, done in short
// turns on the server and the limit, shared among pairs of children.
#include "bench.h"

#include <algorithm>
#include <cstring>

namespace bench {

namespace {

// Short turns: a turn the machine disturbs (another program on the child's
// processor for a few ms) is one of many, which the median leaves out.  With
// the blocks of read, a turn holds a whole number of a server's 32 KiB file
// reads, so that every turn does the same work.
const int turns = 2048;
// The turns are shared among 8 pairs of children, started afresh: one child
// may cost a third more than another of the same program for as long as it
// lives (seen: the limit at 5.4 us a ping against the server's 8.6 for a whole
// run, and the same binaries even in the next), and the median of many
// children's turns leaves such a pair out too.
const int children = 8;

// `count` exchanges on each side, in `turns` short turns, the order changing
// every turn.  A failure of the server is thrown as server_stopped.
void in_turns(side &server, side &limit, size_t count, int turns) {
    static char reply[4096];
    plain_link(server.p->link.fd());
    plain_link(limit.p->link.fd());
    double cpu_before[2] = {cpu_when_asleep(server.p->pid()), cpu_when_asleep(limit.p->pid())};
    for (int turn = 0; turn < turns; turn++) {
        size_t k0 = count * turn / turns, k1 = count * (turn + 1) / turns;
        side *order[2] = {&server, &limit};
        if (turn % 2) std::swap(order[0], order[1]);
        for (side *s : order) {
            int fd = s->p->link.fd();
            auto t0 = Clock::now();
            try {
                for (size_t k = k0; k < k1; k++) s->one(fd, k, reply);
            } catch (const Failure &f) {
                if (s == &server) throw server_stopped{f};
                throw;
            }
            s->seconds.push_back(seconds_since(t0) / double(k1 - k0));
            double &before = cpu_before[s == &limit], now = cpu_when_asleep(s->p->pid());
            s->cpu.push_back((now - before) / double(k1 - k0));
            before = now;
        }
    }
}

// The instructions of 2048 exchanges, from children under callgrind: one
// does 2048 exchanges and another 4096, each from its start to its end, and
// the difference is 2048 exchanges' worth, the start and the end left out.
// 2048 is a whole number of a server's 32 KiB file reads, as a turn is.
const size_t instruction_count = 2048;

figure instructions_per_command(const party &on, void (*end)(Process &)) {
    static char reply[4096];
    double total[2];
    for (size_t i = 0; i < 2; i++) {
        auto p = on.start(how::instructions);
        try {
            exchange one = on.ready(*p);
            plain_link(p->link.fd());
            for (size_t k = 0; k < instruction_count * (i + 1); k++) one(p->link.fd(), k, reply);
            end(*p);
        } catch (const Failure &f) {
            return failed(*p, f);
        }
        total[i] = instructions_at_end(*p);
    }
    return {(total[1] - total[0]) / double(instruction_count), ""};
}

}  // namespace

// read_block, write_block and the ping, each reply checked against what was
// asked: the bytes of the file, the count written, the ping's own answer.
exchange read_exchange(const program &g, int32_t id) {
    std::string request = enc_int32(12) + enc_int32(id) + enc_int32(g.block);
    std::string head = enc_tag(tag_record) + enc_word((int16_t)g.block), tail = enc_int32(0);
    size_t reply_bytes = head.size() + g.block + tail.size();
    return [=](int fd, size_t k, char *reply) {
        send_all(fd, request);
        recv_all(fd, reply, reply_bytes);
        expect_bytes(reply, head, "record head");
        expect_bytes(reply + head.size(), std::string_view(data).substr(k * g.block % data.size(), g.block), "block data");
        expect_bytes(reply + head.size() + g.block, tail, "result");
    };
}

std::string write_head(const program &g, int32_t id) {
    return enc_int32(13) + enc_int32(id) + enc_tag(tag_record) + enc_word((int16_t)g.block);
}

exchange write_exchange(const program &g, int32_t id) {
    std::string head = write_head(g, id), want = enc_int32(g.block) + enc_int32(0);
    return [=](int fd, size_t k, char *reply) {
        iovec parts[2] = {{(void *)head.data(), head.size()},
                          {(void *)(data.data() + k * g.block % data.size()), (size_t)g.block}};
        send_all(fd, parts, 2);
        recv_all(fd, reply, want.size());
        expect_bytes(reply, want, "reply to write_block");
    };
}

exchange ping_exchange(const program &g) {
    return [&g](int fd, size_t, char *reply) {
        send_all(fd, g.ping);
        recv_all(fd, reply, g.ping_reply.size());
        expect_bytes(reply, g.ping_reply, "reply to the ping");
    };
}

int32_t open_on_server(Process &p, const char *name, int mode, int exist) {
    p.link.send_command(1, name, 0, mode, exist, 0);  // binary
    int32_t id = p.link.recv_int32("stream id");
    int32_t result = p.link.recv_int32("result of open_file");
    if (result != 0) throw Failure("open_file of " + std::string(name) + " answered " + std::to_string(result));
    return id;
}

void close_on_server(Process &p, int32_t id) {
    p.link.send_command(11, id, 0);
    if (int32_t r = p.link.recv_int32("result of close_stream"); r != 0)
        throw Failure("close_stream answered " + std::to_string(r));
}

party server_party(const program &g, std::function<exchange(Process &)> ready) {
    return {[&g](how h) { return start_as(h, g.path, {}); }, std::move(ready)};
}

party limit_party(std::vector<std::string> args, exchange one) {
    return {[args](how h) { return start_as(h, LIMIT_PATH, args); },
            [one](Process &) { return one; }};
}

// A server whose exchanges go to `file`, opened first with the given modes;
// at the end of the turns it is closed, and `then` done.
party stream_party(const program &g, const char *file, int mode, int exist, exchange (*make)(const program &, int32_t),
                   std::function<void(Process &, size_t exchanges)> then) {
    auto id = std::make_shared<int32_t>(0);
    party p = server_party(g, [=, &g](Process &server) {
        *id = open_on_server(server, file, mode, exist);
        return make(g, *id);
    });
    p.done = [=](Process &server, Process &, size_t exchanges) {
        close_on_server(server, *id);
        then(server, exchanges);
    };
    return p;
}

// `count` exchanges on each side in turns, timed, shared among pairs of
// children, then the calls of 4096 on a traced server and limit of their
// own, then the instructions of 2048 under callgrind.  False if the server
// failed.
bool run_in_turns(turn_rows &rows, const party &on_server, const party &on_limit, size_t count, double per_command,
                  size_t record_bytes) {
    side server, limit;
    for (int pair = 0; pair < children; pair++) {
        server.p = on_server.start(how::timed);
        limit.p.reset();
        try {
            server.one = on_server.ready(*server.p);
            limit.p = on_limit.start(how::timed);
            limit.one = on_limit.ready(*limit.p);
            in_turns(server, limit, count / children, turns / children);
            on_server.done(*server.p, *limit.p, count / children);
        } catch (const server_stopped &s) {
            rows.failed(failed(*server.p, s.failure));
            return false;
        } catch (const Failure &f) {
            if (limit.p) throw;
            rows.failed(failed(*server.p, f));
            return false;
        }
        end_server(*server.p);
        end_limit(*limit.p);
    }
    rows.set(server, limit, per_command);
    auto counted = on_server.start(how::calls);
    struct calls server_calls;
    try {
        server_calls = calls_per_command(*counted, on_server.ready(*counted));
        end_server(*counted);
    } catch (const Failure &f) {
        rows.calls.server = rows.file_calls.server = failed(*counted, f);
        return false;
    }
    auto counted_limit = on_limit.start(how::calls);
    rows.set_calls(server_calls, calls_per_command(*counted_limit, on_limit.ready(*counted_limit)));
    end_limit(*counted_limit);
    rows.instructions.server = instructions_per_command(on_server, end_server);
    if (!rows.instructions.server.value) return false;
    rows.instructions.limit = instructions_per_command(on_limit, end_limit);
    rows.instructions.goal_value = instruction_bound(rows.instructions, server_calls.all, record_bytes);
    rows.instructions.note = instruction_note(record_bytes);
    return true;
}

}  // namespace bench
