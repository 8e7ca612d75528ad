// Renaming without replacing.  See dos_rename.h.
#include "host/files/dos_rename.h"
#include "host/files/host_files.h"
#include "host/process/host_seams.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// Both entries are changed through the directories that hold them, as they
// were found (beneath the confining directory when there is one).
static int rename_entries(const host_parent &from, const host_parent &to) {
    if (renameat2(from.fd, from.last, to.fd, to.last, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without the no-replace rename: a second link to the file
    // fails when the new name exists, and only then is the old name dropped.
    if (linkat(from.fd, from.last, to.fd, to.last, 0) != 0) return -1;
    if (unlinkat(from.fd, from.last, 0) != 0) {
        unlinkat(to.fd, to.last, 0);
        return -1;
    }
    return 0;
}

// Confined, nothing renamed may lead outside DIR from its new place: a link
// is moved only if its target, looked up from the new directory beneath
// DIR, resolves there; a directory, whose relative links would climb from
// elsewhere, keeps its parent.  The entry is looked at through the
// directory it is renamed from; the new directory is named as the network
// named it, which reaches the directory open as `to` unless another process
// moves it meanwhile (and such a process could re-aim links itself).
static bool stays_inside(const host_parent &from, const host_parent &to) {
    struct stat entry, from_dir, to_dir;
    if (fstatat(from.fd, from.last, &entry, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISDIR(entry.st_mode)) {
        if (fstat(from.fd, &from_dir) != 0 || fstat(to.fd, &to_dir) != 0) return false;
        if (from_dir.st_dev == to_dir.st_dev && from_dir.st_ino == to_dir.st_ino) return true;
        errno = EXDEV;
        return false;
    }
    if (!S_ISLNK(entry.st_mode)) return true;
    char target[4096], from_new_place[4096 + sizeof to.path];
    ssize_t n = readlinkat(from.fd, from.last, target, sizeof target);
    if (n < 0) return false;
    if ((size_t)n == sizeof target) {
        errno = ENAMETOOLONG;
        return false;
    }
    target[n] = '\0';
    const char *dir = to.last == to.path ? "." : to.path;  // the name's directory part
    snprintf(from_new_place, sizeof from_new_place, "%s/%s", dir, target);
    struct stat reached;
    return host_stat(from_new_place, &reached, true) == 0;
}

int dos_rename(const char *present, const char *new_name) {
    present = host_name(present);
    new_name = host_name(new_name);
    // Confined, a link that leads outside is not the network's to move.
    struct stat st;
    bool found = host_stat(present, &st, true) == 0;
    if (host_files_confined() && !found) return -1;
    if (found && !S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR)) {  // DOS kept read-only files
        errno = EACCES;
        return -1;
    }
    host_parent from, to;
    if (!host_parent_open(present, &from)) return -1;
    int rc = -1;
    if (host_parent_open(new_name, &to)) {
        if (!host_files_confined() || stays_inside(from, to)) rc = rename_entries(from, to);
        host_parent_close(&to);
    }
    host_parent_close(&from);
    return rc;
}
