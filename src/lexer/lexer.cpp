// Entry points of the lexer, the content-keyed memo that makes lexing the same text again
// cost one MD5 digest, and the small queries built on the scanner.
#include "lexer/lexer.h"

#include <algorithm>
#include <string>
#include <utility>

#include "lexer/lex_state.h"
#include "lexer/lexer_globals.h"

namespace zorv::Lexer {

Globals& globals() {
  static Globals* g = new Globals();  // leaked: lives for the whole process
  return *g;
}

void reset_for_tests() { globals() = Globals(); }

namespace {

LexResult from_region(RegionResult r) {
  LexResult out;
  out.tokens = std::make_shared<const std::vector<Token>>(std::move(r.tokens));
  out.diagnostics = std::move(r.diagnostics);
  out.comments = std::make_shared<const std::vector<Span>>(std::move(r.comments));
  return out;
}

// The position of a syntax definition among those the lexer has met, by serial number.
size_t syntax_rank(const Syntax_def& syntax) {
  std::vector<uint64_t>& ranks = globals().syntax_ranks;
  auto it = std::find(ranks.begin(), ranks.end(), syntax.serial);
  if (it != ranks.end()) return static_cast<size_t>(it - ranks.begin());
  ranks.push_back(syntax.serial);
  return ranks.size() - 1;
}

// A text that opens with lines of spaces alone (the REPL's and the test runner's texts, whose
// earlier declarations are blanked) is keyed by those lines' lengths and the digest of the
// rest: the same key for the same text, without digesting the blanked part byte by byte.
// Writes the lengths to LENGTHS (a count, then seven bits a byte) and answers where the rest
// starts: 0 when the text does not open with such a line.
size_t blank_lines(std::string_view text, std::string& lengths) {
  size_t rest = 0;
  std::string bytes;
  for (;;) {
    const size_t newline = text.find('\n', rest);
    if (newline == std::string_view::npos) break;
    if (size_t(end_of_spaces(text, int64_t(rest), int64_t(newline))) != newline) break;
    for (size_t n = newline - rest;; n >>= 7) {
      bytes += char((n & 0x7F) | (n > 0x7F ? 0x80 : 0));
      if (n <= 0x7F) break;
    }
    rest = newline + 1;
  }
  if (rest == 0) return 0;
  lengths = std::to_string(bytes.size());
  lengths += ':';
  lengths += bytes;
  return rest;
}

}  // namespace

LexResult lex_text(const Syntax_def& syntax, std::string_view file, std::string_view text,
                   bool dialect) {
  return from_region(lex_region(syntax, file, text, 0, 1, Halt(), dialect));
}

LexResult lex_full(const Syntax_def& syntax, std::string_view file, std::string_view text,
                   bool dialect, bool memo) {
  if (!memo) return lex_text(syntax, file, text, dialect);
  // Spans carry the file name and tokens depend on the definition and the dialect, so all
  // three belong to the key beside the digest of the text.
  std::string blank_lengths;
  const size_t blank = blank_lines(text, blank_lengths);
  std::string key = std::to_string(syntax_rank(syntax));
  key += dialect ? " i" : " s";
  key += blank ? "b " : " ";
  key.append(file);
  key += ' ';
  key += blank_lengths;
  std::shared_ptr<const Stored> stored = Content_memo::find_or_compute_text(
      globals().memo, std::move(key), text.substr(blank), static_cast<int64_t>(text.size()),
      [&]() -> std::shared_ptr<const Stored> {
        LexResult r = lex_text(syntax, file, text, dialect);
        return std::make_shared<const Stored>(Stored{r.tokens, std::move(r.diagnostics), r.comments});
      });
  LexResult out;
  out.tokens = stored->tokens;
  out.comments = stored->comments;
  // Each caller gets its own supply of readable names: names given while one result is
  // rendered must not show in another.
  out.diagnostics.reserve(stored->diagnostics.size());
  for (const Diagnostic& d : stored->diagnostics) out.diagnostics.push_back(Diagnostic::with_fresh_names(d));
  return out;
}

LexResult lex(const Syntax_def& syntax, std::string_view file, std::string_view text, bool dialect) {
  return lex_full(syntax, file, text, dialect, true);
}

Memo_stats memo_stats() {
  auto [lookups, computed] = Content_memo::stats(globals().memo);
  return Memo_stats{lookups, computed};
}

bool is_module_name(const Syntax_def& syntax, std::string_view word) {
  LexResult r = lex(syntax, "<module>", word);
  if (!r.diagnostics.empty()) return false;
  const Token* only = nullptr;
  for (const Token& t : *r.tokens) {
    if (std::holds_alternative<TokenKind::Newline>(t.kind.v) || std::holds_alternative<TokenKind::Eof>(t.kind.v))
      continue;
    if (only) return false;
    only = &t;
  }
  if (!only) return false;
  const auto* upper = std::get_if<TokenKind::Upper>(&only->kind.v);
  return upper && upper->text == word;
}

bool ends_inside_open_construct(const std::vector<Diagnostic>& diagnostics) {
  return std::any_of(diagnostics.begin(), diagnostics.end(), [](const Diagnostic& d) {
    return d.code == "E0001" &&
           (d.key == "unterminated_multiline_string" || d.key == "unterminated_block_comment");
  });
}

std::vector<std::string> keywords(const Syntax_def& syntax) {
  std::vector<std::string> out;
  out.reserve(syntax.keywords.size());
  for (const auto& entry : syntax.keywords) out.push_back(entry.first);
  return out;
}

std::optional<std::string> glyphe(const Syntax_def& syntax, std::string_view spelling) {
  auto first_alternative = [&](const auto& table) -> std::optional<std::optional<std::string>> {
    for (const auto& [word, alternatives] : table) {
      if (word != spelling) continue;
      if (alternatives.empty()) return std::optional<std::string>();
      return std::optional<std::string>(alternatives.front());
    }
    return std::nullopt;  // not listed here
  };
  if (auto found = first_alternative(syntax.keywords)) return *found;
  if (auto found = first_alternative(syntax.symbols)) return *found;
  for (const auto& [alias, canonical] : syntax.operator_aliases) {
    if (canonical == spelling) return alias;
  }
  return std::nullopt;
}

std::optional<Byte_ranges> multiline_kept(std::string_view text, const Span& span) {
  int64_t end = static_cast<int64_t>(text.size());
  int64_t s = span.start.offset;
  int64_t e = span.stop.offset;
  if (e - s < 6 || s < 0 || e > end || !at(text, end, s, "\"\"\"")) return std::nullopt;
  int64_t body_start = multiline_body_start(text, end, s + 3);
  int64_t body_end = e - 3;
  if (body_start > body_end) return std::nullopt;
  return multiline_pieces(text, body_start, body_end);
}

}  // namespace zorv::Lexer
