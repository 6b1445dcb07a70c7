// The small rules of spec-block contents: scopes and their rendering, connectors, budgets,
// the ignored-block note.
#include <charconv>
#include <limits>

#include "spec_block/spec_block.h"
#include "support/ascii.h"
#include "support/strf.h"

namespace zorv::Spec_block {

// The prefix goes straight in front of the text with nothing added between, so a rendered scope
// has to end in its own separator, as render_scope's closing " in " does.
std::string in_scope(const SpecScope& scope, std::string_view text) { return scope.prefix + std::string(text); }

bool is_scoped(const SpecScope& scope) { return !scope.prefix.empty(); }

// Counts spaces only: a tab ends the run, so two spaces followed by a tab give 2.
int indent_of(std::string_view text) {
  int n = 0;
  while (static_cast<size_t>(n) < text.size() && text[static_cast<size_t>(n)] == ' ') ++n;
  return n;
}

// Any other connector, the empty one included, shows as ≡.
std::string connector_display(std::string_view conn) {
  if (conn == "-->*") return "\xE2\x86\xA0";  // ↠
  if (conn == "-->") return "\xE2\x86\x9D";   // ↝
  return "\xE2\x89\xA1";                      // ≡
}

// Lines are trimmed one by one and blank ones dropped, so "a \n\n  b" becomes "a b" and a text of
// blanks becomes "".
std::string one_line(std::string_view text) {
  std::string out;
  for (std::string_view line : Spec_claim_text::split_lines(text)) {
    std::string_view piece = Ascii::trim(line);
    if (!piece.empty()) {
      if (!out.empty()) out += ' ';
      out += piece;
    }
  }
  return out;
}

SpecScope render_scope(std::string_view text, const std::vector<std::vector<std::pair<Span, int32_t>>>& groups,
                       int indent) {
  SpecScope scope;
  scope.indent = indent;
  const std::string pad(static_cast<size_t>(std::max(indent, 0)), ' ');
  auto tool_line = [&](const char* line) {
    scope.prefix += line;
    scope.prefix += '\n';
    scope.origins.push_back(std::nullopt);
  };
  const int64_t n = static_cast<int64_t>(text.size());
  for (size_t g = 0; g < groups.size(); ++g) {
    tool_line(g == 0 ? "let" : " in let");
    for (const auto& [span, column] : groups[g]) {
      // Clamping keeps substr within the text, and b is never below a, so a reversed span copies
      // nothing.
      const int64_t a = std::clamp<int64_t>(span.start.offset, 0, n);
      const int64_t b = std::clamp<int64_t>(span.stop.offset, a, n);
      // Only the first line needs this padding; later lines of the span bring their leading blanks
      // with them from the text.
      std::string def(static_cast<size_t>(std::max(column, 0)), ' ');
      def += text.substr(static_cast<size_t>(a), static_cast<size_t>(b - a));
      int32_t line = span.start.line;
      for (std::string_view piece : Spec_claim_text::split_lines(def)) {
        scope.prefix += pad;
        scope.prefix += piece;
        scope.prefix += '\n';
        scope.origins.push_back(line++);
      }
    }
  }
  if (!groups.empty()) scope.prefix += " in ";
  return scope;
}

namespace {

// n × factor, or none when the product leaves 64 bits.
std::optional<int64_t> times(int64_t n, int64_t factor) {
  // Dividing the limit tests for overflow without causing it. With factor 60000, any n above
  // 153722867280912 is refused.
  if (n > std::numeric_limits<int64_t>::max() / factor) return std::nullopt;
  return n * factor;
}

BudgetDecl budget_word(const std::string& word) {
  static const std::pair<const char*, int64_t> units[] = {{"ms", 1}, {"min", 60000}, {"s", 1000}, {"h", 3600000}};
  for (const auto& [unit, factor] : units) {
    const size_t u = std::char_traits<char>::length(unit);
    // At least one byte must stand before the unit, so a bare "ms" is no budget.
    if (word.size() <= u || word.compare(word.size() - u, u, unit) != 0) continue;
    const std::string_view count(word.data(), word.size() - u);
    bool digits = true;
    for (char c : count) digits = digits && c >= '0' && c <= '9';
    // "5ms" also ends in "s", but that leaves the count "5m", which fails here. A sign fails too,
    // though from_chars would read "-5".
    if (!digits) continue;
    int64_t n = 0;
    auto r = std::from_chars(count.data(), count.data() + count.size(), n);
    // A count too large for 64 bits, or whose milliseconds are, is no budget.
    if (r.ec != std::errc() || r.ptr != count.data() + count.size()) return Invalid{word};
    if (auto ms = times(n, factor)) return TimeMs{*ms};
    return Invalid{word};
  }
  return Invalid{word};
}

}  // namespace

BudgetDecl budget_decl(std::string_view text) {
  std::vector<std::string> words;
  // Runs of spaces make no empty words.
  for (size_t i = 0; i < text.size();) {
    size_t j = text.find(' ', i);
    if (j == std::string_view::npos) j = text.size();
    if (j > i) words.emplace_back(text.substr(i, j - i));
    i = j + 1;
  }
  if (words.empty() || words[0] != "budget") return NoBudget{};
  if (words.size() == 2 || (words.size() >= 3 && words[2] == "--")) return budget_word(words[1]);
  const std::string_view t = Ascii::trim(text);
  // Keeps what follows the six letters of "budget": "budget 5 s" gives Invalid "5 s", and "budget"
  // alone gives an empty Invalid.
  return Invalid{std::string(Ascii::trim(t.size() > 6 ? t.substr(6) : std::string_view()))};
}

std::string ignored_note(std::string_view file, int32_t line, std::string_view name) {
  std::string suffix = name.empty() ? "" : " (after '" + std::string(name) + "')";
  return strf(
      "note: %s:%d: this spec block%s belongs to no definition, so it is not checked (examples and properties are "
      "checked on a top-level definition)",
      std::string(file).c_str(), line, suffix.c_str());
}

bool genre_masque(bool properties, bool examples, std::string_view word) {
  return (properties && word == "properties") || (examples && word == "examples");
}

}  // namespace zorv::Spec_block
