// The link settings' parser fed with arbitrary text.  It opens nothing, so
// nothing here reaches the system.  A setting it takes must be whole and in
// range, and must come back the same when written out again and parsed.
#include "fuzz_args.h"
#include "host/link/link.h"

#include <arpa/inet.h>
#include <cstdio>
#include <string>

static bool same(const link_setting &a, const link_setting &b) {
    return a.form == b.form && a.in_fd == b.in_fd && a.out_fd == b.out_fd &&
           strcmp(a.host, b.host) == 0 && a.port == b.port && strcmp(a.path, b.path) == 0 &&
           a.speed == b.speed && a.speed_code == b.speed_code;
}

// The setting as text, or "" where a host with colons is no IPv6 literal and
// so has no bracketed form.
static std::string written(const link_setting &s) {
    char port[16];
    snprintf(port, sizeof port, ":%d", s.port);
    in6_addr v6;
    bool colons = strchr(s.host, ':') != nullptr;
    std::string host = colons ? "[" + std::string(s.host) + "]" : s.host;
    switch (s.form) {
    case link_form::fd: return "fd:" + std::to_string(s.in_fd) + "," + std::to_string(s.out_fd);
    case link_form::tcp:
    case link_form::tcp_listen:
        if (colons && inet_pton(AF_INET6, s.host, &v6) != 1) return "";
        return (s.form == link_form::tcp ? "tcp:" : "tcp-listen:") + host + port;
    case link_form::unix_connect: return "unix:" + std::string(s.path);
    case link_form::unix_listen: return "unix-listen:" + std::string(s.path);
    case link_form::device:
        return "dev:" + std::string(s.path) + (s.speed ? "," + std::to_string(s.speed) : "");
    }
    return "";
}

static void check_taken(const link_setting &s) {
    FUZZ_CHECK(memchr(s.host, '\0', sizeof s.host) != nullptr);
    FUZZ_CHECK(memchr(s.path, '\0', sizeof s.path) != nullptr);
    switch (s.form) {
    case link_form::fd: FUZZ_CHECK(s.in_fd >= 0 && s.out_fd >= 0); break;
    case link_form::tcp: FUZZ_CHECK(s.port >= 1 && s.port <= 65535 && s.host[0] != '\0'); break;
    case link_form::tcp_listen: FUZZ_CHECK(s.port >= 0 && s.port <= 65535 && s.host[0] != '\0'); break;
    case link_form::unix_connect:
    case link_form::unix_listen:
    case link_form::device: FUZZ_CHECK(s.path[0] != '\0'); break;
    }
    FUZZ_CHECK((s.speed == 0) == (s.speed_code == 0));
    FUZZ_CHECK(link_setting_listens(s) ==
               (s.form == link_form::tcp_listen || s.form == link_form::unix_listen));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text((const char *)data, size);  // as an environment variable, up to a zero byte
    text.resize(strlen(text.c_str()));
    link_setting s, again;
    char why[256] = "";
    if (!link_setting_parse(text.c_str(), &s, why, sizeof why)) {
        FUZZ_CHECK(why[0] != '\0');  // a refusal says why
        return 0;
    }
    check_taken(s);
    std::string out = written(s);
    if (!out.empty()) FUZZ_CHECK(link_setting_parse(out.c_str(), &again, why, sizeof why) && same(s, again));
    return 0;
}
