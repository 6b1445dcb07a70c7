// Reading an integer written the way the command line and the REPL's settings accept one.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace zorv {

// An integer in the usual literal syntax: optional sign, then decimal digits or a 0x, 0o
// or 0b prefix and digits of that base, with underscores allowed between digits.
inline std::optional<int64_t> read_int_literal(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  int base = 10;
  if (i + 1 < s.size() && s[i] == '0') {
    char p = s[i + 1];
    if (p == 'x' || p == 'X') base = 16;
    else if (p == 'o' || p == 'O') base = 8;
    else if (p == 'b' || p == 'B') base = 2;
    if (base != 10) i += 2;
  }
  if (i >= s.size() || s[i] == '_') return std::nullopt;
  // Accumulated as a negative number so that the most negative value fits.
  int64_t value = 0;
  bool last_underscore = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      last_underscore = true;
      continue;
    }
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    if (d >= base) return std::nullopt;
    last_underscore = false;
    if (value < (std::numeric_limits<int64_t>::min() + d) / base) return std::nullopt;
    value = value * base - d;
  }
  if (last_underscore) return std::nullopt;
  if (negative) return value;
  if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;
  return -value;
}

}  // namespace zorv
