// link: the network's end of the link, a connected stream socket: raw bytes,
// units and items with a bounded wait each, and the root processor's peeks.
#include <poll.h>

#include <cstdio>

#include "descriptors.h"

namespace netside {

using namespace detail;

// The descriptor is made non-blocking because the timeouts depend on it: read_once and write_all
// must come back with "again" for await_fd to do the waiting. A negative fd makes a link that is
// already closed.
Link::Link(int fd, Millis timeout) : fd_(fd), timeout_(timeout) {
  if (fd_ >= 0) set_nonblocking(fd_);
}

// The source is left with -1, so only one of the two links closes the descriptor.
Link::Link(Link&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), timeout_(other.timeout_), context_(std::move(other.context_)) {}

Link& Link::operator=(Link&& other) noexcept {
  // Without this test, moving a link onto itself would close its own descriptor first and lose it.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    timeout_ = other.timeout_;
    context_ = std::move(other.context_);
  }
  return *this;
}

Link::~Link() { close(); }

void Link::close() { close_fd(fd_); }

// Does not return: it throws Timeout or Failure, with the text of context_ added when one is set.
// The receive loops rely on this, as they would otherwise go round again after the end of the link
// or a timeout.
void Link::fail(const std::string& message, bool timeout) const {
  std::string text = message;
  if (context_) text += context_();
  if (timeout) throw Timeout(text);
  throw Failure(text);
}

void Link::need_open(std::string_view what) const {
  if (fd_ < 0) fail("link already closed by the test, while " + std::string(what));
}

void Link::send(std::string_view bytes) {
  need_open("sending " + hex(bytes, 16));
  write_all(fd_, bytes, true, timeout_, "on the link");
}

// Gives exactly n bytes or throws; a short result is never returned.
std::string Link::recv(std::size_t n, std::string_view what) {
  std::string out(n, '\0');
  recv_into(out.data(), n, what);
  return out;
}

// Collects n bytes over as many reads as it takes. With n at 0 it reads nothing, but the link must
// still be open.
void Link::recv_into(void* buffer, std::size_t n, std::string_view what) {
  need_open("awaiting " + std::string(what));
  auto* p = static_cast<char*>(buffer);
  std::size_t done = 0;
  auto deadline = Clock::now() + timeout_;
  while (done < n) {
    std::size_t got;
    // Large reads: the boot tests move tens of MiB.
    switch (read_once(fd_, p + done, std::min<std::size_t>(n - done, 1 << 20), got, true)) {
      case ReadResult::data:
        done += got;
        // Each chunk restarts the timeout, so a long transfer may take any time as long as bytes
        // keep coming.
        deadline = Clock::now() + timeout_;
        break;
      case ReadResult::eof:
        // The message shows at most the first 32 of the bytes that did come, enough to tell a
        // short answer from a wrong one.
        fail("link ended after " + std::to_string(done) + " of " + std::to_string(n) + " bytes while awaiting " +
             std::string(what) + (done ? "; got " + hex(std::string_view(p, done), 32) : std::string()));
      case ReadResult::again:
        if (!await_fd(fd_, POLLIN, deadline))
          fail("timed out after " + seconds(timeout_) + " awaiting " + std::string(what) + " on the link (" +
                   std::to_string(done) + " of " + std::to_string(n) + " bytes came" +
                   (done ? ": " + hex(std::string_view(p, done), 32) : std::string()) + ")",
               true);
        break;
    }
  }
}

// Here the end of the link is the normal way out, and a reset connection counts as one because
// read_once reports it so. Only silence longer than the timeout is a failure.
std::string Link::recv_to_eof(std::string_view what) {
  need_open("awaiting " + std::string(what));
  std::string out;
  char chunk[65536];
  auto deadline = Clock::now() + timeout_;
  for (;;) {
    std::size_t got;
    switch (read_once(fd_, chunk, sizeof chunk, got, true)) {
      case ReadResult::data:
        out.append(chunk, got);
        deadline = Clock::now() + timeout_;
        break;
      case ReadResult::eof:
        return out;
      case ReadResult::again:
        if (!await_fd(fd_, POLLIN, deadline))
          fail("timed out after " + seconds(timeout_) + " awaiting " + std::string(what) +
                   (out.empty() ? std::string() : " (bytes so far: " + hex(out, 32) + ")"),
               true);
        break;
    }
  }
}

// Reads all the way to the end before judging, so the message can give the full number of
// unexpected bytes. A link that stays open and silent ends in a Timeout from recv_to_eof.
void Link::expect_eof(std::string_view what) {
  std::string extra = recv_to_eof(what);
  if (!extra.empty())
    fail("expected " + std::string(what) + " and nothing else, but " + std::to_string(extra.size()) +
         " bytes came first: " + hex(extra, 48));
}

void Link::send_byte(std::uint8_t b) { send(enc_byte(b)); }
void Link::send_word(std::int16_t v) { send(enc_word(v)); }
void Link::send_long(std::int64_t v) { send(enc_long(v)); }
void Link::send_slice(std::string_view data, char pad) { send(enc_slice(data, pad)); }

