// Renaming a file as DOS does: a name that exists is never replaced (Linux's
// rename() would silently destroy the file that has it).
#pragma once

// Gives the file `present` the name `new_name`, which may lie in another
// directory of the same file system.  0 on success, -1 when the file is
// missing, `new_name` exists, a path is bad or access is refused, or the
// file is read-only for its owner (EACCES), whoever runs the server;
// confined, also when `present` is a directory or a symbolic link, or is no
// longer the file found there once renamed.
int dos_rename(const char *present, const char *new_name);
