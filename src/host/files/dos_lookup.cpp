// Finding a DOS name among a host directory's entries, matching a DOS search
// pattern, and telling a device name.  See dos_names.h.
#include "host/files/dos_names.h"
#include "host/files/dos_short.h"
#include "host/files/host_files.h"
#include "host/process/host_seams.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

static char fold(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

static bool same_blind(const char *a, const char *b) {
    while (*a != '\0' && fold(*a) == fold(*b)) a++, b++;
    return *a == '\0' && *b == '\0';
}

static const char *const device_names[dos_device_count] = {
    "", "NUL", "CON", "AUX", "PRN", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3",
};

const char *dos_device_label(dos_device d) { return device_names[d]; }

dos_device dos_device_named(const char *component) {
    char base[8];
    size_t n = 0;
    while (component[n] != '\0' && component[n] != '.' && component[n] != ':' && n < sizeof base - 1) {
        base[n] = component[n];
        n++;
    }
    // DOS took "PRN:" as PRN too: a colon may end a device's name.
    bool colon = component[n] == ':' && component[n + 1] == '\0';
    if (component[n] != '\0' && component[n] != '.' && !colon) return dos_no_device;
    base[n] = '\0';
    for (int d = dos_nul; d < dos_device_count; d++)
        if (same_blind(base, device_names[d])) return (dos_device)d;
    return dos_no_device;
}

// DOS keeps 8 characters of a name and 3 of its extension; a name the host
// holds whole never reaches here.  Hidden names (a leading dot) are not cut.
static bool cut_to_8_3(const char *name, char *cut) {
    if (name[0] == '.') return false;
    const char *dot = strchr(name, '.');
    size_t base = dot != nullptr ? (size_t)(dot - name) : strlen(name);
    size_t ext = dot != nullptr ? strlen(dot + 1) : 0;
    if (base <= 8 && ext <= 3) return false;
    size_t keep = base < 8 ? base : 8;
    memcpy(cut, name, keep);
    if (dot != nullptr && ext > 0) {
        cut[keep++] = '.';
        size_t e = ext < 3 ? ext : 3;
        memcpy(cut + keep, dot + 1, e);
        keep += e;
    }
    cut[keep] = '\0';
    return true;
}

// The best of the candidates seen so far: the first in byte order.
static void keep_first(char *best, bool *have, const char *name) {
    if (*have && strcmp(name, best) >= 0) return;
    snprintf(best, NAME_MAX + 1, "%s", name);
    *have = true;
}

struct directory_reading {
    int fd;
    alignas(8) char buffer[32 * 1024];  // whole entries as the kernel gives them; nothing allocated
    long used, at;
};
static directory_reading reading;

struct linux_dirent64 {
    unsigned long long d_ino;
    long long d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

static const char *next_entry(directory_reading *r) {
    for (;;) {
        if (r->at >= r->used) {
            r->used = syscall(SYS_getdents64, r->fd, r->buffer, sizeof r->buffer);
            r->at = 0;
            if (r->used <= 0) return nullptr;
        }
        const linux_dirent64 *e = (const linux_dirent64 *)(r->buffer + r->at);
        r->at += e->d_reclen;
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) return e->d_name;
    }
}

static bool exact_exists(const char *dir, const char *component) {
    static char path[PATH_MAX + NAME_MAX + 2];
    snprintf(path, sizeof path, "%s%s", dir, component);
    struct stat st;
    return host_stat(host_name(path), &st, false) == 0;
}

// Whether a listing showed `name` as `component`.
static bool shown_as(const char *name, const char *component, char *short_form) {
    dos_short_name(name, short_form);
    return same_blind(short_form, component);
}

bool dos_lookup(const char *dir, const char *component, char *found, bool shown_forms) {
    if (exact_exists(dir, component)) {
        snprintf(found, NAME_MAX + 1, "%s", component);
        return true;
    }
    reading.fd = host_open_read(host_name(dir[0] != '\0' ? dir : "."), O_RDONLY | O_DIRECTORY);
    if (reading.fd < 0) return false;
    reading.used = reading.at = 0;
    char cut[NAME_MAX + 1], blind[NAME_MAX + 1], cut_blind[NAME_MAX + 1], shown[NAME_MAX + 1], short_form[13];
    bool cuts = cut_to_8_3(component, cut), have_blind = false, have_cut = false, have_cut_blind = false;
    bool have_shown = false;
    // Every form an entry can match by (its whole name, its 8.3 cut, the
    // form a listing showed) begins with the entry's first letter, but for
    // a host wildcard, which a listing showed as "_": the rest of a large
    // directory is passed over at that letter.
    char first = fold(component[0]);
    while (const char *name = next_entry(&reading)) {
        bool wildcard = name[0] == '*' || name[0] == '?';
        if (fold(name[0]) != first && !(wildcard && first == '_')) continue;
        if (same_blind(name, component)) keep_first(blind, &have_blind, name);
        else if (cuts && strcmp(name, cut) == 0) have_cut = true;
        else if (cuts && same_blind(name, cut)) keep_first(cut_blind, &have_cut_blind, name);
        else if (shown_forms && !cuts && shown_as(name, component, short_form))
            keep_first(shown, &have_shown, name);  // the name a listing showed for a long one
    }
    close(reading.fd);
    const char *answer = have_blind ? blind : have_cut ? cut : have_cut_blind ? cut_blind : have_shown ? shown : nullptr;
    if (answer == nullptr) return false;
    snprintf(found, NAME_MAX + 1, "%s", answer);
    return true;
}

// One part of a pattern (the name or the extension) against one part of a
// name: a '*' takes whatever is left, a '?' one character or, once the
// name's part has ended, nothing.
static bool part_matches(const char *p, const char *p_end, const char *n, const char *n_end) {
    for (; p < p_end; p++) {
        if (*p == '*') return true;
        if (n == n_end) {
            if (*p != '?') return false;
            continue;
        }
        if (*p != '?' && fold(*p) != fold(*n)) return false;
        n++;
    }
    return n == n_end;
}

bool dos_pattern_matches(const char *pattern, const char *name) {
    bool dots_entry = strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
    if (name[0] == '.' && pattern[0] != '.' && !dots_entry) return false;
    size_t p_len = strlen(pattern), n_len = strlen(name);
    const char *p_dot = strrchr(pattern, '.');
    // A '.' or '..' entry has no extension; any other name's is after its last dot.
    const char *n_dot = dots_entry ? nullptr : strrchr(name, '.');
    if (n_dot == name) n_dot = nullptr;  // ".profile": all name, matched only by a dotted pattern
    if (p_dot == nullptr && strcmp(pattern, "*") != 0)
        return part_matches(pattern, pattern + p_len, name, name + n_len);
    const char *n_ext = n_dot != nullptr ? n_dot + 1 : name + n_len;
    const char *n_base_end = n_dot != nullptr ? n_dot : name + n_len;
    if (p_dot == nullptr) return n_dot == nullptr;  // "*" alone
    if (p_dot == pattern && name[0] == '.' && !dots_entry)  // ".*", ".pro*": the dot is named
        return part_matches(pattern + 1, pattern + p_len, name + 1, name + n_len);
    return part_matches(pattern, p_dot, name, n_base_end) &&
           part_matches(p_dot + 1, pattern + p_len, n_ext, name + n_len);
}
