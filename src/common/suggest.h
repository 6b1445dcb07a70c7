// Name suggestions: how far two spellings are apart, and which known name (if any) is
// close enough to offer for a misspelt one. Everything compares bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::Suggest {

// The largest distance a suggestion may have.
inline constexpr int max_distance = 1;

// Optimal string alignment: insertions, deletions, substitutions and swaps of two
// neighbouring bytes each cost 1, and a swapped pair is not edited again.
int osa_distance(std::string_view a, std::string_view b);
inline int edit_distance(std::string_view a, std::string_view b) { return osa_distance(a, b); }

// 1 when the shorter name has at most 4 bytes, else 2.
int name_typo_max(std::string_view a, std::string_view b);
// The candidate is longer than the word and starts with it.
bool is_super_word(std::string_view word, std::string_view candidate);

// At most one candidate one edit away; never the written name, never a compiler-made
// name (one containing "$"), nothing for operators. Earlier candidates win ties.
std::optional<std::string> closest(std::string_view written, const std::vector<std::string>& candidates);

// The word, ASCII case ignored, is the keyword misspelt (the keyword in capitals counts).
bool keyword_typo(std::string_view word, std::string_view keyword);

}  // namespace zorv::Suggest
