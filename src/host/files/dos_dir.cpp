// The current drive and directories, and DOS's operations on names.  See
// dos_dir.h.
#include "host/files/dos_dir.h"
#include "host/files/dos_rename.h"
#include "host/files/host_files.h"
#include "host/process/host_seams.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

uint16_t dos_error_of(int err) {
    switch (err) {
    case ENOENT: return dos_file_not_found;
    case ENOTDIR: case ENAMETOOLONG: case ELOOP: case EXDEV: return dos_path_not_found;
    default: return dos_access_denied;
    }
}

// ---- Drives and the current directory of each ----

const int drive_letters = 26;
const int drive_c = 2;
const size_t directory_chars = 128;  // host bytes of a current directory

static int current_drive = drive_c;
// Host names relative to each drive's root, "" at the root.
static char current_directory[drive_letters][directory_chars];

bool dos_drive_valid(int drive) { return drive == drive_c; }

int dos_current_drive() { return current_drive; }

bool dos_select_drive(int drive) {
    if (!dos_drive_valid(drive)) return false;
    current_drive = drive;
    return true;
}

int dos_drive_count() { return 5; }  // A: to E:, as a DOS without LASTDRIVE had

// A name's drive and the rest of it.
static int drive_of(const char *name, const char **rest) {
    *rest = name;
    if (isalpha((unsigned char)name[0]) && name[1] == ':') {
        *rest = name + 2;
        return toupper((unsigned char)name[0]) - 'A';
    }
    return current_drive;
}

static bool separator(char c) { return c == '\\' || c == '/'; }

// Appends the components of `p` to the host name `out` of `used` bytes,
// taking "." and ".." as DOS did: ".." at the root leads nowhere.
static uint16_t append_components(const char *p, char *out, size_t size, size_t used) {
    while (*p != '\0') {
        while (separator(*p)) p++;
        const char *end = p;
        while (*end != '\0' && !separator(*end)) end++;
        size_t n = (size_t)(end - p);
        if (n == 0) break;
        if (n == 1 && p[0] == '.') {
        } else if (n == 2 && p[0] == '.' && p[1] == '.') {
            if (used == 0) return dos_path_not_found;
            while (used > 0 && out[used - 1] != '/') used--;
            if (used > 0) used--;  // the slash before the last component
        } else {
            if (used + (used > 0) + n >= size) return dos_path_not_found;
            if (used > 0) out[used++] = '/';
            memcpy(out + used, p, n);
            used += n;
        }
        p = end;
    }
    out[used] = '\0';
    return dos_ok;
}

// The drive and the host name relative to its root ("" the root itself).
static uint16_t resolve_on_drive(const char *name, int *drive, char *out, size_t size) {
    const char *rest;
    *drive = drive_of(name, &rest);
    if (!dos_drive_valid(*drive)) return dos_bad_drive;
    size_t used = 0;
    if (!separator(rest[0])) {
        used = strlen(current_directory[*drive]);
        if (used >= size) return dos_path_not_found;
        memcpy(out, current_directory[*drive], used);
    }
    return append_components(rest, out, size, used);
}

uint16_t dos_host_name(const char *name, char *out, size_t size) {
    if (name[0] == '/') {  // the host's own absolute name
        if (strlen(name) >= size) return dos_path_not_found;
        strcpy(out, name);
    } else {
        int drive;
        uint16_t e = resolve_on_drive(name, &drive, out, size);
        if (e != dos_ok) return e;
        if (out[0] == '\0') strcpy(out, ".");
    }
    const char *reached = host_name(out);  // the fuzz build keeps names in its own directory
    if (reached != out && (size_t)snprintf(out, size, "%s", reached) >= size) return dos_path_not_found;
    return dos_ok;
}

const char *dos_in_current_directory(const char *name, char *out, size_t size) {
    const char *here = current_directory[current_drive];
    if (here[0] == '\0' || name[0] == '/' || name[0] == '\\' || name[0] == '\0') return name;
    if (isalpha((unsigned char)name[0]) && name[1] == ':') return name;
    if ((size_t)snprintf(out, size, "%s/%s", here, name) >= size) return name;
    return out;
}

