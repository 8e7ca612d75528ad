// process_impl: the state of a server started as a child, shared by the
// files that start it (process_start.cpp), watch it (process.cpp), type at
// its terminal (terminal.cpp) and speak on its control channel
// (control.cpp). Private to netlib.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "netside.h"

namespace netside {

struct Process::Impl {
  std::string program;
  Millis timeout;
  pid_t pid = -1;
  bool reaped = false;
  Exit exit;

  int stdin_fd = -1;    // our end of the stdin pipe
  int pty_master = -1;  // our side of the terminal
  int control_fd = -1;  // our end of the control channel
  bool had_control = false;
  std::string control_buffer;
  bool control_eof = false;

  // Output collected by the reader thread: stdout pipe, stderr pipe, terminal.
  int out_fds[3] = {-1, -1, -1};
  int wake[2] = {-1, -1};
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::string buffers[3];
  bool eof[3] = {true, true, true};
  std::size_t cursors[3] = {0, 0, 0};
  std::thread reader;

  // Kills the child if it still runs (a broken test must not leave it
  // behind), reaps it, stops the reader and closes our ends.
  ~Impl();

  static const char* name(Stream s);
  void read_output();  // the reader thread's loop, until every stream ends
  bool try_reap(bool block);
  // What failure messages add about the server.
  std::string note();
  // Reads what the control channel holds (waiting for some if asked).
  void fill_control(bool wait_for_data, std::string_view what);
};

}  // namespace netside
