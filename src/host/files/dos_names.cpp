// The DOS name layer's settings, its drives and the reading of a name into
// the host name it reaches.  See dos_names.h.
#include "host/files/dos_names.h"
#include "host/files/confine.h"
#include "host/files/host_files.h"
#include "host/process/breaks.h"
#include "host/process/host_seams.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static bool exact = false;
static bool text_crlf = false;
static bool drives_set = false;  // PRYSSOR_DRIVES given: '/' roots on the current drive too
static int current_drive = 2;    // C:

// Each drive's root as a host name prefix ("" for the current directory, or
// ending in '/'), and its current directory below the root (the same).
static bool mapped[dos_drives] = {false, false, true};
static char roots[dos_drives][PATH_MAX];
static char current_dirs[dos_drives][PATH_MAX];
static char device_paths[dos_device_count][PATH_MAX];
// The name being resolved is only read: see dos_resolve_to_read.
static bool reading_only = false;

bool dos_names_exact() { return exact; }
bool dos_text_crlf() { return text_crlf; }
int dos_current_drive() { return current_drive; }
bool dos_drive_mapped(int drive) { return drive >= 0 && drive < dos_drives && mapped[drive]; }

bool dos_set_current_drive(int drive) {
    if (!dos_drive_mapped(drive)) return false;
    current_drive = drive;
    return true;
}

const char *dos_device_path(dos_device d) {
    if (d == dos_con) return nullptr;
    if (device_paths[d][0] != '\0') return device_paths[d];
    return d == dos_nul ? "/dev/null" : nullptr;
}

FILE *dos_device_open(const char *path, int open_mode) {
    static const int flags[3] = {O_RDONLY, O_WRONLY | O_CREAT | O_APPEND, O_RDWR | O_CREAT | O_APPEND};
    static const char *const modes[3] = {"r", "a", "a+"};
    int fd;
    for (;;) {
        fd = open(path, flags[open_mode] | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EINTR) break;
        dos_check_break();  // a signal cut the open: a break ends the run before it is tried again
    }
    if (fd < 0) return nullptr;
    int fl = fcntl(fd, F_GETFL);
    FILE *fp = fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0 ? nullptr : fdopen(fd, modes[open_mode]);
    if (fp == nullptr) close(fd);
    return fp;
}

[[noreturn]] static void refuse(const char *setting, const char *value, const char *why) {
    break_bound();
    fprintf(stderr, "%s: %s=%s: %s\n", program_invocation_short_name, setting, value, why);
    host_exit(1);
}

// A drive's directory as a prefix of host names.  Confined, names are looked
// up beneath DIR, so the prefix is the directory's place below DIR, which it
// must lie beneath.
static void set_root(int drive, const char *dir, const char *all) {
    char *root = roots[drive];
    const char *confined = confined_root();
    struct stat st;
    if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) refuse("PRYSSOR_DRIVES", all, "a drive's directory does not exist");
    if (confined == nullptr) {
        bool here = strcmp(dir, ".") == 0 || strcmp(dir, "./") == 0;
        size_t n = strlen(dir);
        if (here) root[0] = '\0';
        else if (snprintf(root, PATH_MAX, "%s%s", dir, dir[n - 1] == '/' ? "" : "/") >= PATH_MAX)
            refuse("PRYSSOR_DRIVES", all, "a drive's directory name is too long");
        return;
    }
    char real_dir[PATH_MAX], real_root[PATH_MAX];
    if (realpath(dir, real_dir) == nullptr || realpath(confined, real_root) == nullptr)
        refuse("PRYSSOR_DRIVES", all, "a drive's directory cannot be found");
    size_t n = strlen(real_root);
    if (strcmp(real_root, "/") == 0) n = 0;
    if (strncmp(real_dir, real_root, n) != 0 || (real_dir[n] != '\0' && real_dir[n] != '/'))
        refuse("PRYSSOR_DRIVES", all, "a drive's directory is not beneath PRYSSOR_ROOT");
    const char *below = real_dir + n + (real_dir[n] == '/');
    snprintf(root, PATH_MAX, "%s%s", below, below[0] != '\0' ? "/" : "");
}