uint16_t dos_get_directory(int drive, char *out, size_t size) {
    int d = drive == 0 ? current_drive : drive - 1;
    if (d < 0 || d >= drive_letters || !dos_drive_valid(d)) return dos_bad_drive;
    const char *p = current_directory[d];
    size_t i = 0;
    for (; p[i] != '\0' && i + 1 < size; i++)
        out[i] = p[i] == '/' ? '\\' : (char)toupper((unsigned char)p[i]);
    out[i] = '\0';
    return dos_ok;
}

uint16_t dos_change_directory(const char *name) {
    if (name[0] == '\0') return dos_path_not_found;
    int drive;
    char host[directory_chars];
    uint16_t e = resolve_on_drive(name, &drive, host, sizeof host);
    if (e != dos_ok) return e == dos_bad_drive ? e : dos_path_not_found;
    struct stat st;
    if (host_stat(host[0] == '\0' ? "." : host, &st, true) != 0 || !S_ISDIR(st.st_mode))
        return dos_path_not_found;
    strcpy(current_directory[drive], host);
    return dos_ok;
}

// ---- Directories and files ----

uint16_t dos_make_directory(const char *name) {
    char host[4096];
    uint16_t e = dos_host_name(name, host, sizeof host);
    if (e != dos_ok) return e == dos_bad_drive ? e : dos_path_not_found;
    host_parent p;
    if (!host_parent_open(host, &p)) return dos_path_not_found;
    int rc = mkdirat(p.fd, p.last, 0777);
    int err = errno;
    host_parent_close(&p);
    if (rc == 0) return dos_ok;
    return err == ENOENT || err == ENOTDIR ? dos_path_not_found : dos_access_denied;
}

// Whether `host` is the current directory of a drive, or holds one.
static bool holds_a_current_directory(const char *host) {
    size_t n = strlen(host);
    for (const char *here : current_directory)
        if (strncmp(here, host, n) == 0 && (here[n] == '\0' || here[n] == '/')) return true;
    return false;
}

uint16_t dos_remove_directory(const char *name) {
    char host[4096];
    uint16_t e = dos_host_name(name, host, sizeof host);
    if (e != dos_ok) return e == dos_bad_drive ? e : dos_path_not_found;
    if (strcmp(host, ".") == 0) return dos_access_denied;  // a drive's root
    if (holds_a_current_directory(host)) return dos_current_directory;
    host_parent p;
    if (!host_parent_open(host, &p)) return dos_path_not_found;
    int rc = unlinkat(p.fd, p.last, AT_REMOVEDIR);
    int err = errno;
    host_parent_close(&p);
    if (rc == 0) return dos_ok;
    return err == ENOENT || err == ENOTDIR ? dos_path_not_found : dos_access_denied;
}

int dos_unlink_file(const char *host) {
    struct stat st;
    if (host_stat(host, &st, true) == 0 && !S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR)) {
        errno = EACCES;
        return -1;
    }
    return host_unlink(host);
}

uint16_t dos_delete(const char *name) {
    char host[4096];
    uint16_t e = dos_host_name(name, host, sizeof host);
    if (e != dos_ok) return e;
    struct stat st;
    if (host_stat(host, &st, false) != 0) return dos_error_of(errno);
    if (S_ISDIR(st.st_mode)) return dos_access_denied;
    if (dos_unlink_file(host) != 0) return dos_error_of(errno);
    return dos_ok;
}

uint16_t dos_rename_file(const char *present, const char *new_name) {
    char from[4096], to[4096];
    int from_drive, to_drive;
    const char *rest;
    from_drive = drive_of(present, &rest);
    to_drive = drive_of(new_name, &rest);
    uint16_t e = dos_host_name(present, from, sizeof from);
    if (e != dos_ok) return e;
    e = dos_host_name(new_name, to, sizeof to);
    if (e != dos_ok) return e == dos_bad_drive ? e : dos_path_not_found;
    if (from_drive != to_drive) return dos_not_same_device;
    struct stat st;
    if (host_stat(from, &st, false) != 0) return dos_error_of(errno);
    if (dos_rename(from, to) != 0) return errno == ENOENT ? dos_path_not_found : dos_access_denied;
    return dos_ok;
}

// ---- Attributes, stamps, free space ----

