// bytes: the byte images of the link's units and items, and the hex and
// printable texts that failure messages show them in.
#include <algorithm>
#include <cstdio>

#include "netside.h"

namespace netside {

namespace {

// Appends the least significant byte first by shifting 0, 8, 16 and 24 bits, so 0x0102 comes out
// as 02 01 00 00 whatever the byte order of the machine.
void put_long(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

std::string hex(std::string_view bytes, std::size_t max) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  std::size_t n = std::min(bytes.size(), max);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out.push_back(' ');
    auto b = static_cast<unsigned char>(bytes[i]);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  // The count here is the full size, not the number of bytes left out.
  if (bytes.size() > max) out += " ... (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

std::string unhex(std::string_view text) {
  std::string out;
  // -1 means no digit is waiting for its partner. Separators are skipped even between the two
  // digits of a pair, so "4 1" gives the single byte 0x41.
  int high = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else if (c == ' ' || c == '\n' || c == '\t' || c == ',') continue;
    else throw Failure("unhex: not a hex digit: '" + std::string(1, c) + "'");
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) throw Failure("unhex: odd number of digits in \"" + std::string(text) + "\"");
  return out;
}

// Keeps the tail of a long text, where hex keeps the head. The limit counts bytes before escaping,
// so the result can be longer than max.
std::string printable(std::string_view text, std::size_t max) {
  std::string out;
  std::string_view shown = text.size() > max ? text.substr(text.size() - max) : text;
  if (shown.size() < text.size()) out += "...";
  for (char c : shown) {
    // Unsigned, so that bytes from 0x80 up do not turn negative where char is signed; \x%02X then
    // gives exactly two digits.
    auto b = static_cast<unsigned char>(c);
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else if (b < 32 || b >= 127) {
      char e[8];
      std::snprintf(e, sizeof e, "\\x%02X", b);
      out += e;
    } else out.push_back(c);
  }
  return out;
}

std::string enc_byte(std::uint8_t b) { return std::string(1, static_cast<char>(b)); }

// Sign-extends the 16-bit value to the four bytes sent: -2 goes out as FE FF FF FF.
std::string enc_word(std::int16_t v) {
  std::string out;
  put_long(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(v)));
  return out;
}

// Only the low 32 bits are kept, so -1 and 0xFFFFFFFF give the same four bytes.
std::string enc_long(std::int64_t v) {
  std::string out;
  put_long(out, static_cast<std::uint32_t>(v));
  return out;
}

// A single data byte is followed by pad while the length word still says 1; Link::recv_slice takes
// that extra byte off again. Empty data gives the length word alone.
std::string enc_slice(std::string_view data, char pad) {
  std::string out = enc_long(static_cast<std::int64_t>(data.size()));
  out.append(data);
  if (data.size() == 1) out.push_back(pad);
  return out;
}

std::string enc_tag(std::int64_t tag) { return enc_long(tag); }
std::string enc_int32(std::int64_t v) { return enc_tag(tag_int32) + enc_long(v); }
std::string enc_record(std::string_view data, char pad) { return enc_tag(tag_record) + enc_slice(data, pad); }
std::string enc_empty_record() { return enc_tag(tag_empty_record); }

std::uint32_t dec_long(std::string_view four) {
  if (four.size() != 4) throw Failure("dec_long: need 4 bytes, got " + std::to_string(four.size()));
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(four[i]);
  return v;
}

Word dec_word(std::string_view four) {
  Word w;
  w.raw = dec_long(four);
  // The value comes from the low half only, while raw keeps all four bytes: FF FF 00 00 gives
  // value -1 and raw 0x0000FFFF.
  w.value = static_cast<std::int16_t>(static_cast<std::uint16_t>(w.raw & 0xffff));
  return w;
}

}  // namespace netside
