// Reaching the files the network names.  Unconfined, a name is taken as it
// stands, relative to the current directory.  Confined (confine.h), every
// lookup is made by the kernel beneath one directory: a name that climbs out
// with "..", starts with "/", or passes through a symbolic link leading
// outside fails as a refused name would, also when the link is swapped in
// during the call.  Every descriptor opened here is close-on-exec.
#pragma once
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>

// Names resolve beneath the directory open as `dir_fd` from now on.
void host_files_confine(int dir_fd);
bool host_files_confined();

// Whether the lookups of this kernel can be confined (false: errno tells why).
bool host_files_can_confine(int dir_fd);

// open(name, flags) for reading (O_NONBLOCK allowed).
int host_open_read(const char *name, int flags);

// fopen(), for the modes "r", "w" and "a", each with "+", "b", "t", "x" or "e".
// `at_once`: a named pipe without a reader fails with ENXIO instead of
// waiting for one; the stream is blocking all the same.
FILE *host_fopen(const char *name, const char *mode, bool at_once = false);

// stat() when `follow`, else lstat().
int host_stat(const char *name, struct stat *st, bool follow);

DIR *host_opendir(const char *name);

// unlink(): the name itself goes, also when it is a symbolic link.
int host_unlink(const char *name);

// The directory that holds a name's last part, and that part, so that the
// entry is changed through the directory as it was found.
struct host_parent {
    int fd;            // AT_FDCWD when unconfined
    const char *last;  // into `path`
    char path[4096];
};
bool host_parent_open(const char *name, host_parent *p);
void host_parent_close(host_parent *p);
