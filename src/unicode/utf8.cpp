// Lenient UTF-8 decoding and plain encoding.
#include "unicode/utf8.h"

namespace zorv::Utf8 {

// Decodes one character at a time by letting the lead byte fix how many continuation bytes must
// follow, and encodes by splitting a code point into groups of six bits. The caller advances by
// the returned length, which is never zero, so a decoding loop always moves on.
Decoded decode_len(std::string_view text, size_t pos) {
  const auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) return {b, 1};
  int expected;
  int32_t cp;
  if (b >= 0xC2 && b <= 0xDF) {
    expected = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    expected = 2;
    cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    expected = 3;
    cp = b & 0x07;
  } else {
    // Stray continuation bytes 80..BF, the leads C0 and C1, and F5..FF end here and consume one
    // byte.
    return {replacement, 1};
  }
  int found = 0;
  while (found < expected && pos + 1 + static_cast<size_t>(found) < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos + 1 + static_cast<size_t>(found)]);
    if ((c & 0xC0) != 0x80) break;
    cp = (cp << 6) | (c & 0x3F);
    ++found;
  }
  // For E2 82 followed by x, found stops at 1 and the length is 2, so the next call starts at x.
  if (found < expected) return {replacement, 1 + found};
  return {cp, 1 + expected};
}

void add_to_buffer(std::string& buffer, int32_t cp) {
  auto put = [&buffer](int32_t byte) { buffer.push_back(static_cast<char>(byte)); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    // For 233, 233 / 64 is 3 and 233 % 64 is 41, giving the bytes C3 A9.
    put(0xC0 + cp / 64);
    put(0x80 + cp % 64);
  } else if (cp < 0x10000) {
    put(0xE0 + cp / 4096);
    put(0x80 + (cp / 64) % 64);
    put(0x80 + cp % 64);
  } else {
    put(0xF0 + cp / 262144);
    put(0x80 + (cp / 4096) % 64);
    put(0x80 + (cp / 64) % 64);
    put(0x80 + cp % 64);
  }
}

std::string encode(int32_t cp) {
  std::string out;
  add_to_buffer(out, cp);
  return out;
}

size_t length(std::string_view text) {
  size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace zorv::Utf8
