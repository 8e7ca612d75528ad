// descriptors: what every part of netside does with a descriptor (the
// bounded wait, the whole write, the single read) and how it words an OS
// failure. Private to netlib: the users see netside.h only.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <cerrno>

#include "netside.h"

namespace netside::detail {

using Clock = std::chrono::steady_clock;

std::string seconds(Millis t);  // "1.5 s", for timeout messages
std::string os_error(std::string_view what, int err = errno);  // "what: reason"

// Waits until fd is ready for `events` or the deadline passes. Gives false on
// timeout. Readiness includes hang-up and error, which the caller's read or
// write then reports.
bool await_fd(int fd, short events, Clock::time_point deadline);

void set_nonblocking(int fd);
void close_fd(int& fd);  // closes if open; leaves -1

// Writes everything to a non-blocking descriptor; a peer that has gone
// (EPIPE, ECONNRESET, EIO on a terminal) ends the write silently.
void write_all(int fd, std::string_view bytes, bool socket, Millis timeout, std::string_view what);

enum class ReadResult { data, eof, again };

// One read from a non-blocking descriptor. A reset connection (the peer
// closed with our bytes still unread) and EIO of a terminal whose other side
// closed both count as the end.
ReadResult read_once(int fd, char* buffer, std::size_t size, std::size_t& got, bool socket);

}  // namespace netside::detail
