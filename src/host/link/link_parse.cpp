// Taking a link setting's text apart.  Nothing here opens, resolves or even
// looks at the system: a bad setting is found before anything is waited for,
// and the fuzz build links this file as it stands.
#include "host/link/link_backends.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <termios.h>

// `len` decimal digits and nothing else, at most `max`.
static bool parse_decimal(const char *text, size_t len, long max, long *value) {
    // An empty run of digits is refused, so "fd:" and "fd:3," both fail. `*value` is written only
    // on success; parse_wait relies on that to keep its 0 when the whole seconds are left out.
    if (len == 0) return false;
    long v = 0;
    for (size_t i = 0; i < len; i++) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
        // Tested after each digit, so `v` is at most `max` before the next multiplication, however
        // long the text is.
        if (v > max) return false;
    }
    *value = v;
    return true;
}

// fd:N or fd:IN,OUT
static bool parse_fd_form(const char *rest, link_setting *s, char *why, int size) {
    // Split at the first comma: in "3,4,5" the second part is "4,5", which parse_decimal refuses
    // for its comma.
    const char *comma = strchr(rest, ',');
    size_t first = comma ? (size_t)(comma - rest) : strlen(rest);
    long in, out;
    if (!parse_decimal(rest, first, 1000000, &in)) return link_fail(why, size, "malformed descriptor");
    // One number serves both directions: "fd:3" reads and writes 3, while "fd:3,4" reads 3 and
    // writes 4.
    out = in;
    if (comma && !parse_decimal(comma + 1, strlen(comma + 1), 1000000, &out))
        return link_fail(why, size, "malformed descriptor");
    s->in_fd = (int)in;
    s->out_fd = (int)out;
    return true;
}

// HOST:PORT, [IPV6]:PORT, and for a listener also PORT and :PORT alone.
static bool parse_host_port(const char *rest, link_setting *s, char *why, int size) {
    // Both tcp forms share this parser, so link_setting_parse must have set `s->form` before
    // calling it.
    bool listening = s->form == link_form::tcp_listen;
    // Without this test "//host:5000" would pass as a host named "//host".
    if (strncmp(rest, "//", 2) == 0) {  // written as a URL
        snprintf(why, size, "malformed address (no // after the form: %s%s)", listening ? "tcp-listen:" : "tcp:",
                 rest + 2);
        return false;
    }
    const char *host = rest;
    size_t host_len;
    const char *port;
    if (*rest == '[') {
        const char *close = strchr(rest, ']');
        // An IPv6 address has colons of its own, so the bracket marks its end: "[::1]:5000" gives
        // host "::1" and port "5000". `close[1]` is at worst the terminator.
        if (close == nullptr || close[1] != ':')
            return link_fail(why, size, "malformed address (expected [IPV6]:PORT)");
        host = rest + 1;
        host_len = (size_t)(close - host);
        port = close + 2;
    } else {
        // With no colon the whole text is the port and the host is empty, as in "5000".
        const char *colon = strrchr(rest, ':');
        host_len = colon ? (size_t)(colon - rest) : 0;
        port = colon ? colon + 1 : rest;
        if (memchr(rest, '[', host_len) != nullptr || memchr(rest, ']', host_len) != nullptr)
            return link_fail(why, size, "malformed address (expected HOST:PORT)");
    }
    // An empty host is left to a listener only, and not as empty brackets: "[]:5000" is refused
    // for both forms.
    if (host_len == 0 && (*rest == '[' || !listening))
        return link_fail(why, size, listening ? "malformed address (expected [HOST:]PORT)"
                                         : "malformed address (expected HOST:PORT)");
    long number;
    // The limit lies far above 65535 so that a port such as 70000 gets the range message below
    // rather than the malformed one.
    if (!parse_decimal(port, strlen(port), 999999999, &number))
        return link_fail(why, size, listening ? "malformed address (expected [HOST:]PORT)"
                                         : "malformed address (expected HOST:PORT)");
    if (number > 65535 || (number == 0 && !listening))
        return link_fail(why, size, listening ? "port out of range (1 to 65535, or 0 for any free port)"
                                         : "port out of range (1 to 65535)");
    // At most 255 characters, which leaves room for the terminator.
    if (host_len >= sizeof s->host) return link_fail(why, size, "host name too long");
    if (host_len == 0) {
        strcpy(s->host, "127.0.0.1");  // a listener is reached from this machine unless told
    } else {
        memcpy(s->host, host, host_len);
        s->host[host_len] = '\0';
    }
    // Only the verdict of inet_pton is used; `probe` is dropped and the host stays text. A host
    // without brackets is not checked here, as it may be a name.
    in6_addr probe;
    if (*rest == '[' && inet_pton(AF_INET6, s->host, &probe) != 1)
        return link_fail(why, size, "malformed IPv6 address in brackets");
    s->port = (int)number;
    return true;
}

static bool parse_socket_path(const char *rest, link_setting *s, char *why, int size) {
    // The path must be shorter than the array, 107 characters at most, or strcpy would write its
    // terminator past the end.
    if (*rest == '\0' || strlen(rest) >= sizeof s->path)
        return link_fail(why, size, "socket path empty or too long");
    strcpy(s->path, rest);
    return true;
}

struct line_speed {
    unsigned baud;
    speed_t code;
};

