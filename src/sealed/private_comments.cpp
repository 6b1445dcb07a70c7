// Removal of private comments, keeping every offset of the input valid until applied.
#include "sealed/private_comments.h"

#include <algorithm>

#include "analysis/analysis.h"
#include "lexer/lexer.h"
#include "spec_block/spec_block.h"
#include "support/text.h"

namespace zorv::Private_comments {
namespace {

// Empty text counts as blank, so a comment that touches the start or the end of its line can still
// stand alone on it.
bool blank_only(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; });
}

// The input with its spec-block lines turned to spaces, so that comments inside spec blocks
// are not lexed as comments and offsets still match the input.
std::string masked(std::string_view text) {
  const auto block = Spec_block::extract(text);
  const auto in = Text::split_lines(text);
  const auto code = Text::split_lines(block->code);
  // Lines are paired by index below, so with unequal counts the input is returned unmasked.
  if (in.size() != code.size()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (i > 0) out += '\n';
    // A line emptied by the extraction becomes as many spaces as it had bytes: 12 bytes give 12
    // spaces, and later offsets stay put.
    if (code[i].empty() && !in[i].empty()) out.append(in[i].size(), ' ');
    else out += in[i];
  }
  return out;
}

}  // namespace

int64_t line_start(std::string_view text, int64_t position) {
  int64_t p = std::clamp<int64_t>(position, 0, static_cast<int64_t>(text.size()));
  if (p == 0) return 0;
  // The search starts one byte before the position, so a newline at the position itself is not
  // counted: in "ab\ncd", position 2 gives 0 and position 3 gives 3.
  size_t nl = text.rfind('\n', static_cast<size_t>(p - 1));
  return nl == std::string_view::npos ? 0 : static_cast<int64_t>(nl) + 1;
}

int64_t line_end(std::string_view text, int64_t position) {
  size_t p = static_cast<size_t>(std::max<int64_t>(position, 0));
  if (p >= text.size()) return static_cast<int64_t>(text.size());
  size_t nl = text.find('\n', p);
  return nl == std::string_view::npos ? static_cast<int64_t>(text.size()) : static_cast<int64_t>(nl) + 1;
}

std::vector<Edit> edits(std::string_view text, const std::vector<Span>& comments) {
  std::vector<Edit> out;
  const int64_t n = static_cast<int64_t>(text.size());
  for (const Span& c : comments) {
    if (!Analysis::is_private_comment(text, c)) continue;
    const int64_t s = std::clamp<int64_t>(c.start.offset, 0, n);
    const int64_t e = std::clamp<int64_t>(c.stop.offset, s, n);
    const int64_t ls = line_start(text, s);
    // Searching from the comment's last byte keeps the next line out when the span already ends
    // with its newline.
    const int64_t le = std::max(line_end(text, e - 1), e);
    std::string_view before = text.substr(static_cast<size_t>(ls), static_cast<size_t>(s - ls));
    std::string_view after = text.substr(static_cast<size_t>(e), static_cast<size_t>(le - e));
    if (blank_only(before) && blank_only(after)) {
      // The newline goes too, so no empty line is left: "  --! hint\nx" gives the edit 0 to 11 and
      // leaves "x".
      out.push_back({ls, le, ""});
      continue;
    }
    // The newline after the comment stays, since code precedes it: in "x = 1  --! hint" the
    // comment starts at 7 and the removal at 5.
    int64_t from = s;
    while (from > ls && (text[static_cast<size_t>(from - 1)] == ' ' || text[static_cast<size_t>(from - 1)] == '\t')) --from;
    out.push_back({from, e, ""});
  }
  return out;
}

std::string strip(const Syntax_def& syntax, std::string_view file, std::string_view text) {
  const std::string mask = masked(text);
  LexResult lexed = Lexer::lex_full(syntax, file, mask);
  // The spans come from the mask but are applied to the original text, which works only because
  // both have the same length.
  std::vector<Edit> todo = edits(text, lexed.comments ? *lexed.comments : std::vector<Span>{});
  if (todo.empty()) return std::string(text);
  // Edits are applied from the last to the first, so a removal never shifts the offsets of those
  // still to do.
  std::stable_sort(todo.begin(), todo.end(), [](const Edit& a, const Edit& b) { return a.start > b.start; });
  std::string out(text);
  for (const Edit& ed : todo)
    out.replace(static_cast<size_t>(ed.start), static_cast<size_t>(ed.end - ed.start), ed.replacement);
  return out;
}

}  // namespace zorv::Private_comments
