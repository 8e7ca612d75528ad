// The host of the fuzz build: what it links instead of the shell, the
// keyboard and the link adapter, and its side of the seams in host_seams.h.
// Nothing here starts a process, waits for the console or reaches a port,
// and every file name lands in one directory.
#pragma once

// Thrown by host_exit: a way out of the server, with its exit status.
struct host_exited {
    int status;
};

// Makes `dir` (an absolute path) the directory that every name maps into.
void fuzz_confine_to(const char *dir);
