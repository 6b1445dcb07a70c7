// Conversions between byte offsets (everything inside the analysis) and the UTF-16 offsets
// editors count in. Both walk from the start of the text and allocate nothing.
#include "analysis/analysis.h"

#include <algorithm>

namespace zorv::Analysis {

namespace {

struct Char_width {
  int bytes;
  int units;
};

// Decided by the first byte alone: a stray continuation byte reads as a two-byte start.
Char_width width_of_lead(unsigned char b) {
  if (b < 128) return {1, 1};
  if (b < 224) return {2, 1};
  if (b < 240) return {3, 1};
  return {4, 2};
}

}  // namespace

int64_t utf16_of_byte(std::string_view text, int64_t byte) {
  const int64_t limit = std::min<int64_t>(byte, static_cast<int64_t>(text.size()));
  int64_t b = 0, u = 0;
  while (b < limit) {
    Char_width w = width_of_lead(static_cast<unsigned char>(text[static_cast<size_t>(b)]));
    b += w.bytes;
    u += w.units;
  }
  return u;
}

int64_t byte_of_utf16(std::string_view text, int64_t utf16) {
  const int64_t n = static_cast<int64_t>(text.size());
  int64_t b = 0, u = 0;
  while (b < n && u < utf16) {
    Char_width w = width_of_lead(static_cast<unsigned char>(text[static_cast<size_t>(b)]));
    b += w.bytes;
    u += w.units;
  }
  // A text cut inside its last character must not give an offset past its end.
  return std::min(b, n);
}

}  // namespace zorv::Analysis
