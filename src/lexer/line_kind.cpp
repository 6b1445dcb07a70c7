// The line index: building, incremental re-reading and the per-line and whole-text queries
// (see line_kind.h).
#include "lexer/line_kind.h"
#include "support/text.h"

#include <algorithm>

namespace zorv::Line_kind {

namespace {

// Splits a text into lines numbered from 1, files each token and comment under the line where it
// starts, and answers queries from that index. of_source builds an index in full; relire derives
// one from an older index, reading again only from a clean line start to the point where the old
// text resumes. Unchanged lines share their token lists with the old index, so the stored
// positions may be out of date; offset_shift and line_shift hold the correction for each line.
// Readers therefore go through each_token, each_comment or decaler before using a position in the
// text.
constexpr std::string_view kFile = "<line_kind>";

// The default syntax definition of of_default, loaded at most once per process.
struct State {
  // Set before the load, so a failed load is not tried again and of_default keeps returning
  // nothing.
  bool tried = false;
  std::shared_ptr<const Syntax_def> syntax;
};

State& state() {
  static State* s = new State();  // leaked: lives for the whole process
  return *s;
}

bool newline_or_eof(const Token& t) {
  return std::holds_alternative<TokenKind::Newline>(t.kind.v) ||
         std::holds_alternative<TokenKind::Eof>(t.kind.v);
}

// The per-line vectors also have a cell 0 and a cell line_count + 1, which are not lines.
bool in_range(const LineIndex& idx, int32_t line) { return line >= 1 && line <= idx.line_count; }

// Does no range check, so callers test the line first. Newline and end tokens are not filed, hence
// a line holding just its newline counts as empty.
bool filed_empty(const LineIndex& idx, int32_t line) {
  const Line_tokens& t = idx.line_tokens[line];
  return !t || t->empty();
}

Span decaler(const LineIndex& idx, int32_t line, const Span& s) {
  const int64_t doff = idx.offset_shift[line];
  const int32_t dline = idx.line_shift[line];
  if (doff == 0 && dline == 0) return s;
  Span out = s;
  out.start.offset += doff;
  out.start.line += dline;
  out.stop.offset += doff;
  out.stop.line += dline;
  return out;
}

// Calls f on every token filed under the line, shifted.
template <typename F>
void each_token(const LineIndex& idx, int32_t line, F&& f) {
  const Line_tokens& ts = idx.line_tokens[line];
  if (!ts) return;
  // Tokens are copied only when the line has moved. In that case f gets a local copy, so it must
  // not keep the address of its argument.
  const bool shifted = idx.offset_shift[line] != 0 || idx.line_shift[line] != 0;
  for (const Token& t : *ts) {
    if (!shifted) {
      f(t);
    } else {
      Token copy = t;
      copy.span = Token_span(decaler(idx, line, t.span));
      f(copy);
    }
  }
}

// A comment over several lines is filed once, under its first line, so f meets it once.
template <typename F>
void each_comment(const LineIndex& idx, F&& f) {
  for (int32_t l = 1; l <= idx.line_count; ++l)
    for (const Span& s : idx.line_comments[l]) f(decaler(idx, l, s));
}

// Line starts of a text: cell k holds the start of line k; the last cell the length plus 1.
std::vector<int64_t> debuts_de_ligne(std::string_view text) {
  std::vector<int64_t> starts;
  starts.push_back(0);
  starts.push_back(0);
  for (size_t i = 0; i < text.size(); ++i)
    if (Lexer::ends_line(text, i)) starts.push_back(static_cast<int64_t>(i) + 1);
  starts.push_back(static_cast<int64_t>(text.size()) + 1);
  return starts;
}

LineIndex vide(std::string_view text, std::shared_ptr<const Syntax_def> syntax,
               std::vector<int64_t> starts) {
  LineIndex idx;
  idx.text = std::string(text);
  idx.syntax = std::move(syntax);
  // Cell 0 and the closing cell are not lines. The count must be read before starts is moved from
  // on the next line.
  idx.line_count = static_cast<int32_t>(starts.size()) - 2;
  idx.line_starts = std::move(starts);
  const size_t cells = static_cast<size_t>(idx.line_count) + 2;
  idx.line_tokens.assign(cells, nullptr);
  idx.line_comments.assign(cells, {});
  idx.inside_token.assign(cells, false);
  idx.commented.assign(cells, false);
  idx.first_comment_kind.assign(cells, std::nullopt);
  idx.clean_start.assign(cells, false);
  idx.clean_start[1] = true;
  idx.offset_shift.assign(cells, 0);
  idx.line_shift.assign(cells, 0);
  return idx;
}

// Files tokens and comments of the text under lines first..last (all of them lie there).
void ranger(LineIndex& idx, int32_t first, int32_t last, const std::vector<Token>& tokens,
            const std::vector<Span>& comments) {
  const Syntax_def& syntax = *idx.syntax;
  for (const Span& c : comments) {
    const CommentKind kind = Lexer::comment_kind(syntax, idx.text, c);
    if (c.start.line >= first && c.start.line <= last) idx.line_comments[c.start.line].push_back(c);
    // Every line the comment touches is marked, though only its first line holds the span.
    // Clipping to first..last protects the lines relire copies from the old index.
    for (int32_t l = std::max(c.start.line, first); l <= std::min(c.stop.line, last); ++l) {
      idx.commented[l] = true;
      // The first comment reaching a line decides its kind, so the order of the comments matters.
      if (!idx.first_comment_kind[l]) idx.first_comment_kind[l] = kind;
    }
  }
  // The range may be empty: relire passes last = first - 1 when the old text resumes right at the
  // restart line, as after deleting the line "b" from "a\nb\nc".
  std::vector<std::vector<Token>> filed(static_cast<size_t>(std::max(0, last - first + 1)));
  for (const Token& t : tokens) {
    if (newline_or_eof(t)) continue;
    const int32_t sl = t.span.start.line;
    if (sl >= first && sl <= last) filed[sl - first].push_back(t);
    for (int32_t l = std::max(sl + 1, first); l <= std::min(t.span.stop.line - 1, last); ++l)
      idx.inside_token[l] = true;
  }
  for (int32_t l = first; l <= last; ++l) {
    auto& cell = filed[l - first];
    // An empty line gets a null pointer instead of an empty list. The lists are const because
    // several indexes may share them.
    idx.line_tokens[l] = cell.empty() ? nullptr : std::make_shared<const std::vector<Token>>(std::move(cell));
  }
}

// The offsets come from lex_region, which records a line start after a newline met outside any
// interpolation. One that is not exactly a line start, such as the position after a byte order
// mark, is passed over.
void marquer_propres(LineIndex& idx, const std::vector<int64_t>& offsets) {
  for (int64_t o : offsets) {
    const int32_t l = ligne_de(idx, o);
    if (idx.line_starts[l] == o) idx.clean_start[l] = true;
  }
}

// Shares the token list and leaves its positions untouched. Shifts add up over successive edits: a
// line moved by 3 bytes, then by 4, carries 7 on top of its stored offsets.
void copier(LineIndex& to, int32_t to_line, const LineIndex& from, int32_t from_line,
            int64_t add_offset, int32_t add_line) {
  to.line_tokens[to_line] = from.line_tokens[from_line];
  to.line_comments[to_line] = from.line_comments[from_line];
  to.inside_token[to_line] = from.inside_token[from_line];
  to.commented[to_line] = from.commented[from_line];
  to.first_comment_kind[to_line] = from.first_comment_kind[from_line];
  to.clean_start[to_line] = from.clean_start[from_line];
  to.offset_shift[to_line] = from.offset_shift[from_line] + add_offset;
  to.line_shift[to_line] = from.line_shift[from_line] + add_line;
}

}  // namespace


int32_t ligne_de(const LineIndex& idx, int64_t offset) {
  int32_t lo = 1;
  int32_t hi = idx.line_count;
  while (lo < hi) {
    // Rounded up: with lo 1 and hi 2, rounding down would give mid 1, and lo = mid would loop
    // forever.
    const int32_t mid = (lo + hi + 1) / 2;
    if (idx.line_starts[mid] <= offset)
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

LineIndexRef of_source(std::shared_ptr<const Syntax_def> syntax, std::string_view text, bool memo) {
  // syntax is moved into the index here, so the code below reads it from there.
  auto idx = make_rc<LineIndex>(vide(text, std::move(syntax), debuts_de_ligne(text)));
  if (memo) {
    LexResult r = Lexer::lex_full(*idx->syntax, kFile, idx->text, false, true);
    ranger(*idx, 1, idx->line_count, *r.tokens, *r.comments);
  } else {
    // The empty Halt lets the scan run to the end of the text. Line feeds replace carriage returns
    // one for one in lex_region, so its offsets also hold in idx->text.
    Lexer::RegionResult r = Lexer::lex_region(*idx->syntax, kFile, idx->text, 0, 1, Lexer::Halt());
    ranger(*idx, 1, idx->line_count, r.tokens, r.comments);
    marquer_propres(*idx, r.line_starts);
  }
  return idx;
}

std::optional<LineIndexRef> of_default(std::string_view text) {
  State& st = state();
  if (!st.tried) {
    st.tried = true;
    auto loaded = Syntax_def::load_default();
    if (loaded.ok()) st.syntax = loaded.value();
  }
  if (!st.syntax) return std::nullopt;
  return of_source(st.syntax, text, true);
}

LineIndexRef relire(const LineIndexRef& index, std::string_view new_text) {
  const LineIndex& old = *index;
  if (new_text == old.text) return index;
  const int64_t old_len = static_cast<int64_t>(old.text.size());
  const int64_t new_len = static_cast<int64_t>(new_text.size());
  const int64_t shorter = std::min(old_len, new_len);
  int64_t p = 0;
  while (p < shorter && old.text[p] == new_text[p]) ++p;
  // Whether a CR ends a line depends on the byte after it: a CR just before the change
  // belongs to the changed stretch.
  if (p > 0 && new_text[p - 1] == '\r') --p;
  // The suffix may not overlap the prefix, hence the bound shorter - p: from "aa" to "aaa", p is 2
  // and s stays 0.
  int64_t s = 0;
  while (s < shorter - p && old.text[old_len - 1 - s] == new_text[new_len - 1 - s]) ++s;
  const int64_t d = new_len - old_len;

  // Restart at the nearest clean line start at or before the first change.
  const int32_t first_changed = ligne_de(old, p);
  int32_t restart = first_changed;
  while (restart > 1 && !old.clean_start[restart]) --restart;

  // Stop where the old text resumes, at a line start the old lexing also passed cleanly.
  auto halt = [&](int64_t o) {
    // Before the common suffix, an offset has no counterpart in the old text, and o - d would mean
    // nothing.
    if (o < new_len - s) return false;
    const int64_t old_o = o - d;
    const int32_t l = ligne_de(old, old_o);
    // Both scans must stand at a clean line start over the same remaining bytes; only then can the
    // old tokens from here on be reused.
    return old.line_starts[l] == old_o && old.clean_start[l];
  };
  // The restart line begins at or before p, so its old offset and number are valid in the new text
  // too, and the new tokens need no shift.
  Lexer::RegionResult r = Lexer::lex_region(*old.syntax, kFile, new_text, old.line_starts[restart],
                                     restart, halt);

  // Line starts: the old ones up to the first changed line, those of the changed region, and
  // the old ones of the common suffix moved by d.
  std::vector<int64_t> starts(old.line_starts.begin(), old.line_starts.begin() + first_changed + 1);
  const size_t found_at = starts.size();
  for (int64_t i = new_len - s - 1; i >= p; --i)
    if (Lexer::ends_line(new_text, static_cast<size_t>(i))) starts.push_back(i + 1);
  // The loop above collects starts from the end backwards, while ligne_de needs them ascending.
  std::reverse(starts.begin() + static_cast<std::ptrdiff_t>(found_at), starts.end());
  for (int32_t l = first_changed + 1; l <= old.line_count; ++l)
    if (old.line_starts[l] - 1 >= old_len - s) starts.push_back(old.line_starts[l] + d);
  starts.push_back(new_len + 1);

  auto idx = make_rc<LineIndex>(vide(new_text, old.syntax, std::move(starts)));
  for (int32_t l = 1; l < restart; ++l) copier(*idx, l, old, l, 0, 0);
  int32_t relexed_last = idx->line_count;
  // True only when halt stopped the scan. Otherwise the scan reached the end, and every line from
  // restart on is filed from its tokens.
  if (r.end_offset < new_len) {
    const int32_t new_line = ligne_de(*idx, r.end_offset);
    const int32_t old_line = ligne_de(old, r.end_offset - d);
    // d corrects the offsets and new_line - old_line the line numbers, both added to any shift the
    // old line already had.
    for (int32_t k = 0; old_line + k <= old.line_count && new_line + k <= idx->line_count; ++k)
      copier(*idx, new_line + k, old, old_line + k, d, new_line - old_line);
    relexed_last = new_line - 1;
  }
  ranger(*idx, restart, relexed_last, r.tokens, r.comments);
  marquer_propres(*idx, r.line_starts);
  return idx;
}

// --- per-line queries ---------------------------------------------------------------------------

std::vector<Token> toks_of(const LineIndex& idx, int32_t line) {
  std::vector<Token> out;
  // A line outside the text gives an empty list, not an error.
  if (!in_range(idx, line)) return out;
  each_token(idx, line, [&](const Token& t) { out.push_back(t); });
  return out;
}

// False only for a line wholly inside a longer token. Blank lines, comment lines and lines outside
// the text all count as code here, so callers combine this with other tests.
bool is_code(const LineIndex& idx, int32_t line) {
  return !in_range(idx, line) || !idx.inside_token[line];
}

bool is_blank(const LineIndex& idx, int32_t line) {
  return in_range(idx, line) && is_code(idx, line) && filed_empty(idx, line) && !idx.commented[line];
}

// Includes the later lines of a comment that began above, which have no comment filed under them.
bool is_comment_only(const LineIndex& idx, int32_t line) {
  return in_range(idx, line) && is_code(idx, line) && filed_empty(idx, line) && idx.commented[line];
}

// Gives nothing when code shares the line with the comment.
std::optional<CommentKind> comment_kind(const LineIndex& idx, int32_t line) {
  if (!is_comment_only(idx, line)) return std::nullopt;
  return idx.first_comment_kind[line];
}

std::optional<Lexer::Heading> heading(const LineIndex& idx, int32_t line) {
  if (comment_kind(idx, line) != CommentKind::Heading) return std::nullopt;
  // A comment begun on an earlier line marks this one without being filed here, and front() needs
  // an element.
  if (idx.line_comments[line].empty()) return std::nullopt;
  // The span may date from an earlier text, so it is shifted before being used with idx.text.
  return Lexer::heading(*idx.syntax, idx.text, decaler(idx, line, idx.line_comments[line].front()));
}

// --- whole-text lists -----------------------------------------------------------------------------

std::vector<std::pair<int32_t, Lexer::Heading>> headings(const LineIndex& idx) {
  std::vector<std::pair<int32_t, Lexer::Heading>> out;
  for (int32_t l = 1; l <= idx.line_count; ++l)
    if (auto h = heading(idx, l)) out.emplace_back(l, *h);
  return out;
}

const Lexer::Byte_ranges& block_comments(const LineIndex& idx) {
  // Computed on the first call and kept, even when empty. An index made by relire starts without
  // it, so the ranges are never those of an older text.
  if (!idx.block_comments_cache) {
    Lexer::Byte_ranges all;
    each_comment(idx, [&](const Span& s) {
      Lexer::Byte_ranges one = Lexer::block_comments(*idx.syntax, idx.text, s);
      all.insert(all.end(), one.begin(), one.end());
    });
    idx.block_comments_cache = std::move(all);
  }
  return *idx.block_comments_cache;
}

std::vector<std::pair<int64_t, int64_t>> comments(const LineIndex& idx) {
  std::vector<std::pair<int64_t, int64_t>> out;
  each_comment(idx, [&](const Span& s) { out.emplace_back(s.start.offset, s.stop.offset); });
  return out;
}

std::vector<CommentText> comment_texts(const LineIndex& idx) {
  std::vector<CommentText> out;
  each_comment(idx, [&](const Span& s) {
    // Comments for which the lexer returns no text are left out, so this list can be shorter than
    // that of comments.
    if (auto ct = Lexer::comment_text(*idx.syntax, idx.text, s))
      out.push_back(CommentText{s.start.offset, s.stop.offset, ct->doc, ct->start, ct->stop});
  });
  return out;
}

std::vector<StringLit> strings(const LineIndex& idx) {
  std::vector<StringLit> out;
  for (int32_t l = 1; l <= idx.line_count; ++l) {
    each_token(idx, l, [&](const Token& t) {
      const auto& v = t.kind.v;
      if (std::holds_alternative<TokenKind::String>(v)) {
        // Only whole string literals carry multiline_kept. An interpolated string yields one entry
        // per piece, and the code between the pieces is not covered.
        out.push_back(StringLit{t.span.start.offset, t.span.stop.offset, Lexer::multiline_kept(idx.text, t.span)});
      } else if (std::holds_alternative<TokenKind::Char>(v) ||
                 std::holds_alternative<TokenKind::StrInterpStart>(v) ||
                 std::holds_alternative<TokenKind::StrInterpMid>(v) ||
                 std::holds_alternative<TokenKind::StrInterpEnd>(v)) {
        out.push_back(StringLit{t.span.start.offset, t.span.stop.offset, std::nullopt});
      }
    });
  }
  return out;
}

namespace {

// A name in backticks is an Op token and so counts as an operator. Literals and delimiters give
// nothing.
std::optional<NameKind> name_kind_of(const TokenKind& k) {
  if (std::holds_alternative<TokenKind::Ident>(k.v)) return NameKind::Ident;
  if (std::holds_alternative<TokenKind::Upper>(k.v)) return NameKind::Upper;
  if (std::holds_alternative<TokenKind::Op>(k.v)) return NameKind::Operator;
  if (std::holds_alternative<TokenKind::Sym>(k.v)) return NameKind::Symbol;
  if (std::holds_alternative<TokenKind::Kw>(k.v)) return NameKind::Keyword;
  return std::nullopt;
}

// The canonical text of a keyword, symbol or operator token.
const std::string* glyph_source(const TokenKind& k) {
  if (auto* x = std::get_if<TokenKind::Kw>(&k.v)) return &x->text.str();
  if (auto* x = std::get_if<TokenKind::Sym>(&k.v)) return &x->text.str();
  if (auto* x = std::get_if<TokenKind::Op>(&k.v)) return &x->text.str();
  return nullptr;
}

}  // namespace

std::vector<NameAt> names(const LineIndex& idx) {
  std::vector<NameAt> out;
  for (int32_t l = 1; l <= idx.line_count; ++l) {
    each_token(idx, l, [&](const Token& t) {
      if (auto k = name_kind_of(t.kind)) out.push_back(NameAt{t.span.start.offset, t.span.stop.offset, *k});
    });
  }
  return out;
}

std::vector<GlyphAt> glyphs(const LineIndex& idx) {
  std::vector<GlyphAt> out;
  const std::string_view text = idx.text;
  for (int32_t l = 1; l <= idx.line_count; ++l) {
    each_token(idx, l, [&](const Token& t) {
      const std::string* canon = glyph_source(t.kind);
      if (!canon) return;
      const int64_t a = t.span.start.offset;
      const int64_t b = t.span.stop.offset;
      // Keeps tokens written exactly in their canonical spelling. An alias differs from its
      // canonical text, and a backtick name has its quotes in the span, so both are dropped. The
      // bounds are tested first because substr throws on a start past the end.
      if (a < 0 || b > static_cast<int64_t>(text.size()) || text.substr(a, b - a) != *canon) return;
      if (auto g = Lexer::glyphe(*idx.syntax, *canon)) out.push_back(GlyphAt{a, b, *g});
    });
  }
  return out;
}

// A first pass gathers the comment data per line, a second classifies each line. The result is
// indexed by line number; cell 0 and the last cell stay NoDoc.
std::vector<DocLine> doc_lines(const LineIndex& idx) {
  const size_t cells = static_cast<size_t>(idx.line_count) + 2;
  std::vector<std::optional<int64_t>> first_col(cells);
  std::vector<std::optional<DocKind>> kinds(cells);
  std::vector<std::vector<std::string>> texts(cells);
  std::vector<std::optional<DocLine::Trailing>> trailing(cells);
  const std::string_view text = idx.text;
  // The closing cell makes this work for the last line too: length + 1 - 1 is the length of the
  // text.
  auto line_end = [&](int32_t k) { return idx.line_starts[k + 1] - 1; };

  for (auto [start, stop] : comments(idx)) {
    const int32_t l = ligne_de(idx, start);
    if (!first_col[l]) first_col[l] = start - idx.line_starts[l];
  }
  for (const CommentText& c : comment_texts(idx)) {
    const int32_t l0 = ligne_de(idx, c.start);
    // The stop lies past the last byte, so stop - 1 keeps a comment ending at a line start from
    // claiming that line. max covers an empty span.
    const int32_t l1 = ligne_de(idx, std::max(c.start, c.stop - 1));
    for (int32_t k = l0; k <= l1; ++k) {
      if (!kinds[k]) kinds[k] = c.doc;
      // Cuts the comment's text to the part on line k; a line with only comment markers yields a
      // >= b and adds nothing.
      const int64_t a = std::max(c.text_start, idx.line_starts[k]);
      const int64_t b = std::min(c.text_stop, line_end(k));
      if (a < b) texts[k].emplace_back(Text::trim(text.substr(a, b - a), Text::spaces_tabs_breaks));
    }
    // Only the first DocAfter comment starting on a line is kept, with its whole text, including
    // any part on later lines.
    if (c.doc == DocKind::DocAfter && !trailing[l0]) {
      // A negative length would turn into a huge unsigned count in substr.
      const int64_t len = std::max<int64_t>(0, c.text_stop - c.text_start);
      trailing[l0] = DocLine::Trailing{c.start - idx.line_starts[l0],
                                       std::string(Text::trim(text.substr(c.text_start, len), Text::spaces_tabs_breaks))};
    }
  }

  std::vector<DocLine> out(cells, DocLine{DocLine::NoDoc{}});
  for (int32_t k = 1; k <= idx.line_count; ++k) {
    if (is_comment_only(idx, k)) {
      const auto ck = comment_kind(idx, k);
      if (ck == CommentKind::Heading || ck == CommentKind::WorksheetLine ||
          ck == CommentKind::Directive || !kinds[k])
        continue;
      std::string joined;
      // Several comments on one line are joined by single spaces: "a", an empty one and "b" give
      // "a b".
      for (const std::string& t : texts[k]) {
        if (t.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += t;
      }
      out[k] = DocLine{DocLine::CommentLine{*kinds[k], std::move(joined)}};
    } else if (is_code(idx, k) && !filed_empty(idx, k)) {
      // Both fields are empty when no comment starts on the line. Blank lines and lines inside a
      // token reach neither branch and stay NoDoc.
      out[k] = DocLine{DocLine::CodeLine{first_col[k], trailing[k]}};
    }
  }
  return out;
}

// --- other --------------------------------------------------------------------------------------

std::optional<NameKind> name_of_text(std::shared_ptr<const Syntax_def> syntax, std::string_view text) {
  LineIndexRef idx = of_source(std::move(syntax), text, false);
  if (idx->line_count != 1 || !idx->line_comments[1].empty() || idx->commented[1]) return std::nullopt;
  const Line_tokens& ts = idx->line_tokens[1];
  if (!ts || ts->size() != 1) return std::nullopt;
  const Token& t = ts->front();
  // The token must cover the whole text: in " x" it starts at offset 1, so surrounding blanks are
  // refused.
  if (t.span.start.offset != 0 || t.span.stop.offset != static_cast<int64_t>(text.size()))
    return std::nullopt;
  return name_kind_of(t.kind);
}

const std::vector<std::string>& reserved_words() {
  // Never freed, so the returned reference stays valid until the process ends.
  static const std::vector<std::string>* words = new std::vector<std::string>{
      "where", "let",    "in",       "if",      "then",   "else",     "case",   "of",
      "do",    "data",   "type",     "record",  "interface", "implementation", "namespace",
      "import", "module", "test",    "oracle",  "budget", "exercise", "given",  "deriving",
      "forall", "mutual", "infixl",  "infixr",  "infix",  "with",     "rec"};
  return *words;
}

// Clears tried as well, so the next of_default loads the definition again. Existing indexes hold
// their own shared pointer to the old one.
void reset_for_tests() { state() = State(); }

}  // namespace zorv::Line_kind
