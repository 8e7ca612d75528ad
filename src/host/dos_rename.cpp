// Renaming without replacing.  See dos_rename.h.
#include "host/dos_rename.h"
#include "host/host_seams.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

int dos_rename(const char *present, const char *new_name) {
    present = host_name(present);
    new_name = host_name(new_name);
    if (renameat2(AT_FDCWD, present, AT_FDCWD, new_name, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without the no-replace rename: a second link to the file
    // fails when the new name exists, and only then is the old name dropped.
    if (link(present, new_name) != 0) return -1;
    if (unlink(present) != 0) {
        unlink(new_name);
        return -1;
    }
    return 0;
}
