// Edit distance and the choice of one suggestion among candidates.
#include "common/suggest.h"

#include <algorithm>

#include "common/qname.h"

#include "support/ascii.h"

namespace zorv::Suggest {

// Measures the distance between spellings and uses it to pick one known name for a misspelt one.
// The distance comes from a table over prefixes: cell (i, j) holds the cost of turning the first i
// bytes of a into the first j bytes of b. The choice runs in two passes, nearest candidate first,
// then extensions of the written name.
int osa_distance(std::string_view a, std::string_view b) {
  const size_t m = a.size(), n = b.size();
  const size_t w = n + 1;
  std::vector<int> d((m + 1) * w);
  auto at = [&](size_t i, size_t j) -> int& { return d[i * w + j]; };
  for (size_t i = 0; i <= m; ++i) at(i, 0) = static_cast<int>(i);
  for (size_t j = 0; j <= n; ++j) at(0, j) = static_cast<int>(j);
  for (size_t i = 1; i <= m; ++i) {
    for (size_t j = 1; j <= n; ++j) {
      int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      int best = std::min({at(i - 1, j - 1) + cost, at(i, j - 1) + 1, at(i - 1, j) + 1});
      // A swap steps back over two bytes on both sides: "ab" to "ba" costs 1 here, against 2 by
      // substitutions.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        best = std::min(best, at(i - 2, j - 2) + 1);
      at(i, j) = best;
    }
  }
  return at(m, n);
}

int name_typo_max(std::string_view a, std::string_view b) {
  return std::min(a.size(), b.size()) <= 4 ? 1 : 2;
}

bool is_super_word(std::string_view word, std::string_view candidate) {
  return candidate.size() > word.size() && candidate.substr(0, word.size()) == word;
}

std::optional<std::string> closest(std::string_view written, const std::vector<std::string>& candidates) {
  if (Qname::is_operator_name(written)) return std::nullopt;
  std::vector<const std::string*> kept;
  for (const auto& c : candidates)
    if (c.find('$') == std::string::npos && c != written) kept.push_back(&c);

  const std::string* best = nullptr;
  int best_d = 0;
  for (const std::string* c : kept) {
    int dist = osa_distance(written, *c);
    // The strict comparison keeps the earlier candidate on a tie.
    if (!best || dist < best_d) {
      best = c;
      best_d = dist;
    }
  }
  // The distance must also be below the written length. For "x" with candidates "y" and "xs", the
  // first pass picks "y" at distance 1, which is not below 1, so the second pass offers "xs".
  if (best && best_d <= max_distance && static_cast<size_t>(best_d) < written.size()) return *best;

  // A very short name is one edit from every name of its length; offer only an extension.
  best = nullptr;
  for (const std::string* c : kept) {
    if (!is_super_word(written, *c)) continue;
    int dist = osa_distance(written, *c);
    // best_d still holds the first pass's value here, so !best must be tested before it is
    // compared.
    if (dist <= max_distance && (!best || dist < best_d)) {
      best = c;
      best_d = dist;
    }
  }
  if (best) return *best;
  return std::nullopt;
}

bool keyword_typo(std::string_view word, std::string_view keyword) {
  std::string lowered = Ascii::lower(word);
  // With keyword "let", "Let" counts as a typo and "let" does not.
  if (lowered == keyword) return lowered != word;
  return osa_distance(lowered, keyword) <= max_distance;
}

}  // namespace zorv::Suggest
