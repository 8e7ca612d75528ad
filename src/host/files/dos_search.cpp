// The directory search.  See dos_search.h.
#include "host/files/dos_search.h"
#include "host/files/dos_names.h"
#include "host/files/host_files.h"
#include "host/process/host_seams.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>

static unsigned char *transfer_area = nullptr;

void dos_set_dta(void *area) { transfer_area = (unsigned char *)area; }

// * and ? over the pattern's bytes [p, p_end); one backtracking point is
// enough for *, so the work stays linear in the lengths.
static bool wildcard_match(const char *p, const char *p_end, const char *n) {
    const char *star = nullptr, *retry = nullptr;
    while (*n != '\0') {
        if (p < p_end && *p == '*') {
            star = p++;
            retry = n;
        } else if (p < p_end && (*p == '?' || *p == *n)) {
            p++;
            n++;
        } else if (star != nullptr) {
            p = star + 1;
            n = ++retry;
        } else {
            return false;
        }
    }
    while (p < p_end && *p == '*') p++;
    return p == p_end;
}

static bool name_matches(const char *pattern, const char *name) {
    size_t len = strlen(pattern);
    if (wildcard_match(pattern, pattern + len, name)) return true;
    bool any_extension = len >= 2 && strcmp(pattern + len - 2, ".*") == 0;
    return any_extension && strchr(name, '.') == nullptr &&
           wildcard_match(pattern, pattern + len - 2, name);
}

static bool entry_allowed(const struct stat &st, int attributes) {
    return !S_ISDIR(st.st_mode) || (attributes & 0x10) != 0;
}

static void put16(unsigned char *at, unsigned v) {
    at[0] = (unsigned char)v;
    at[1] = (unsigned char)(v >> 8);
}

// DOS time and date of a calendar time, in the local time zone.
static void dos_stamp(time_t t, unsigned *dos_time, unsigned *dos_date) {
    struct tm lt;
    if (localtime_r(&t, &lt) == nullptr || lt.tm_year < 80) {
        *dos_time = 0;
        *dos_date = (1 << 5) | 1;  // 1 January 1980, 00:00:00
        return;
    }
    if (lt.tm_year > 207) {
        *dos_time = (23 << 11) | (59 << 5) | 29;  // 31 December 2107, 23:59:58
        *dos_date = (127 << 9) | (12 << 5) | 31;
        return;
    }
    *dos_time = (lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec / 2);
    *dos_date = ((lt.tm_year - 80) << 9) | ((lt.tm_mon + 1) << 5) | lt.tm_mday;
}

static void fill_area(const char *name, const struct stat &st) {
    unsigned char *a = transfer_area;
    if (a == nullptr) return;
    memset(a, 0, dos_dta_size);
    unsigned attributes = S_ISDIR(st.st_mode) ? 0x10 : 0x20;
    if (!(st.st_mode & S_IWUSR)) attributes |= 0x01;
    a[21] = (unsigned char)attributes;
    unsigned dos_time, dos_date;
    dos_stamp(st.st_mtime, &dos_time, &dos_date);
    put16(a + 22, dos_time);
    put16(a + 24, dos_date);
    uint32_t size = st.st_size > (off_t)UINT32_MAX ? UINT32_MAX : (uint32_t)st.st_size;
    put16(a + 26, size & 0xFFFF);
    put16(a + 28, size >> 16);
    strncpy((char *)a + 30, name, 12);  // the area was cleared: the zero is there
}

static bool has_wildcard(const char *s) { return strpbrk(s, "*?") != nullptr; }

static bool pattern_answers(const char *pattern, const char *name) {
    return dos_names_exact() ? name_matches(pattern, name) : dos_pattern_matches(pattern, name);
}

// The last component of a name as sent, where a pattern's wildcards may be.
static const char *last_part(const char *name) {
    const char *last = name;
    for (const char *p = name; *p != '\0'; p++)
        if (*p == '/' || (*p == '\\' && !dos_names_exact()) || (p == name + 1 && *p == ':' && !dos_names_exact()))
            last = p + 1;
    return last;
}

static dos_name reached;

const dos_name *dos_find_reached() { return &reached; }

// A name without wildcards: the entry it reaches, as any command's name
// reaches it.  A device is no entry.
static bool find_named(const char *sent, int attributes) {
    if (!dos_resolve(sent, &reached) || reached.device != dos_no_device) return false;
    const char *host = host_name(reached.host);
    struct stat st;
    if (host_stat(host, &st, true) != 0 || !entry_allowed(st, attributes)) return false;
    const char *slash = strrchr(reached.host, '/');
    fill_area(slash != nullptr && slash[1] != '\0' ? slash + 1 : last_part(sent), st);
    return true;
}

// A directory other than a drive's root holds "." and "..", which come
// first, as DOS keeps them first.
static bool find_dots(const char *dir, const char *pattern, bool at_root, int attributes) {
    static char path[PATH_MAX];
    if (at_root || dos_names_exact()) return false;
    static const char *const dot_entries[] = {".", ".."};
    for (const char *dots : dot_entries) {
        struct stat st;
        if (!pattern_answers(pattern, dots)) continue;
        if (snprintf(path, sizeof path, "%s%s", dir, dots) >= (int)sizeof path) return false;
        if (host_stat(host_name(path), &st, true) != 0 || !entry_allowed(st, attributes)) continue;
        fill_area(dots, st);
        return true;
    }
    return false;
}

bool dos_find_first(const char *pattern, int attributes) {
    reached.changed = false;
    reached.device = dos_no_device;
    if (!has_wildcard(last_part(pattern))) return find_named(pattern, attributes);
    static dos_name where;
    const char *last;
    if (!dos_resolve_pattern(pattern, &where, &last)) return false;
    reached = where;
    snprintf(reached.host, sizeof reached.host, "%s%s", where.host, last);
    reached.changed = strcmp(reached.host, pattern) != 0;
    static char dir[PATH_MAX], path[PATH_MAX], best[NAME_MAX + 1];
    snprintf(dir, sizeof dir, "%s", where.host[0] != '\0' ? where.host : "./");
    if (find_dots(dir, last, where.at_root, attributes)) return true;
    DIR *d = host_opendir(host_name(dir));
    if (d == nullptr) return false;
    bool found = false;
    struct stat st, best_st;
    while (dirent *e = readdir(d)) {
        const char *name = e->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        if (!pattern_answers(last, name) || (found && strcmp(name, best) >= 0)) continue;
        if (snprintf(path, sizeof path, "%s%s", dir, name) >= (int)sizeof path) continue;
        if (host_stat(host_name(path), &st, true) != 0 || !entry_allowed(st, attributes)) continue;
        snprintf(best, sizeof best, "%s", name);
        best_st = st;
        found = true;
    }
    closedir(d);
    if (found) fill_area(best, best_st);
    return found;
}
