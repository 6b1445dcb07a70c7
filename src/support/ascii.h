// ASCII-only text helpers: never locale-dependent, bytes >= 128 pass through unchanged.
#pragma once

#include <string>
#include <string_view>

#include "support/text.h"

namespace zorv::Ascii {

inline bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

inline char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string lower(std::string_view text) {
  std::string r(text);
  for (char& c : r) c = to_lower(c);
  return r;
}

// Leading and trailing blanks (`is_blank`) removed.
using Text::trim;

}  // namespace zorv::Ascii
