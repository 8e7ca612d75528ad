// Opening and reading the host files the network names, as buffered streams.
// A regular file never keeps the server waiting; a named pipe or a device
// may, at the open for its other end and at a read for more bytes.  Those
// waits answer a break and send what the link adapter holds meanwhile
// (host/link.h), and an interrupted call never passes for a failure.
#pragma once
#include <cstddef>
#include <cstdio>

// fopen(name, mode).  Opened for input, a named pipe opens at once, and the
// wait for its writer is the first read's.
FILE *dos_fopen(const char *name, const char *mode);

// fread(into, 1, n, fp).  `as_bytes_come`: fp is unbuffered and not a regular
// file; each read of its descriptor then waits until the host has bytes and
// takes no more than are there, so that it is never blocked where a break or
// a closed link goes unseen.
size_t dos_fread(FILE *fp, char *into, size_t n, bool as_bytes_come);
