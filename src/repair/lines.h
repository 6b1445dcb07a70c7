// Line helpers shared by the repairs: a text cut at its line feeds (every line, the last one
// even when empty), joined back, and trimmed of blanks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::Repair::Lines {

// The lines of the text and, when asked, the offset where each starts.
inline std::vector<std::string> split(std::string_view text, std::vector<int64_t>* starts = nullptr) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t i = 0; i <= text.size(); ++i)
    if (i == text.size() || text[i] == '\n') {
      if (starts) starts->push_back(int64_t(from));
      out.emplace_back(text.substr(from, i - from));
      from = i + 1;
    }
  return out;
}

inline std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

inline std::string trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t a = 0, b = s.size();
  while (a < b && blank(s[a])) ++a;
  while (b > a && blank(s[b - 1])) --b;
  return std::string(s.substr(a, b - a));
}

}  // namespace zorv::Repair::Lines