// The speeds parse_device accepts, each with its termios constant, since the constant need not
// equal the rate. A new rate needs only a row here.
static const line_speed line_speeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// dev:PATH or dev:PATH,SPEED.  The last comma always starts the speed, so a
// mistyped speed is told as one rather than taken into the device's name; a
// path that holds a comma is given with its speed after it.
static bool parse_device(const char *rest, link_setting *s, char *why, int size) {
    const char *comma = strrchr(rest, ',');
    size_t path_len = comma ? (size_t)(comma - rest) : strlen(rest);
    long baud = 0;
    if (comma && !parse_decimal(comma + 1, strlen(comma + 1), 99999999, &baud))
        return link_fail(why, size, "malformed speed (expected dev:PATH,SPEED, SPEED in baud)");
    if (path_len == 0 || path_len >= sizeof s->path)
        return link_fail(why, size, "device path empty or too long");
    memcpy(s->path, rest, path_len);
    s->path[path_len] = '\0';
    // Speed stays 0, which link_device_open takes as leaving the line's rate alone. A written ",0"
    // does not get that meaning: it goes on to the table, matches no row and is refused.
    if (comma == nullptr) return true;
    for (const line_speed &l : line_speeds) {
        if (l.baud != (unsigned long)baud) continue;
        s->speed = l.baud;
        s->speed_code = (unsigned)l.code;
        return true;
    }
    return link_fail(why, size, "unsupported speed (a standard rate, 50 to 4000000)");
}

// A prefix, the form it stands for and the parser that receives the text after the prefix.
struct stream_form {
    const char *prefix;
    link_form form;
    bool (*parse)(const char *, link_setting *, char *, int);
};

// No prefix here begins another ("tcp:" and "tcp-listen:" part at the fourth character), so the
// order of rows matters only to the list unknown_form prints.
static const stream_form forms[] = {
    {"fd:", link_form::fd, parse_fd_form},
    {"tcp:", link_form::tcp, parse_host_port},
    {"tcp-listen:", link_form::tcp_listen, parse_host_port},
    {"unix:", link_form::unix_connect, parse_socket_path},
    {"unix-listen:", link_form::unix_listen, parse_socket_path},
    {"dev:", link_form::device, parse_device},
};

// "unknown form (ports, fd:, ...)": the list is the table's, with "ports"
// first where the PC's own ports may be named too.
static bool unknown_form(bool ports_too, char *why, int size) {
    // snprintf returns the length the whole text would need, so `used` can pass `size`; the tests
    // below then stop further writes beyond the buffer.
    int used = snprintf(why, size, "unknown form (%s", ports_too ? "ports" : "");
    const char *separator = ports_too ? ", " : "";
    for (const stream_form &f : forms) {
        if (used >= 0 && used < size) used += snprintf(why + used, size - used, "%s%s", separator, f.prefix);
        separator = ", ";
    }
    if (used >= 0 && used < size) snprintf(why + used, size - used, ")");
    return false;
}

// ",wait=SECONDS" at the end: seconds with up to six places, more than 0
// and at most an hour.
static bool parse_wait(const char *text, long *us) {
    long whole = 0, part = 0, scale = 1000000;
    const char *point = strchr(text, '.');
    size_t whole_len = point ? (size_t)(point - text) : strlen(text);
    // The whole seconds may be missing only before a point, as in ".5".
    if (!parse_decimal(text, whole_len, 3600, &whole) && !(whole_len == 0 && point != nullptr)) return false;
    if (point != nullptr) {
        size_t places = strlen(point + 1);
        if (places == 0 || places > 6 || !parse_decimal(point + 1, places, 999999, &part)) return false;
        // Scales the fraction to microseconds: "1.25" has two places, so `scale` falls to 10000
        // and the sum is 1000000 + 25 * 10000 = 1250000.
        for (size_t i = 0; i < places; i++) scale /= 10;
    }
    *us = whole * 1000000 + part * scale;
    // Catches what the separate parts let through: "0.0" and "3600.5".
    return *us > 0 && *us <= 3600L * 1000000;
}

bool link_setting_parse(const char *text, link_setting *s, char *why, int size, bool ports_too) {
    *s = link_setting{};
    char form_text[sizeof s->host + 64];
    // The option is cut off before a form's parser runs, because the fd: and dev: parsers read
    // commas themselves. Everything after ",wait=" counts as seconds, so nothing may follow it.
    const char *option = strstr(text, ",wait=");
    if (option != nullptr) {
        if (!parse_wait(option + 6, &s->wait_us))
            return link_fail(why, size, "malformed wait (expected ,wait=SECONDS, more than 0 and at most 3600)");
        if ((size_t)(option - text) >= sizeof form_text) return link_fail(why, size, "setting too long");
        memcpy(form_text, text, (size_t)(option - text));
        form_text[option - text] = '\0';
        // `text` now points into a local buffer; the parsers copy what they keep into `s`, so
        // nothing refers to it after the return.
        text = form_text;
    }
    long wait_us = s->wait_us;
    for (const stream_form &f : forms) {
        size_t n = strlen(f.prefix);
        if (strncmp(text, f.prefix, n) != 0) continue;
        s->form = f.form;
        bool ok = f.parse(text + n, s, why, size);
        s->wait_us = wait_us;
        return ok;
    }
    // A form in capitals is told the form it should have.
    for (const stream_form &f : forms) {
        size_t n = strlen(f.prefix);
        // An exact prefix has already returned above, so a match here differs in case only:
        // "TCP:host:5000" is answered with "tcp:host:5000".
        if (strncasecmp(text, f.prefix, n) != 0) continue;
        snprintf(why, size, "unknown form (the forms are in lower case: %s%s)", f.prefix, text + n);
        return false;
    }
    return unknown_form(ports_too, why, size);
}

// Decides whether the openers listen and wait for a connection or call open_connected, which
// refuses listening forms. A new listening form must be added here too.
bool link_setting_listens(const link_setting &s) {
    return s.form == link_form::tcp_listen || s.form == link_form::unix_listen;
}
