// Renaming without replacing.  See dos_rename.h.
#include "host/dos_rename.h"
#include "host/host_files.h"
#include "host/host_seams.h"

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

int dos_rename(const char *present, const char *new_name) {
    present = host_name(present);
    new_name = host_name(new_name);
    // Confined, a link that leads outside is not the network's to move.
    struct stat st;
    if (host_files_confined() && host_stat(present, &st, true) != 0) return -1;
    host_parent from, to;
    if (!host_parent_open(present, &from)) return -1;
    int rc = -1;
    if (host_parent_open(new_name, &to)) {
        rc = rename_entries(from, to);
        host_parent_close(&to);
    }
    host_parent_close(&from);
    return rc;
}
