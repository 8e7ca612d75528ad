// The current drive and directories, and DOS's operations on names.  See
// dos_dir.h.
#include "host/files/dos_dir.h"
#include "host/files/dos_rename.h"
#include "host/files/host_files.h"
#include "host/process/host_seams.h"

#include <cctype>
#include <cerrno>
#include <climits>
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

// A host name that a lookup did not find: the file (2) or its directory (3).
static uint16_t missing(const char *host, int err) {
    if (err != ENOENT) return dos_error_of(err);
    char dir[PATH_MAX];
    snprintf(dir, sizeof dir, "%s", host);
    char *slash = strrchr(dir, '/');
    if (slash == nullptr) return dos_file_not_found;
    if (slash == dir) slash[1] = '\0';
    else *slash = '\0';
    struct stat st;
    return host_stat(dir, &st, true) == 0 && S_ISDIR(st.st_mode) ? dos_file_not_found : dos_path_not_found;
}

// ---- Names, drives and the current directory ----

int dos_drive_count() {
    int count = 5;
    for (int d = count; d < dos_drives; d++)
        if (dos_drive_mapped(d)) count = d + 1;
    return count;
}

// The error of a name the DOS names could not resolve.
static uint16_t name_error(int err) {
    if (err == ENODEV) return dos_bad_drive;
    return err == ENOENT || err == EINVAL || err == ENAMETOOLONG ? dos_path_not_found : dos_error_of(err);
}

static uint16_t host_name_of(const char *name, char *out, size_t size, bool (*resolve)(const char *, dos_name *)) {
    static dos_name reached;
    if (!resolve(name, &reached)) return name_error(errno);
    if (reached.device != dos_no_device) return dos_access_denied;
    const char *host = host_name(reached.host);  // the fuzz build keeps names in its own directory
    if ((size_t)snprintf(out, size, "%s", host) >= size) return dos_path_not_found;
    return dos_ok;
}

uint16_t dos_host_name(const char *name, char *out, size_t size) {
    return host_name_of(name, out, size, dos_resolve);
}

uint16_t dos_host_name_to_read(const char *name, char *out, size_t size) {
    return host_name_of(name, out, size, dos_resolve_to_read);
}

uint16_t dos_get_directory(int drive, char *out, size_t size) {
    int d = drive == 0 ? dos_current_drive() : drive - 1;
    char here[PATH_MAX];
    if (d < 0 || !dos_current_dir(d, here, sizeof here)) return dos_bad_drive;
    size_t i = 0;
    for (const char *p = here + 1; *p != '\0' && i + 1 < size; p++) out[i++] = (char)toupper((unsigned char)*p);
    out[i] = '\0';
    return dos_ok;
}

// DOS kept a current directory of at most 63 characters (47h's 64 bytes
// with the zero); a longer one is refused, so 47h never answers a cut name
// that leads elsewhere or nowhere.
const size_t dos_directory_chars = 63;

uint16_t dos_change_directory(const char *name) {
    if (name[0] == '\0') return dos_path_not_found;
    int drive = isalpha((unsigned char)name[0]) && name[1] == ':' ? toupper((unsigned char)name[0]) - 'A'
                                                                  : dos_current_drive();
    static char before[PATH_MAX + 2], now[PATH_MAX];
    before[0] = (char)('A' + drive);
    before[1] = ':';
    bool known = dos_current_dir(drive, before + 2, sizeof before - 2);
    if (!dos_change_dir(name)) return errno == ENODEV ? dos_bad_drive : dos_path_not_found;
    if (dos_current_dir(drive, now, sizeof now) && strlen(now + 1) <= dos_directory_chars) return dos_ok;
    // As it was; should that be gone meanwhile, the drive's root.
    if (!known || !dos_change_dir(before)) {
        before[2] = '\\';
        before[3] = '\0';
        dos_change_dir(before);
    }
    return dos_path_not_found;
}

// ---- Directories and files ----

uint16_t dos_make_directory(const char *name) {
    // Confined, no directory is made: a new directory could be a step of a
    // link someone planted in DIR (x -> newname/../../secret) and aim it
    // outside, as a directory renamed to that name would.
    if (host_files_confined()) return dos_access_denied;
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

// Whether the directory `host` is the current directory of a drive.
static bool a_current_directory(const char *host) {
    struct stat target, here;
    if (host_stat(host, &target, true) != 0) return false;
    for (int d = 0; d < dos_drives; d++) {
        char name[4] = {(char)('A' + d), ':', '.', '\0'}, reached[PATH_MAX];
        if (dos_drive_mapped(d) && dos_host_name(name, reached, sizeof reached) == dos_ok &&
            host_stat(reached, &here, true) == 0 && here.st_dev == target.st_dev && here.st_ino == target.st_ino)
            return true;
    }
    return false;
}

uint16_t dos_remove_directory(const char *name) {
    char host[4096];
    uint16_t e = dos_host_name(name, host, sizeof host);
    if (e != dos_ok) return e == dos_bad_drive ? e : dos_path_not_found;
    if (a_current_directory(host)) return dos_current_directory;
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
    if (host_stat(host, &st, false) != 0) return missing(host, errno);
    if (S_ISDIR(st.st_mode)) return dos_access_denied;
    if (dos_unlink_file(host) != 0) return dos_error_of(errno);
    return dos_ok;
}

uint16_t dos_rename_file(const char *present, const char *new_name) {
    static dos_name from, to;
    if (!dos_resolve(present, &from)) return name_error(errno);
    if (!dos_resolve(new_name, &to)) return errno == ENODEV ? dos_bad_drive : dos_path_not_found;
    if (from.device != dos_no_device || to.device != dos_no_device) return dos_access_denied;
    if (from.drive != to.drive) return dos_not_same_device;
    struct stat st;
    if (host_stat(host_name(from.host), &st, false) != 0) return missing(host_name(from.host), errno);
    if (dos_rename(from.host, to.host) != 0) return errno == ENOENT ? dos_path_not_found : dos_access_denied;
    return dos_ok;
}

// ---- Attributes, stamps, free space ----

uint8_t dos_attributes_of(const struct stat &st) {
    if (S_ISDIR(st.st_mode)) return dos_directory;
    return (uint8_t)(dos_archive | ((st.st_mode & S_IWUSR) ? 0 : dos_read_only));
}

uint16_t dos_get_attributes(const char *name, uint8_t *attributes) {
    char host[4096];
    uint16_t e = dos_host_name_to_read(name, host, sizeof host);
    if (e != dos_ok) return e;
    struct stat st;
    if (host_stat(host, &st, true) != 0) return missing(host, errno);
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
    if (fd < 0) return missing(host, errno);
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
    int d = drive == 0 ? dos_current_drive() : drive - 1;
    char root[4] = {(char)('A' + d), ':', '\\', '\0'}, host[PATH_MAX];
    if (d < 0 || d >= dos_drives || dos_host_name(root, host, sizeof host) != dos_ok) return dos_bad_drive;
    int fd = host_open_read(host, O_PATH | O_DIRECTORY);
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
