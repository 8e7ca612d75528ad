// control: the control channel, where the server writes its reset and
// analyse lines and the test answers with error lines, one line at a time.
#include <poll.h>

#include "descriptors.h"
#include "process_impl.h"

namespace netside {

using namespace detail;

namespace {

// Takes the complete lines off the front of buffer, without their newlines. An unfinished last
// line stays for a later call unless take_partial is set: "a\nb" gives "a" and leaves "b", or
// gives both and leaves nothing.
std::vector<std::string> split_lines(std::string& buffer, bool take_partial) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(buffer.substr(start, nl - start));
  buffer.erase(0, start);
  if (take_partial && !buffer.empty()) {
    lines.push_back(buffer);
    buffer.clear();
  }
  return lines;
}

}  // namespace

// Appends what arrives to control_buffer. With wait_for_data it returns after the first chunk or
// at the end of the channel; without it, it reads on until nothing more is ready and never waits.
void Process::Impl::fill_control(bool wait_for_data, std::string_view what) {
  if (control_fd < 0)
    throw Failure(had_control ? "the control channel was closed by the test, while " + std::string(what)
                              : "no control channel (start the process with Options::control), while " +
                                    std::string(what));
  // Set once per call, so a caller that loops over this function gets a fresh timeout for each
  // chunk.
  auto deadline = Clock::now() + timeout;
  char chunk[4096];
  for (;;) {
    if (control_eof) return;
    std::size_t got;
    switch (read_once(control_fd, chunk, sizeof chunk, got, true)) {
      case ReadResult::data:
        control_buffer.append(chunk, got);
        if (wait_for_data) return;
        break;
      case ReadResult::eof:
        // Stays set, so later calls return at once without data; a caller that loops must test it
        // or it would spin.
        control_eof = true;
        return;
      case ReadResult::again:
        if (!wait_for_data) return;
        if (!await_fd(control_fd, POLLIN, deadline))
          throw Timeout("timed out after " + seconds(timeout) + " awaiting " + std::string(what) +
                        (control_buffer.empty() ? "" : " (partial: \"" + printable(control_buffer) + "\")") +
                        note());
        break;
    }
  }
}

std::string Process::read_control_line() {
  Impl& p = *impl_;
  for (;;) {
    // The buffer is searched before the end is tested, so lines that came before the channel ended
    // are still handed out one by one.
    std::size_t nl = p.control_buffer.find('\n');
    if (nl != std::string::npos) {
      std::string line = p.control_buffer.substr(0, nl);
      p.control_buffer.erase(0, nl + 1);
      return line;
    }
    if (p.control_eof)
      throw Failure("control channel ended while awaiting a control line" +
                    (p.control_buffer.empty() ? "" : " (partial: \"" + printable(p.control_buffer) + "\")") +
                    p.note());
    p.fill_control(true, "a control line");
  }
}

void Process::send_control(std::string_view line) {
  Impl& p = *impl_;
  if (p.control_fd < 0) p.fill_control(false, "sending a control line");  // reports why
  std::string text(line);
  // Adds the newline only where it is missing; an empty line is sent as a lone newline.
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  write_all(p.control_fd, text, true, p.timeout, "on the control channel");
}

std::vector<std::string> Process::control_lines_so_far() {
  Impl& p = *impl_;
  p.fill_control(false, "control lines");
  return split_lines(p.control_buffer, false);
}

// The timeout bounds each wait for more data, not the whole time until the end. Text after the
// last newline is returned as a line of its own.
std::vector<std::string> Process::control_lines_until_eof() {
  Impl& p = *impl_;
  while (!p.control_eof) p.fill_control(true, "the end of the control channel");
  return split_lines(p.control_buffer, true);
}

// Lines already in control_buffer can still be read; once a call needs the descriptor,
// fill_control throws.
void Process::close_control() { close_fd(impl_->control_fd); }

}  // namespace netside