// "C=DIR,D=DIR": each letter once; the first is the current drive.
static void read_drives(const char *all) {
    mapped[2] = false;
    char item[PATH_MAX + 3];
    for (const char *p = all; *p != '\0';) {
        const char *end = strchrnul(p, ',');
        size_t n = (size_t)(end - p);
        int letter = (p[0] | 0x20) - 'a';
        if (n < 3 || p[1] != '=' || letter < 0 || letter >= dos_drives || n >= sizeof item)
            refuse("PRYSSOR_DRIVES", all, "expected LETTER=DIRECTORY[,LETTER=DIRECTORY...]");
        if (mapped[letter]) refuse("PRYSSOR_DRIVES", all, "a drive letter given twice");
        memcpy(item, p + 2, n - 2);
        item[n - 2] = '\0';
        set_root(letter, item, all);
        if (!drives_set) current_drive = letter;
        mapped[letter] = true;
        drives_set = true;
        p = *end == ',' ? end + 1 : end;
    }
    if (!drives_set) refuse("PRYSSOR_DRIVES", all, "names no drive");
}

// "PRN=PATH,COM1=PATH": the host files behind the devices that have none.
static void read_devices(const char *all) {
    for (const char *p = all; *p != '\0';) {
        const char *end = strchrnul(p, ',');
        const char *eq = (const char *)memchr(p, '=', (size_t)(end - p));
        char label[8] = "";
        if (eq != nullptr && eq - p < (long)sizeof label) {
            memcpy(label, p, (size_t)(eq - p));
            label[eq - p] = '\0';
        }
        dos_device d = dos_device_named(label);
        if (eq == nullptr || eq + 1 == end || d == dos_no_device || d == dos_con || strchr(label, '.') != nullptr)
            refuse("PRYSSOR_DEVICES", all, "expected DEVICE=PATH[,DEVICE=PATH...], a device other than CON");
        if ((size_t)(end - eq - 1) >= PATH_MAX) refuse("PRYSSOR_DEVICES", all, "a path too long");
        memcpy(device_paths[d], eq + 1, (size_t)(end - eq - 1));
        device_paths[d][end - eq - 1] = '\0';
        p = *end == ',' ? end + 1 : end;
    }
}

void dos_names_start() {
    const char *names = getenv("PRYSSOR_NAMES");
    if (names != nullptr && strcmp(names, "exact") != 0 && strcmp(names, "dos") != 0)
        refuse("PRYSSOR_NAMES", names, "expected exact or dos");
    exact = names != nullptr && strcmp(names, "exact") == 0;
    const char *text = getenv("PRYSSOR_TEXT");
    if (text != nullptr && strcmp(text, "dos") != 0 && strcmp(text, "host") != 0)
        refuse("PRYSSOR_TEXT", text, "expected dos or host");
    text_crlf = text != nullptr && strcmp(text, "dos") == 0;
    const char *drives = getenv("PRYSSOR_DRIVES");
    if (drives != nullptr) read_drives(drives);
    const char *devices = getenv("PRYSSOR_DEVICES");
    if (devices != nullptr) read_devices(devices);
}

static bool is_separator(char c) { return c == '/' || c == '\\'; }

// The name being built: the root, then one component after another.
struct building {
    char *out;
    size_t used, floor;  // floor: where the root ends; ".." stops there
};

static bool append(building *b, const char *text, size_t n) {
    if (b->used + n > dos_host_chars) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(b->out + b->used, text, n);
    b->used += n;
    b->out[b->used] = '\0';
    return true;
}

// ".." takes the last component off, never the root.
static bool climb(building *b) {
    if (b->used == b->floor) {
        errno = ENOENT;
        return false;
    }
    size_t at = b->used - 1;  // the '/' after the last component
    while (at > b->floor && b->out[at - 1] != '/') at--;
    b->used = at;
    b->out[at] = '\0';
    return true;
}

