// Reading a file the way a DOS program does, in the chunks it asks for, from
// a read-ahead buffer, as DOS answered such reads from its own buffers.  The
// chunks come out as read() gives them on a regular file; the system calls
// are a few dozen times fewer.  One file at a time is read ahead (the boot
// file); any other descriptor is read directly.
//
// A file that is not a regular one (a named pipe, `<(generator)`, a device)
// may keep the server waiting, at the open for a writer or at a read for
// more bytes: there the wait answers a break and sends what the link adapter
// holds for the network meanwhile (host/link.h).  An interrupted call never
// passes for a failure.
#pragma once
#include <sys/types.h>

int dos_open_read(const char *name);             // open(name, O_RDONLY)

// open(name, O_RDONLY), but a named pipe opens at once instead of waiting
// for its writer: the wait for the writer is then the wait for its first
// bytes, which a poll can share with the link and a break can end.  The
// descriptor is non-blocking and close-on-exec.
int dos_open_at_once(const char *name);
ssize_t dos_read(int fd, void *into, size_t n);  // read(fd, into, n)
int dos_close(int fd);                           // close(fd)

// Whether `name` could be opened for reading, without taking a byte of it or
// waiting: a named pipe or a device is only checked for its permission, since
// opening one may wait for a writer or change its state.
bool dos_can_open_read(const char *name);
