// ASCII-only text helpers: never locale-dependent, bytes >= 128 pass through unchanged.
#pragma once

#include <string>
#include <string_view>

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

// Leading and trailing blanks removed.
inline std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace zorv::Ascii
