// Where the boot file comes from, seen from the tool: a file it may read to
// compare, or one that only the server may read (a pipe, a device), which
// the tool leaves alone, and the descriptors the tool was given, which pass
// on to the server it starts as a shell would pass them.
#pragma once
#include "netside.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The descriptors above the standard three that the tool was started with;
// call it first, before the tool opens any of its own.
std::vector<int> given_descriptors();

// A boot file that reading would take from the server: not a regular file.
struct UnreadFile {
    std::string kind;  // "a pipe", "a device", "a socket"
    std::uint64_t dev = 0, ino = 0;
};
bool boot_file_unread(const std::string &file, UnreadFile *unread);

// Whether the server has sent the whole boot file of a pipe: it has closed
// the descriptor it opened on the file and sleeps, so nothing more comes
// until it is asked.  Its argument: whether bytes of the boot came.
std::function<bool(bool)> boot_sent_all(netside::Process *server, const UnreadFile &file, std::vector<int> given);
