// Line tools: the predicates the line-based services share, the removal of one visibility
// keyword, and the removal of whole type-level declarations from a list of lines. None of
// them parses; the declaration removal reads the line index of the joined lines.
#include <array>
#include <mutex>

#include "analysis/analysis.h"
#include "lexer/line_kind.h"
#include "support/text.h"

namespace zorv::Analysis {

namespace {

// The default syntax definition, loaded at most once per process (until a test resets it).
struct Line_tools_state {
  // Kept apart from the pointer so that a failed load differs from one not yet attempted: a
  // failure is remembered and not retried on each call.
  bool tried = false;
  std::shared_ptr<const Syntax_def> syntax;
};

std::mutex& line_tools_mutex() {
  static std::mutex* m = new std::mutex();  // leaked: lives for the whole process
  return *m;
}

// The state has no lock of its own; hold line_tools_mutex() for as long as the reference is used.
Line_tools_state& line_tools_state() {
  static Line_tools_state* s = new Line_tools_state();
  return *s;
}

bool is_trim_byte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

constexpr std::array<std::string_view, 10> type_level_keywords = {
    "data", "interface", "implementation", "type", "opaque", "effect", "notation", "infixl", "infixr", "infix"};

}  // namespace

std::shared_ptr<const Syntax_def> default_syntax() {
  std::lock_guard<std::mutex> lock(line_tools_mutex());
  Line_tools_state& st = line_tools_state();
  if (!st.tried) {
    // Set before loading, so that a load that fails or throws still counts as the one attempt.
    st.tried = true;
    auto loaded = Syntax_def::load_default();
    if (loaded.ok()) st.syntax = loaded.value();
  }
  // Null when the load failed, so callers must check.
  return st.syntax;
}

// The next default_syntax() call loads again. Pointers handed out earlier stay valid, since their
// holders share ownership.
void reset_default_syntax() {
  std::lock_guard<std::mutex> lock(line_tools_mutex());
  line_tools_state() = Line_tools_state();
}

// The result is a view into the argument and lives no longer than its bytes.
std::string_view trim_line(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && is_trim_byte(s[a])) ++a;
  while (b > a && is_trim_byte(s[b - 1])) --b;
  return s.substr(a, b - a);
}

std::vector<std::string_view> split_lines(std::string_view text) { return Text::split_lines(text); }

std::vector<std::string_view> blank_words(std::string_view s) { return Text::words(s); }

bool line_blank(std::string_view line) { return trim_line(line).empty(); }

// A line of spaces only is both indented and blank, so the order in which callers ask the two
// matters.
bool line_indented(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// Removes at most one keyword and keeps the indentation: "  pub f" becomes "  f", while "public f"
// stays as it is because a space must follow the keyword.
std::string strip_visibility(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  const std::string_view indent = line.substr(0, i), rest = line.substr(i);
  for (std::string_view k : {std::string_view("pub"), std::string_view("export"), std::string_view("private")}) {
    if (rest.size() > k.size() && rest.starts_with(k) && rest[k.size()] == ' ')
      return std::string(indent) + std::string(rest.substr(k.size() + 1));
  }
  return std::string(line);
}

// With no syntax at hand, or when indexing throws, the lines come back unchanged.
std::vector<std::string> drop_type_level_decls(std::shared_ptr<const Syntax_def> syntax,
                                               const std::vector<std::string>& lines) {
  if (!syntax) syntax = default_syntax();
  if (!syntax) return lines;
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  LineIndexRef index;
  try {
    index = Line_kind::of_source(syntax, joined);
  } catch (const std::exception&) {
    return lines;
  }
  // The line index counts from 1 and the vector from 0. The two agree only while no element
  // contains a newline itself.
  auto opens = [&](size_t i) {
    const auto k = Line_kind::opens_keyword(*index, static_cast<int32_t>(i + 1));
    if (!k) return false;
    for (std::string_view w : type_level_keywords)
      if (*k == w) return true;
    return false;
  };
  const size_t n = lines.size();
  std::vector<bool> removed(n, false);
  size_t i = 0;
  while (i < n) {
    if (!opens(i)) {
      ++i;
      continue;
    }
    removed[i] = true;
    size_t j = i + 1;
    while (j < n) {
      if (line_indented(lines[j])) {
        removed[j++] = true;
      } else if (line_blank(lines[j])) {
        size_t k = j;
        while (k < n && line_blank(lines[k])) ++k;
        if (k < n && line_indented(lines[k])) {
          for (size_t m = j; m <= k; ++m) removed[m] = true;
          j = k + 1;
        } else {
          break;
        }
      } else {
        break;
      }
    }
    // Line j is the first one outside the declaration and is tested afresh, as it may open
    // another. Since j is at least i + 1, the loop always advances.
    i = j;
  }
  std::vector<std::string> out;
  for (size_t m = 0; m < n; ++m)
    if (!removed[m]) out.push_back(lines[m]);
  return out;
}

}  // namespace zorv::Analysis
