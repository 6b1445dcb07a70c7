// Line helpers shared by the repairs: a text cut at its line feeds (every line, the last one
// even when empty), joined back, and trimmed of blanks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/text.h"

namespace zorv::Repair::Lines {

// The lines of the text and, when asked, the offset where each starts.
inline std::vector<std::string> split(std::string_view text, std::vector<int64_t>* starts = nullptr) {
  std::vector<std::string> out;
  for (std::string_view line : Text::split_lines(text)) {
    if (starts) starts->push_back(int64_t(line.data() - text.data()));
    out.emplace_back(line);
  }
  return out;
}

inline std::string join(const std::vector<std::string>& lines) { return Text::join(lines, "\n"); }

inline std::string trim(std::string_view s) { return Text::trimmed(s, Text::spaces_tabs_breaks); }

}  // namespace zorv::Repair::Lines