uint8_t dos_attributes_of(const struct stat &st) {
    if (S_ISDIR(st.st_mode)) return dos_directory;
    return (uint8_t)(dos_archive | ((st.st_mode & S_IWUSR) ? 0 : dos_read_only));
}

uint16_t dos_get_attributes(const char *name, uint8_t *attributes) {
    char host[4096];
    uint16_t e = dos_host_name(name, host, sizeof host);
    if (e != dos_ok) return e;
    struct stat st;
    if (host_stat(host, &st, true) != 0) return dos_error_of(errno);
    *attributes = dos_attributes_of(st);
    return dos_ok;
}

uint16_t dos_set_attributes(const char *name, uint8_t attributes) {
    char host[4096];
    uint16_t e = dos_host_name(name, host, sizeof host);
    if (e != dos_ok) return e;
    if (attributes & (dos_directory | dos_volume)) return dos_access_denied;
    // The file as the lookup reached it (beneath DIR when confined), changed
    // through its descriptor's name, so that no link is followed elsewhere.
    int fd = host_open_read(host, O_PATH);
    if (fd < 0) return dos_error_of(errno);
    struct stat st;
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    int rc = fstat(fd, &st);
    if (rc == 0 && !S_ISDIR(st.st_mode)) {
        mode_t mode = st.st_mode & 07777;
        mode = (attributes & dos_read_only) ? (mode & ~S_IWUSR) : (mode | S_IWUSR);
        if (mode != (st.st_mode & 07777)) rc = chmod(self, mode);
    }
    int err = errno;
    close(fd);
    return rc == 0 ? dos_ok : dos_error_of(err);
}

void dos_stamp_of(time_t t, uint16_t *time, uint16_t *date) {
    struct tm lt;
    if (localtime_r(&t, &lt) == nullptr || lt.tm_year < 80) {
        *time = 0;
        *date = (1 << 5) | 1;  // 1 January 1980, 00:00:00
        return;
    }
    if (lt.tm_year > 207) {
        *time = (23 << 11) | (59 << 5) | 29;  // 31 December 2107, 23:59:58
        *date = (127 << 9) | (12 << 5) | 31;
        return;
    }
    *time = (uint16_t)((lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec / 2));
    *date = (uint16_t)(((lt.tm_year - 80) << 9) | ((lt.tm_mon + 1) << 5) | lt.tm_mday);
}

time_t dos_stamp_time(uint16_t time, uint16_t date) {
    struct tm lt {};
    lt.tm_sec = (time & 0x1F) * 2;
    lt.tm_min = (time >> 5) & 0x3F;
    lt.tm_hour = time >> 11;
    lt.tm_mday = date & 0x1F;
    lt.tm_mon = ((date >> 5) & 0x0F) - 1;
    lt.tm_year = (date >> 9) + 80;
    lt.tm_isdst = -1;
    return mktime(&lt);
}

// The smallest cluster of 512-byte sectors (at most 64 of them) in which the
// disk's size fits DOS's count of clusters; a larger disk is shown as the
// largest DOS could hold.
uint16_t dos_free_space(int drive, dos_space *s) {
    int d = drive == 0 ? current_drive : drive - 1;
    if (d < 0 || d >= drive_letters || !dos_drive_valid(d)) return dos_bad_drive;
    int fd = host_open_read(".", O_PATH | O_DIRECTORY);
    struct statvfs v;
    int rc = fd < 0 ? -1 : fstatvfs(fd, &v);
    if (fd >= 0) close(fd);
    if (rc != 0) return dos_bad_drive;
    const uint64_t most_clusters = 65524, sector = 512;
    uint64_t total = (uint64_t)v.f_blocks * v.f_frsize, avail = (uint64_t)v.f_bavail * v.f_frsize;
    uint64_t per_cluster = 1;
    while (per_cluster < 64 && total / (per_cluster * sector) > most_clusters) per_cluster *= 2;
    uint64_t cluster = per_cluster * sector;
    s->sectors_per_cluster = (uint16_t)per_cluster;
    s->bytes_per_sector = (uint16_t)sector;
    s->total_clusters = (uint16_t)(total / cluster < most_clusters ? total / cluster : most_clusters);
    s->free_clusters = (uint16_t)(avail / cluster < most_clusters ? avail / cluster : most_clusters);
    return dos_ok;
}
