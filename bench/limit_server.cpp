// The link's own limit: a minimal server for the benchmark.  It runs where a
// server runs (a child on the link socket, PRYSSOR_LINK=fd:N) and answers the
// benchmark's requests with the very reply bytes a server sends, but from
// memory and with large receives and sends (the socket's own calls, which
// cost less than read and write), so what it costs is the socket.
//
//   limit_server answer REQUEST_BYTES REPLY_FILE  every request: the bytes of
//                                                 REPLY_FILE
//   limit_server blocks REQUEST_BYTES BLOCK FILE  request k: a record of block k
//                                                 of FILE, then the INT32 0
//   limit_server store REQUEST_BYTES BLOCK FILE REPLY_FILE
//                                                 every request: its last BLOCK
//                                                 bytes appended to FILE, one
//                                                 write each, as a server hands
//                                                 a block to the host before its
//                                                 reply; then the bytes of
//                                                 REPLY_FILE
//   limit_server copy FILE                        the raw bytes of FILE, then
//                                                 nothing more
// It ends when the network closes the link.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

static const size_t chunk = 1 << 16;
static uint8_t incoming[chunk];
static uint8_t outgoing[chunk * 8];

[[noreturn]] static void fail(const char *what) {
    fprintf(stderr, "limit_server: %s: %s\n", what, strerror(errno));
    exit(1);
}

static int link_fd() {
    const char *setting = getenv("PRYSSOR_LINK");
    if (setting == nullptr || strncmp(setting, "fd:", 3) != 0) {
        errno = EINVAL;
        fail("PRYSSOR_LINK must be fd:N");
    }
    return atoi(setting + 3);
}

static void send_all(int fd, const uint8_t *p, size_t n) {
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) fail("write to the link");
        p += w;
        n -= (size_t)w;
    }
}

static uint8_t *load_file(const char *path, size_t *size) {
    int fd = open(path, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) fail(path);
    uint8_t *data = (uint8_t *)malloc((size_t)st.st_size + 1);
    size_t got = 0;
    while (got < (size_t)st.st_size) {
        ssize_t r = read(fd, data + got, (size_t)st.st_size - got);
        if (r <= 0) fail(path);
        got += (size_t)r;
    }
    close(fd);
    *size = got;
    return data;
}

static void put_word(uint8_t *p, uint32_t w) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(w >> (8 * i));
}

// Reads whole requests as they come and hands each to `answer`, which appends
// its reply at `out`; the replies of one read go out in one write.
template <class Answer>
static void serve(int fd, size_t request_bytes, size_t reply_bytes, Answer answer) {
    size_t have = 0;
    for (;;) {
        ssize_t r = recv(fd, incoming + have, sizeof incoming - have, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) fail("read from the link");
        if (r == 0) return;
        have += (size_t)r;
        size_t used = 0, out = 0;
        while (have - used >= request_bytes) {
            if (out + reply_bytes > sizeof outgoing) {
                send_all(fd, outgoing, out);
                out = 0;
            }
            answer(incoming + used, outgoing + out);
            out += reply_bytes;
            used += request_bytes;
        }
        send_all(fd, outgoing, out);
        memmove(incoming, incoming + used, have - used);
        have -= used;
    }
}

int main(int argc, char **argv) {
    int fd = link_fd();
    const char *mode = argc > 1 ? argv[1] : "";
    if (strcmp(mode, "answer") == 0 && argc == 4) {
        size_t request_bytes = strtoul(argv[2], nullptr, 10);
        size_t reply_bytes;
        const uint8_t *reply = load_file(argv[3], &reply_bytes);
        serve(fd, request_bytes, reply_bytes, [&](const uint8_t *, uint8_t *out) { memcpy(out, reply, reply_bytes); });
        return 0;
    }
    if (strcmp(mode, "blocks") == 0 && argc == 5) {
        size_t request_bytes = strtoul(argv[2], nullptr, 10), block = strtoul(argv[3], nullptr, 10), size;
        const uint8_t *data = load_file(argv[4], &size);
        size_t next = 0;
        serve(fd, request_bytes, block + 16, [&](const uint8_t *, uint8_t *out) {
            put_word(out, 12);
            put_word(out + 4, (uint32_t)block);
            memcpy(out + 8, data + next, block);
            put_word(out + 8 + block, 4);
            put_word(out + 12 + block, 0);
            next = next + block < size ? next + block : 0;
        });
        return 0;
    }
    if (strcmp(mode, "store") == 0 && argc == 6) {
        size_t request_bytes = strtoul(argv[2], nullptr, 10), block = strtoul(argv[3], nullptr, 10);
        int out = open(argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0) fail(argv[4]);
        size_t reply_bytes;
        const uint8_t *reply = load_file(argv[5], &reply_bytes);
        serve(fd, request_bytes, reply_bytes, [&](const uint8_t *request, uint8_t *reply_at) {
            if (write(out, request + request_bytes - block, block) != (ssize_t)block) fail(argv[4]);
            memcpy(reply_at, reply, reply_bytes);
        });
        close(out);
        return 0;
    }
    if (strcmp(mode, "copy") == 0 && argc == 3) {
        int in = open(argv[2], O_RDONLY);
        if (in < 0) fail(argv[2]);
        for (;;) {
            ssize_t r = read(in, outgoing, sizeof outgoing);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) fail(argv[2]);
            if (r == 0) break;
            send_all(fd, outgoing, (size_t)r);
        }
        close(in);
        while (recv(fd, incoming, sizeof incoming, 0) > 0) {}  // until the network closes
        return 0;
    }
    fprintf(stderr, "usage: limit_server answer N REPLY_FILE | blocks N BLOCK FILE |"
                    " store N BLOCK FILE REPLY_FILE | copy FILE\n");
    return 2;
}