std::uint8_t Link::recv_byte(std::string_view what) { return static_cast<std::uint8_t>(recv(1, what)[0]); }
Word Link::recv_word(std::string_view what) { return dec_word(recv(4, what)); }
std::uint32_t Link::recv_long(std::string_view what) { return dec_long(recv(4, what)); }

// The counterpart of enc_slice. Only the low half of the length word counts, while length_raw
// keeps all of it: 0x00010005 is read as 5 data bytes.
Record Link::recv_slice(std::string_view what) {
  Record r;
  r.length_raw = recv_long(std::string(what) + " (length word)");
  r.length = static_cast<std::uint16_t>(r.length_raw & 0xffff);
  if (r.length == 1) {
    // A single data byte travels with a second one. Both must be taken, or the extra byte would be
    // read as the start of the next unit; it is kept in dropped so that a test can look at it.
    std::string two = recv(2, std::string(what) + " (the 2 bytes after a length of 1)");
    r.data = two.substr(0, 1);
    r.dropped = two.substr(1);
  } else if (r.length > 0) {
    r.data = recv(r.length, std::string(what) + " (" + std::to_string(r.length) + " data bytes)");
  }
  return r;
}

void Link::send_tag(std::int64_t tag) { send(enc_tag(tag)); }
void Link::send_int32(std::int64_t v) { send(enc_int32(v)); }
// The tag, length and data are joined first and go out through a single send.
void Link::send_record(std::string_view data, char pad) { send(enc_record(data, pad)); }
void Link::send_empty_record() { send(enc_empty_record()); }

std::int32_t Link::recv_int32(std::string_view what) {
  std::uint32_t tag = recv_long(std::string(what) + " (tag word)");
  // The whole 32-bit word is compared, so a tag with anything in its upper half is refused even
  // when the lower half matches.
  if (tag != tag_int32)
    fail("expected the tag word 04 00 00 00 of " + std::string(what) + ", got " + hex(enc_long(tag)));
  return static_cast<std::int32_t>(recv_long(std::string(what) + " (value word)"));
}

Record Link::recv_record(std::string_view what) {
  std::uint32_t tag = recv_long(std::string(what) + " (tag word)");
  // This tag stands alone, with no length word to read after it. empty_tag tells such a record
  // from one sent with tag_record and a length of 0.
  if (tag == tag_empty_record) {
    Record r;
    r.empty_tag = true;
    return r;
  }
  if (tag != tag_record)
    fail("expected the tag word 08 00 00 00 or 0C 00 00 00 of " + std::string(what) + ", got " +
         hex(enc_long(tag)));
  return recv_slice(what);
}

// Takes whatever item comes, where recv_int32 and recv_record insist on one kind. An unknown tag
// is no failure: the item comes back with only its tag fields filled in, and nothing after the tag
// word has been read.
Item Link::recv_item(std::string_view what) {
  Item item;
  item.tag_raw = recv_long(std::string(what) + " (tag word)");
  // For the caller's use only; the choice below goes by tag_raw. A word of 0x00010004 gives tag 4
  // but is not taken for an INT32.
  item.tag = static_cast<std::uint16_t>(item.tag_raw & 0xffff);
  if (item.tag_raw == tag_int32)
    item.value = static_cast<std::int32_t>(recv_long(std::string(what) + " (INT32 value word)"));
  else if (item.tag_raw == tag_empty_record)
    item.record.empty_tag = true;
  else if (item.tag_raw == tag_record)
    item.record = recv_slice(what);
  return item;
}

// Answers exactly count peeks, each a request byte 01 and an address word, answered with one word.
// The addresses are returned in the order they came, repeats included. If word_at throws, that
// peek stays unanswered.
std::vector<std::uint32_t> Link::serve_peeks(std::size_t count,
                                             const std::function<std::uint32_t(std::uint32_t)>& word_at) {
  std::vector<std::uint32_t> addresses;
  addresses.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string which = "peek " + std::to_string(i + 1) + " of " + std::to_string(count);
    std::uint8_t request = recv_byte("the request byte 01 of " + which);
    if (request != 1) fail("expected the request byte 01 of " + which + ", got " + hex(enc_byte(request)));
    std::uint32_t address = recv_long("the address of " + which);
    addresses.push_back(address);
    send_long(word_at(address));
  }
  return addresses;
}

// Serves the peeks from image, whose first byte stands at address 0x80000000.
std::vector<std::uint32_t> Link::serve_peeks(std::size_t count, std::string_view image) {
  return serve_peeks(count, [this, image](std::uint32_t address) {
    // Unsigned, so an address below the base wraps to a large offset; the next line therefore
    // tests the address as well.
    std::uint32_t offset = address - 0x80000000u;
    // The offset is compared with the size before the subtraction, which would otherwise wrap. All
    // four bytes must lie inside: with an image of 8 bytes, 0x80000004 is served, but 0x80000005
    // leaves only 3 bytes and fails.
    if (address < 0x80000000u || offset > image.size() || image.size() - offset < 4) {
      char text[96];
      std::snprintf(text, sizeof text, "peek of address 0x%08X, outside the image of %zu bytes", address,
                    image.size());
      fail(text);
    }
    return dec_long(image.substr(offset, 4));
  });
}

}  // namespace netside
