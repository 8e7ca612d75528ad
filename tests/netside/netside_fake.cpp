// A stand-in server for the library's self-test: it sits on the inherited
// link (descriptor 3) and control channel (descriptor 4) and does one small
// thing, chosen by its first argument, so that the test can check the
// library's plumbing without the real server.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int link_fd = 3;
constexpr int control_fd = 4;

bool read_exact(int fd, void* buffer, size_t n) {
  auto* p = static_cast<char*>(buffer);
  while (n) {
    ssize_t r = read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

void write_all(int fd, const void* buffer, size_t n) {
  auto* p = static_cast<const char*>(buffer);
  while (n) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) std::exit(90);
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void write_text(int fd, const std::string& s) { write_all(fd, s.data(), s.size()); }

std::string read_line(int fd) {
  std::string line;
  char c;
  while (read_exact(fd, &c, 1) && c != '\n') line.push_back(c);
  return line;
}

std::uint8_t boot_byte(std::uint64_t i) { return static_cast<std::uint8_t>(i ^ (i >> 8) ^ (i >> 16)); }

int hexval(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  long n = argc > 2 ? std::strtol(argv[2], nullptr, 0) : 0;

  if (mode == "echo") {  // the link back to itself until it ends
    char buffer[4096];
    for (;;) {
      ssize_t r = read(link_fd, buffer, sizeof buffer);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return 0;
      write_all(link_fd, buffer, static_cast<size_t>(r));
    }
  }
  if (mode == "send") {  // the given hex bytes on the link, then exit
    std::string bytes;
    for (const char* h = argv[2]; h[0] && h[1]; h += 2) bytes.push_back(static_cast<char>(hexval(h[0]) * 16 + hexval(h[1])));
    write_text(link_fd, bytes);
    return 0;
  }
  if (mode == "read") {  // n bytes from the link, shown on stdout, then exit 5
    std::string bytes(static_cast<size_t>(n), '\0');
    if (!read_exact(link_fd, bytes.data(), bytes.size())) return 91;
    for (unsigned char c : bytes) std::printf("%02X", c);
    std::printf("\n");
    return 5;
  }
  if (mode == "boot") {  // n boot bytes on the link, then a 4-byte answer back
    static char chunk[65536];
    for (long done = 0; done < n;) {
      long part = std::min<long>(n - done, sizeof chunk);
      for (long i = 0; i < part; ++i) chunk[i] = static_cast<char>(boot_byte(static_cast<std::uint64_t>(done + i)));
      write_all(link_fd, chunk, static_cast<size_t>(part));
      done += part;
    }
    char answer[4];
    if (!read_exact(link_fd, answer, 4)) return 92;
    write_all(1, answer, 4);
    return 0;
  }
  if (mode == "peek") {  // n peeks at offsets 0, 4, 8, ...; the words on stdout
    for (long i = 0; i < n; ++i) {
      std::uint32_t address = 0x80000000u + static_cast<std::uint32_t>(4 * i);
      unsigned char request[5] = {1, static_cast<unsigned char>(address), static_cast<unsigned char>(address >> 8),
                                  static_cast<unsigned char>(address >> 16), static_cast<unsigned char>(address >> 24)};
      write_all(link_fd, request, sizeof request);
      unsigned char word[4];
      if (!read_exact(link_fd, word, 4)) return 93;
      std::printf("%02X%02X%02X%02X\n", word[3], word[2], word[1], word[0]);
    }
    return 0;
  }
  if (mode == "control") {  // two lines, one line read, two lines
    write_text(control_fd, "reset 1\n");
    write_text(control_fd, "reset 0\n");
    std::printf("got %s\n", read_line(control_fd).c_str());
    write_text(control_fd, "analyse 1\n");
    write_text(control_fd, "analyse 0\n");
    return 0;
  }
  if (mode == "control-eof") {  // waits for the end of the control channel
    char c;
    while (read(control_fd, &c, 1) > 0) {
    }
    std::printf("control eof\n");
    return 3;
  }
  if (mode == "link-eof") {  // waits for the end of the link
    char c;
    while (read(link_fd, &c, 1) > 0) {
    }
    std::printf("link eof\n");
    return 4;
  }
  if (mode == "flood") {  // n bytes each on stdout and stderr, then "done" on the link
    std::string chunk(4096, 'o');
    std::string echunk(4096, 'e');
    for (long done = 0; done < n; done += 4096) {
      write_all(1, chunk.data(), static_cast<size_t>(std::min<long>(4096, n - done)));
      write_all(2, echunk.data(), static_cast<size_t>(std::min<long>(4096, n - done)));
    }
    write_text(link_fd, "done");
    return 0;
  }
  if (mode == "tty") {  // which standard streams are terminals; then one line of input
    std::printf("tty %d %d %d%s\n", isatty(0), isatty(1), isatty(2), getsid(0) == getpid() ? " leader" : "");
    std::fflush(stdout);
    char line[256] = "";
    if (!std::fgets(line, sizeof line, stdin)) return 94;
    line[std::strcspn(line, "\r\n")] = '\0';
    std::printf("got %s\n", line);
    return 0;
  }
  if (mode == "fds") {  // the open descriptors
    std::string list;
    for (int fd = 0; fd < 1024; ++fd)
      if (fcntl(fd, F_GETFD) >= 0) list.append(list.empty() ? "" : " ").append(std::to_string(fd));
    std::printf("%s\n", list.c_str());
    return 0;
  }
  if (mode == "signals") {  // the signal state it was started with
    struct sigaction pipe_action {}, int_action {};
    sigaction(SIGPIPE, nullptr, &pipe_action);
    sigaction(SIGINT, nullptr, &int_action);
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    bool empty = true;
    for (int s = 1; s < NSIG; ++s)
      if (sigismember(&mask, s) == 1) empty = false;
    std::printf("pipe %s, int %s, mask %s, %s\n", pipe_action.sa_handler == SIG_DFL ? "default" : "changed",
                int_action.sa_handler == SIG_DFL ? "default" : "changed", empty ? "empty" : "not empty",
                getpgrp() == getpid() ? "own group" : "shared group");
    return 0;
  }
  if (mode == "wait") {  // until a signal ends it
    for (;;) pause();
  }
  std::fprintf(stderr, "netside_fake: unknown mode '%s'\n", mode.c_str());
  return 99;
}