// Where a name starts: its drive's root or current directory, or the host's
// own root.  `*rest` is left at the name's first component.
static bool start(const char *sent, dos_name *out, building *b, const char **rest) {
    const char *p = sent;
    out->drive = current_drive;
    if (((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z') && p[1] == ':') {
        out->drive = (p[0] | 0x20) - 'a';
        p += 2;
        if (!mapped[out->drive]) {
            errno = ENODEV;
            return false;
        }
    }
    bool host_root = p == sent && p[0] == '/' && !drives_set && confined_root() == nullptr;
    if (host_root) {
        out->drive = -1;
        *rest = p;
        return append(b, "/", 1) && ((b->floor = b->used), true);
    }
    if (!mapped[out->drive]) {  // only when the current drive itself is gone
        errno = ENODEV;
        return false;
    }
    const char *root = roots[out->drive];
    if (!append(b, root, strlen(root))) return false;
    b->floor = b->used;
    if (!is_separator(p[0])) {
        const char *cwd = current_dirs[out->drive];
        if (!append(b, cwd, strlen(cwd))) return false;
    }
    *rest = p;
    return true;
}

// A component without its trailing dots and spaces ("." and ".." kept).
static size_t trimmed(const char *c, size_t n) {
    if ((n == 1 && c[0] == '.') || (n == 2 && c[0] == '.' && c[1] == '.')) return n;
    while (n > 0 && (c[n - 1] == '.' || c[n - 1] == ' ')) n--;
    return n;
}

static bool is_directory(const char *host) {
    struct stat st;
    return host_stat(host_name(host[0] != '\0' ? host : "."), &st, true) == 0 && S_ISDIR(st.st_mode);
}

// One component: "." and ".." move, anything else is looked up in the name
// built so far (when `look`) and appended as the entry that holds it,
// followed by '/'.
static bool add_component(building *b, const char *c, size_t n, bool look) {
    if (n == 1 && c[0] == '.') return true;
    if (n == 2 && c[0] == '.' && c[1] == '.') return climb(b);
    if (n == 0 || n > NAME_MAX) {
        errno = n == 0 ? EINVAL : ENAMETOOLONG;
        return false;
    }
    if (memchr(c, '*', n) != nullptr || memchr(c, '?', n) != nullptr) {  // a pattern names no one entry
        errno = EINVAL;
        return false;
    }
    char component[NAME_MAX + 1], found[NAME_MAX + 1];
    memcpy(component, c, n);
    component[n] = '\0';
    const char *use = look && dos_lookup(b->out, component, found, reading_only) ? found : component;
    return append(b, use, strlen(use)) && append(b, "/", 1);
}

// The components of [p, end), separators of either kind between them.
static bool add_components(building *b, const char *p, const char *end, bool look) {
    for (;;) {
        while (p < end && is_separator(*p)) p++;
        if (p == end) return true;
        const char *c_end = p;
        while (c_end < end && !is_separator(*c_end)) c_end++;
        if (!add_component(b, p, trimmed(p, (size_t)(c_end - p)), look)) return false;
        p = c_end;
    }
}

// The name's last component: [*last, *last_end), empty when the name ends
// in a separator or has none.
static void last_component(const char *p, const char **last, const char **last_end) {
    const char *end = p + strlen(p);
    *last_end = end;
    *last = end;
    while (*last > p && !is_separator((*last)[-1])) (*last)--;
}

static bool exists(const char *host) {
    struct stat st;
    return host_stat(host_name(host[0] != '\0' ? host : "."), &st, false) == 0;
}

// The directories of a name, looked up, and what is left of it.
static bool walk_directories(const char *sent, dos_name *out, building *b, const char **last) {
    const char *p, *last_end;
    if (!start(sent, out, b, &p)) return false;
    last_component(p, last, &last_end);
    size_t from = b->used;
    if (!add_components(b, p, *last, false)) return false;
    if (!is_directory(out->host)) {
        b->used = from;
        out->host[from] = '\0';
        if (!add_components(b, p, *last, true)) return false;
    }
    out->at_root = b->used == b->floor;
    return true;
}

// Lexically first; when the whole name is not there as it stands, once more
// looking each component up.  A device is named by its last component alone.
static bool walk(const char *sent, dos_name *out) {
    building b = {out->host, 0, 0};
    out->host[0] = '\0';
    out->device = dos_no_device;
    const char *p, *last, *last_end;
    if (!start(sent, out, &b, &p)) return false;
    last_component(p, &last, &last_end);
    size_t n = trimmed(last, (size_t)(last_end - last));
    char component[NAME_MAX + 1];
    if (n > 0 && n <= NAME_MAX) {
        snprintf(component, sizeof component, "%.*s", (int)n, last);
        out->device = dos_device_named(component);
    }
    if (out->device != dos_no_device) {
        b.used = 0;
        if (!walk_directories(sent, out, &b, &last)) return false;
        if (is_directory(out->host)) return true;
        errno = ENOENT;
        return false;
    }
    bool dir_meant = last == last_end && last_end > p;
    size_t from = b.used;
    for (int pass = 0; pass < 2; pass++) {
        b.used = from;
        out->host[from] = '\0';
        if (!add_components(&b, p, last_end, pass == 1)) return false;
        if (!dir_meant && b.used > b.floor && out->host[b.used - 1] == '/') out->host[--b.used] = '\0';
        if (pass == 0 && exists(out->host)) break;
    }
    if (out->host[0] == '\0') strcpy(out->host, ".");
    return true;
}

bool dos_resolve(const char *sent, dos_name *out) {
    if (exact) {
        out->drive = -1;
        out->device = dos_no_device;
        out->changed = false;
        if (strlen(sent) > (size_t)dos_host_chars) {
            errno = ENAMETOOLONG;
            return false;
        }
        strcpy(out->host, sent);
        return true;
    }
    if (sent[0] == '\0') {  // names nothing, as it names nothing to the host
        errno = ENOENT;
        return false;
    }
    if (!walk(sent, out)) return false;
    out->changed = out->device == dos_no_device && strcmp(out->host, sent) != 0;
    return true;
}

bool dos_resolve_to_read(const char *sent, dos_name *out) {
    reading_only = true;
    bool ok = dos_resolve(sent, out);
    reading_only = false;
    return ok;
}

bool dos_resolve_pattern(const char *sent, dos_name *out, const char **pattern) {
    out->changed = false;
    out->at_root = false;
    if (exact) {
        const char *slash = strrchr(sent, '/');
        *pattern = slash != nullptr ? slash + 1 : sent;
        size_t n = (size_t)(*pattern - sent);
        if (n > (size_t)dos_host_chars) {
            errno = ENAMETOOLONG;
            return false;
        }
        memcpy(out->host, sent, n);
        out->host[n] = '\0';
        out->drive = -1;
        out->device = dos_no_device;
        return true;
    }
    building b = {out->host, 0, 0};
    out->host[0] = '\0';
    out->device = dos_no_device;
    return walk_directories(sent, out, &b, pattern);
}

bool dos_change_dir(const char *sent) {
    dos_name n;
    if (!dos_resolve(sent, &n)) return false;
    if (n.device != dos_no_device || n.drive < 0 || !is_directory(n.host)) {
        errno = ENOTDIR;
        return false;
    }
    const char *root = roots[n.drive];
    const char *below = strcmp(n.host, ".") == 0 ? "" : n.host + strlen(root);
    size_t len = strlen(below);
    if (len + 2 > PATH_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    snprintf(current_dirs[n.drive], PATH_MAX, "%s%s", below, len > 0 && below[len - 1] != '/' ? "/" : "");
    return true;
}

bool dos_current_dir(int drive, char *out, size_t size) {
    if (!dos_drive_mapped(drive) || size < 2) return false;
    const char *dir = current_dirs[drive];
    size_t i = 0;
    out[i++] = '\\';
    for (const char *p = dir; *p != '\0' && i + 1 < size; p++)
        if (!(*p == '/' && p[1] == '\0')) out[i++] = *p == '/' ? '\\' : *p;
    out[i] = '\0';
    return true;
}
