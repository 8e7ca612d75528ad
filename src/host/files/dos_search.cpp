// The directory search, first and next.  See dos_search.h.
#include "host/files/dos_search.h"
#include "host/files/dos_dir.h"
#include "host/files/dos_names.h"
#include "host/files/dos_short.h"
#include "host/files/host_files.h"
#include "host/process/breaks.h"
#include "host/process/host_seams.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

// The storage belongs to the caller and must outlive the searches; while this is null a search
// still gives its answer but writes nothing.
static unsigned char *transfer_area = nullptr;

void dos_set_dta(void *area) { transfer_area = (unsigned char *)area; }

// A search under way.  DOS kept its place in the area's reserved bytes; a
// host directory needs a name, so those bytes hold a slot of this table and
// the serial number of the search that took it: a search that has lost its
// slot to a newer one (17 later) ends as if it had found everything.
struct search_slot {
    uint32_t serial;
    bool root;       // the drive's root: no "." and ".."
    bool done;       // an exact name was found: there is no next
    uint8_t attributes;
    char fcb[11];    // the pattern's last part, 8 + 3
    char last_part[NAME_MAX + 1];
    char dir[PATH_MAX];            // host name, ending in "/"
    char previous[NAME_MAX + 1];   // the entry found last ("" none yet)
};
const int search_slots = 16;
static search_slot slots[search_slots];
static uint32_t next_serial = 1;
static char found_name[PATH_MAX + NAME_MAX + 1];  // the host name found last

const char *dos_search_found() { return found_name; }

static bool has_wildcard(const char *s) { return strpbrk(s, "*?") != nullptr; }

