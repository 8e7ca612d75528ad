// Renaming without replacing.  See dos_rename.h.
#include "host/files/dos_rename.h"
#include "host/files/host_files.h"
#include "host/process/host_seams.h"

#include <cerrno>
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

// Confined, only files are renamed: a file is never a step of a link's
// path, so no rename can change where a link leads, one planted in DIR by
// someone else included.  The entry is looked at without following it.
static bool a_file(const host_parent &from, struct stat *entry) {
    if (fstatat(from.fd, from.last, entry, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISDIR(entry->st_mode) && !S_ISLNK(entry->st_mode)) return true;
    errno = EPERM;
    return false;
}

// After the rename, the new name must be the file that was looked at: a
// second local process that swapped the entry meanwhile has had something
// else moved, which is not reported as done.
static bool still_the_file(const host_parent &to, const struct stat &entry) {
    struct stat now;
    if (fstatat(to.fd, to.last, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == entry.st_dev &&
        now.st_ino == entry.st_ino)
        return true;
    errno = EBUSY;
    return false;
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
        struct stat entry;
        if (!host_files_confined()) rc = rename_entries(from, to);
        else if (a_file(from, &entry) && rename_entries(from, to) == 0) rc = still_the_file(to, entry) ? 0 : -1;
        host_parent_close(&to);
    }
    host_parent_close(&from);
    return rc;
}
