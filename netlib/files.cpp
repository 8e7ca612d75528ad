// files: a fresh temporary directory, and whole files read and written.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "descriptors.h"

namespace netside {

using detail::os_error;

TempDir::TempDir(std::string_view prefix) {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. The six X are the part of the name that mkdtemp requires and
  // replaces.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + std::string(prefix) + "-XXXXXX";
  // mkdtemp writes the chosen name into pattern itself, which is why pattern is the path
  // afterwards.
  if (!::mkdtemp(pattern.data())) throw Failure(os_error("mkdtemp " + pattern));
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code, remove_all reports a failed removal there instead of throwing, which in a
  // destructor would end the program.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot read " + path);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void write_file(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw Failure("cannot write " + path);
}

bool file_exists(const std::string& path) {
  // lstat does not follow a symbolic link, so one whose target is missing still exists here.
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace netside