// * and ? over the pattern's bytes [p, p_end), byte for byte, for names
// handed to the host unchanged (PRYSSOR_NAMES=exact); one backtracking point
// is enough for *, so the work stays linear in the lengths.
static bool wildcard_match(const char *p, const char *p_end, const char *n) {
    // On a mismatch the latest * takes one more byte and matching resumes after it: "*ab" on "aab"
    // fails at the second a, then succeeds from there.
    const char *star = nullptr, *retry = nullptr;
    while (*n != '\0') {
        // Tested before the literal compare, so that a * in the name cannot use up the pattern's *
        // as a plain character.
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

// Exact names: a final ".*" also matches names without a dot.
static bool exact_matches(const char *pattern, const char *name) {
    size_t len = strlen(pattern);
    if (wildcard_match(pattern, pattern + len, name)) return true;
    bool any_extension = len >= 2 && strcmp(pattern + len - 2, ".*") == 0;
    return any_extension && strchr(name, '.') == nullptr && wildcard_match(pattern, pattern + len - 2, name);
}

static bool name_matches(const search_slot &s, const char *name) {
    return dos_names_exact() ? exact_matches(s.last_part, name) : dos_pattern_matches(s.last_part, name);
}

// "." and ".." first, as DOS keeps them first; then the byte order of the
// host names.
static int rank(const char *name) { return strcmp(name, ".") == 0 ? 0 : strcmp(name, "..") == 0 ? 1 : 2; }

static bool before(const char *a, const char *b) {
    int ra = rank(a), rb = rank(b);
    return ra != rb ? ra < rb : strcmp(a, b) < 0;
}

static bool entry_allowed(const struct stat &st, uint8_t attributes) {
    if (attributes == dos_volume) return false;
    return !S_ISDIR(st.st_mode) || (attributes & dos_directory) != 0;
}

static void put16(unsigned char *at, unsigned v) {
    at[0] = (unsigned char)v;
    at[1] = (unsigned char)(v >> 8);
}

static uint32_t get32(const unsigned char *at) {
    return at[0] | at[1] << 8 | at[2] << 16 | (uint32_t)at[3] << 24;
}

// The search's state, then what was found.
static void fill_area(int slot, const char *name, const struct stat &st) {
    unsigned char *a = transfer_area;
    if (a == nullptr) return;
    const search_slot &s = slots[slot];
    memset(a, 0, dos_dta_size);
    a[0] = (unsigned char)(dos_current_drive() + 1);
    memcpy(a + 1, s.fcb, 11);
    a[12] = s.attributes;
    put16(a + 13, (unsigned)slot);
    put16(a + 15, s.serial & 0xFFFF);
    put16(a + 17, s.serial >> 16);
    a[21] = dos_attributes_of(st);
    uint16_t dos_time, dos_date;
    dos_stamp_of(st.st_mtime, &dos_time, &dos_date);
    put16(a + 22, dos_time);
    put16(a + 24, dos_date);
    uint32_t size = S_ISDIR(st.st_mode) ? 0 : st.st_size > (off_t)UINT32_MAX ? UINT32_MAX : (uint32_t)st.st_size;
    put16(a + 26, size & 0xFFFF);
    put16(a + 28, size >> 16);
    dos_short_name(name, (char *)a + 30);
}

// The matching entry after the previous one, in the order above.
static uint16_t search_on(int slot) {
    // Each step reads the whole directory: a listing of a large one (dir,
    // del) runs long within one command, and a break ends it between steps.
    dos_check_break();
    search_slot &s = slots[slot];
    if (s.done) return dos_no_more_files;
    DIR *d = host_opendir(host_name(s.dir));
    if (d == nullptr) return dos_no_more_files;
    static char path[PATH_MAX + NAME_MAX + 1], best[NAME_MAX + 1];
    bool found = false;
    struct stat st, best_st;
    while (dirent *e = readdir(d)) {
        const char *name = e->d_name;
        if (rank(name) < 2 && (s.root || dos_names_exact())) continue;
        if (s.previous[0] != '\0' && !before(s.previous, name)) continue;
        if (found && !before(name, best)) continue;
        if (!name_matches(s, name)) continue;
        snprintf(path, sizeof path, "%s%s", s.dir, name);
        if (host_stat(host_name(path), &st, true) != 0 || !entry_allowed(st, s.attributes)) continue;
        snprintf(best, sizeof best, "%s", name);
        best_st = st;
        found = true;
    }
    closedir(d);
    if (!found) return dos_no_more_files;
    snprintf(s.previous, sizeof s.previous, "%s", best);
    snprintf(found_name, sizeof found_name, "%s%s", s.dir, best);
    fill_area(slot, best, best_st);
    return dos_ok;
}

static uint16_t error_of_name() { return errno == ENODEV || errno == ENOENT ? dos_path_not_found : dos_error_of(errno); }

// Takes the oldest slot for a new search of `pattern`: its directory as the
// DOS names reach it, and its last part as sent.
static dos_name reached;  // what the last search's name reached, for the trace

const dos_name *dos_find_reached() { return &reached; }

static uint16_t start_search(const char *pattern, uint8_t attributes, int *slot) {
    static dos_name where;
    const char *last;
    reached.changed = false;
    reached.device = dos_no_device;
    if (!dos_resolve_pattern(pattern, &where, &last)) return error_of_name();
    reached = where;
    snprintf(reached.host, sizeof reached.host, "%s%s", where.host, last);
    reached.changed = strcmp(reached.host, pattern) != 0;
    if (*last == '\0' || strlen(last) > NAME_MAX) return dos_no_more_files;
    *slot = (int)(next_serial % search_slots);
    search_slot &s = slots[*slot];
    s.serial = next_serial++;
    s.attributes = attributes;
    s.done = false;
    s.previous[0] = '\0';
    s.root = where.at_root;
    snprintf(s.last_part, sizeof s.last_part, "%s", last);
    dos_fcb_form(last, s.fcb);
    snprintf(s.dir, sizeof s.dir, "%s", where.host[0] != '\0' ? where.host : "./");
    struct stat here;
    if (host_stat(host_name(s.dir), &here, true) != 0 || !S_ISDIR(here.st_mode)) return dos_path_not_found;
    return dos_ok;
}

// A name without wildcards: the entry it reaches, as any command's name
// reaches it.  A device is no entry.
static bool find_named(int slot, const char *pattern, bool directory_only) {
    search_slot &s = slots[slot];
    if (!dos_resolve(pattern, &reached) || reached.device != dos_no_device) return false;
    struct stat st;
    if (host_stat(host_name(reached.host), &st, true) != 0 || !entry_allowed(st, s.attributes)) return false;
    if (directory_only && !S_ISDIR(st.st_mode)) return false;
    const char *slash = strrchr(reached.host, '/');
    s.done = true;
    snprintf(found_name, sizeof found_name, "%s", reached.host);
    fill_area(slot, slash != nullptr && slash[1] != '\0' ? slash + 1 : s.last_part, st);
    return true;
}

uint16_t dos_search_first(const char *pattern, uint8_t attributes) {
    // "DIR\" names the directory itself, as "DIR" does, and nothing else.
    static char trimmed[PATH_MAX];
    size_t n = strlen(pattern);
    while (n > 1 && (pattern[n - 1] == '\\' || pattern[n - 1] == '/') && pattern[n - 2] != ':') n--;
    bool directory_only = n < strlen(pattern) && n < sizeof trimmed;
    if (directory_only) {
        snprintf(trimmed, sizeof trimmed, "%.*s", (int)n, pattern);
        pattern = trimmed;
    }
    int slot = 0;
    uint16_t e = start_search(pattern, attributes, &slot);
    if (e != dos_ok) return e;
    search_slot &s = slots[slot];
    if (!has_wildcard(s.last_part)) {  // the exact name needs no directory read
        if (find_named(slot, pattern, directory_only)) return dos_ok;
        // A device's name is the device wherever it is given, never the
        // host file that happens to hold it (del nul deletes nothing).
        if (directory_only || dos_names_exact() || dos_device_named(s.last_part) != dos_no_device)
            return dos_no_more_files;
    }
    return search_on(slot);
}

uint16_t dos_search_next() {
    const unsigned char *a = transfer_area;
    if (a == nullptr) return dos_no_more_files;
    unsigned slot = a[13] | a[14] << 8;
    if (slot >= (unsigned)search_slots || slots[slot].serial != get32(a + 15)) return dos_no_more_files;
    return search_on((int)slot);
}

bool dos_find_first(const char *pattern, int attributes) {
    return dos_search_first(pattern, (uint8_t)attributes) == dos_ok;
}
