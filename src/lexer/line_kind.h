// Line-oriented facts about a source text, without parsing: where each line starts, which
// tokens and comments begin on it, whether it is blank, comment-only, a heading, code or the
// inside of a multi-line string, what documentation it carries, and (def_heads.cpp) which
// name it declares or defines. Built once per text from the lexer's full output; an edited
// text is re-indexed by re-lexing only around the change (`relire`).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "lexer/lexer.h"
#include "lexer/token.h"
#include "support/rc.h"
#include "syntax_def/syntax_def.h"

namespace zorv {

// The class of a name-like token.
enum class NameKind { Ident, Upper, Operator, Symbol, Keyword };

// What one line contributes to documentation comments.
struct DocLine {
  struct NoDoc {
    friend bool operator==(const NoDoc&, const NoDoc&) = default;
  };
  // A line holding only comments: the kind of its first comment text, and its texts joined.
  struct CommentLine {
    DocKind kind = DocKind::Plain;
    std::string text;
    friend bool operator==(const CommentLine&, const CommentLine&) = default;
  };
  struct Trailing {
    int64_t col = 0;  // bytes from the line start
    std::string text;
    friend bool operator==(const Trailing&, const Trailing&) = default;
  };
  // A line holding code: the column of its first comment, and a "-- ^" comment after it.
  struct CodeLine {
    std::optional<int64_t> comment_col;
    std::optional<Trailing> trailing;
    friend bool operator==(const CodeLine&, const CodeLine&) = default;
  };
  std::variant<NoDoc, CommentLine, CodeLine> v;
  friend bool operator==(const DocLine&, const DocLine&) = default;
};

// The tokens filed under one line; null for none. Shared, so that re-reading an edited text
// reuses the lists of the lines it did not re-lex.
using Line_tokens = std::shared_ptr<const std::vector<Token>>;

// The index of one text. Every array has line_count + 2 cells indexed by line number (cell
// 0 unused). Immutable once built, except the block-comment list, computed on first request.
struct LineIndex : RcObject {
  std::string text;
  std::shared_ptr<const Syntax_def> syntax;
  std::vector<int64_t> line_starts;  // cell line_count + 1 holds the text length plus 1
  std::vector<Line_tokens> line_tokens;       // never Newline nor Eof
  std::vector<std::vector<Span>> line_comments;  // comments starting on the line
  std::vector<bool> inside_token;  // strictly inside a token over several lines
  std::vector<bool> commented;     // some comment covers part of the line
  std::vector<std::optional<CommentKind>> first_comment_kind;
  std::vector<bool> clean_start;   // lexing may restart at the line's start
  // Added to the positions of what is filed under the line before it is handed out (lines
  // reused by `relire` keep the positions of the old text).
  std::vector<int64_t> offset_shift;
  std::vector<int32_t> line_shift;
  mutable std::optional<Lexer::Byte_ranges> block_comments_cache;
  int32_t line_count = 1;
};

using LineIndexRef = Rc<const LineIndex>;

namespace Line_kind {

// --- building ------------------------------------------------------------------------------

// With `memo` the text is lexed through the lexer's memo (and only line 1 is a clean start);
// without, every line start the lexer reports is recorded as a restart point for `relire`.
LineIndexRef of_source(std::shared_ptr<const Syntax_def> syntax, std::string_view text,
                       bool memo = true);
// The index built with the default syntax definition; absent when that cannot be loaded.
std::optional<LineIndexRef> of_default(std::string_view text);
// The index of an edited text, re-lexing only the changed region; the same index when the
// text did not change.
LineIndexRef relire(const LineIndexRef& index, std::string_view new_text);

// The line holding a byte offset (binary search over the line starts).
int32_t ligne_de(const LineIndex& index, int64_t offset);

// --- per-line queries (lines from 1; outside 1..line_count every answer is empty, except
// is_code, which is true there) ----------------------------------------------------------------

std::vector<Token> toks_of(const LineIndex& index, int32_t line);
bool is_code(const LineIndex& index, int32_t line);
bool is_blank(const LineIndex& index, int32_t line);
bool is_comment_only(const LineIndex& index, int32_t line);
std::optional<CommentKind> comment_kind(const LineIndex& index, int32_t line);
std::optional<Lexer::Heading> heading(const LineIndex& index, int32_t line);

// --- whole-text lists, in line order then source order; offsets into the text -------------

std::vector<std::pair<int32_t, Lexer::Heading>> headings(const LineIndex& index);
const Lexer::Byte_ranges& block_comments(const LineIndex& index);
std::vector<std::pair<int64_t, int64_t>> comments(const LineIndex& index);

struct CommentText {
  int64_t start;
  int64_t stop;
  DocKind doc;
  int64_t text_start;
  int64_t text_stop;
  friend bool operator==(const CommentText&, const CommentText&) = default;
};
std::vector<CommentText> comment_texts(const LineIndex& index);

struct StringLit {
  int64_t start;
  int64_t stop;
  std::optional<Lexer::Byte_ranges> kept;  // the value's source ranges, triple-quoted only
  friend bool operator==(const StringLit&, const StringLit&) = default;
};
std::vector<StringLit> strings(const LineIndex& index);

struct NameAt {
  int64_t start;
  int64_t stop;
  NameKind kind;
  friend bool operator==(const NameAt&, const NameAt&) = default;
};
std::vector<NameAt> names(const LineIndex& index);

struct GlyphAt {
  int64_t start;
  int64_t stop;
  std::string glyph;
  friend bool operator==(const GlyphAt&, const GlyphAt&) = default;
};
std::vector<GlyphAt> glyphs(const LineIndex& index);

// line_count + 2 cells; cells 0 and line_count + 1 are NoDoc.
std::vector<DocLine> doc_lines(const LineIndex& index);

// --- other -----------------------------------------------------------------------------------

// The kind of the one name-like token that makes up the whole text, if it does.
std::optional<NameKind> name_of_text(std::shared_ptr<const Syntax_def> syntax, std::string_view text);

// Words that never name a definition ("where", "let", ... "rec"): 30 of them.
const std::vector<std::string>& reserved_words();

// --- definition heads (def_heads.cpp) --------------------------------------------------------

enum class EntryKind { Signature, Definition };

// A code line whose first token starts at column 0.
bool top_level(const LineIndex& index, int32_t line);
// The first token's text of a code line starting at the margin with a Kw, Ident or Upper.
std::optional<std::string> opens_keyword(const LineIndex& index, int32_t line);
// The name a signature line declares ("f", "(+)", "M.Sub.f").
std::optional<std::string> signature_name(const LineIndex& index, int32_t line);
// The name an equation line defines (an infix definition gives its operator).
std::optional<std::string> definition_head(const LineIndex& index, int32_t line);
// The lines that declare or define the entry `main`, in line order.
std::vector<std::pair<int32_t, EntryKind>> entry(const LineIndex& index);
// The same for the index of_source(syntax, text, false) would build, without building it:
// the text is lexed once outside the memo, and not at all when no line starts with `main`.
std::vector<std::pair<int32_t, EntryKind>> entry(const Syntax_def& syntax, std::string_view text);

struct Partition {
  std::vector<std::string> import_lines;
  std::vector<std::string> module_names;
  std::vector<std::pair<int32_t, std::string>> other_lines;
};
// The text's lines sorted by their opening word: imports, module names, everything else.
Partition partition(const LineIndex& index, std::string_view text);

// Pieces of the recognisers, exposed for the tools that read heads themselves.
struct HeadName {
  std::string name;
  size_t rest;  // index of the first token after the name
};
std::optional<HeadName> head_name(const std::vector<Token>& tokens);
bool is_value_name(std::string_view name);

// Resets the default syntax definition loaded by of_default (tests only).
void reset_for_tests();

}  // namespace Line_kind
}  // namespace zorv
