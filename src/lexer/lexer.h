// Source text to tokens, driven entirely by a syntax definition. Lexing never fails: every
// lexical fault becomes a diagnostic (E0001, or the warning W0012) and the scan runs on to
// the end of the text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/span.h"
#include "errors/diagnostic.h"
#include "lexer/lex_state.h"
#include "lexer/token.h"
#include "syntax_def/syntax_def.h"

namespace zorv {

// The class of a skipped stretch recorded among the comments.
enum class CommentKind { LineComment, AltDocLine, BlockComment, Heading, WorksheetLine, Directive };
// What a comment documents: nothing, what follows it, or what precedes it.
enum class DocKind { Plain, DocBefore, DocAfter };

// One lexing: tokens in text order (ending with Eof), diagnostics in the order reported, and
// the spans of comments and other skipped stretches in text order. Tokens and comments are
// shared with the memo and never copied on a hit; treat them as immutable.
struct LexResult {
  std::shared_ptr<const std::vector<Token>> tokens;
  std::vector<Diagnostic> diagnostics;
  std::shared_ptr<const std::vector<Span>> comments;
};

namespace Lexer {

// Scans the whole text without the memo. A UTF-8 byte-order mark at its start is skipped
// (the first token starts at offset 3, column 0); a lone CR ends a line as a LF does.
LexResult lex_text(const Syntax_def& syntax, std::string_view file, std::string_view text,
                   bool dialect = false);
// Through the content memo unless `memo` is false. Pass `dialect` for ".idr" files.
LexResult lex_full(const Syntax_def& syntax, std::string_view file, std::string_view text,
                   bool dialect = false, bool memo = true);
// lex_full with the memo on; callers that want no comments simply ignore them.
LexResult lex(const Syntax_def& syntax, std::string_view file, std::string_view text,
              bool dialect = false);

// Whether text[i] ends a line: a LF, or a CR not followed by a LF (editors that write
// lone CRs end lines with them; a CRLF ends its line at the LF).
inline bool ends_line(std::string_view text, size_t i) {
  return text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
}
// The text with every lone CR replaced by a LF, kept in `storage` when there is one (same
// length, so offsets are unchanged); the text itself otherwise.
std::string_view with_line_feeds(std::string_view text, std::string& storage);
// The bytes of the UTF-8 byte-order mark that the lexer skips at the start of a text.
inline constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// Scans from start_offset (column 0 there, lines numbered from start_line), stopping without
// Eof at the first line start between tokens where `halt` holds. An empty `halt` never stops.
RegionResult lex_region(const Syntax_def& syntax, std::string_view file, std::string_view text,
                        int64_t start_offset, int32_t start_line, const Halt& halt,
                        bool dialect = false);

struct Memo_stats {
  int64_t lookups = 0;
  int64_t computations = 0;
};
Memo_stats memo_stats();

// True when the word lexes, alone and cleanly, to one Upper token holding all of it.
bool is_module_name(const Syntax_def& syntax, std::string_view word);
// True when the input stops inside a triple-quoted string or a block comment, so that more
// input could complete it (the REPL then reads a continuation line).
bool ends_inside_open_construct(const std::vector<Diagnostic>& diagnostics);
// The canonical keywords, in table order.
std::vector<std::string> keywords(const Syntax_def& syntax);
// The glyph editor tools show for an ASCII spelling ("->" gives "⟶"), if any.
std::optional<std::string> glyphe(const Syntax_def& syntax, std::string_view spelling);

// Classification of recorded comment spans, given the whole text.
CommentKind comment_kind(const Syntax_def& syntax, std::string_view text, const Span& span);
struct Comment_text {
  DocKind doc;
  int64_t start;
  int64_t stop;
};
std::optional<Comment_text> comment_text(const Syntax_def& syntax, std::string_view text,
                                         const Span& span);
struct Heading {
  int level;
  int64_t start;
  int64_t stop;
};
std::optional<Heading> heading(const Syntax_def& syntax, std::string_view text, const Span& span);
// The nested (opening offset, offset past the closing mark) pairs of a block comment span,
// the outer comment included; empty for other spans.
Byte_ranges block_comments(const Syntax_def& syntax, std::string_view text, const Span& span);
struct Comment_marks {
  std::string line;
  std::string doc_line_alt;
  std::string block_open;
  std::string block_close;
};
Comment_marks comment_marks(const Syntax_def& syntax);

// The source ranges that make up the value of a triple-quoted string token, or nothing when
// the span is shorter than six bytes, reaches past the text or does not open with """.
std::optional<Byte_ranges> multiline_kept(std::string_view text, const Span& span);

// The lexer's process-wide state: the one-entry table cache and the memo. reset() empties
// both (tests only).
void reset_for_tests();

}  // namespace Lexer
}  // namespace zorv
