// Stretches that give no token: comments, headings, worksheet lines and dialect directives.
// The scanner skips them and records their spans; the classifiers below read a recorded
// span again, outside any scan, for the formatter, documentation and the line index.
#include <algorithm>
#include <cstring>

#include "lexer/lex_state.h"
#include "lexer/lexer.h"

namespace zorv::Lexer {

namespace {

// An empty mark is never found: it would match everywhere without moving.
bool mark_at(std::string_view text, int64_t end, int64_t i, std::string_view mark) {
  return !mark.empty() && at(text, end, i, mark);
}

// Skips to the line feed (not included) and records the span from `start`.
void skip_rest_of_line(LexState& st, const Position& start) {
  // Without a line feed ahead the stretch runs to the end of the text. In CRLF text the CR falls
  // inside the span, which is why comment_text and heading take it off again.
  const void* lf = std::memchr(st.text.data() + st.pos, '\n', static_cast<size_t>(st.end - st.pos));
  int64_t i = lf ? static_cast<const char*>(lf) - st.text.data() : st.end;
  advance_in_line(st, i - st.pos);
  st.comments.push_back(make_span(st, start));
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// --- skipping during a scan ------------------------------------------------------------------

bool opens_heading(std::string_view marker, std::string_view text, int64_t end, int64_t offset) {
  // A marker counts only before a space or its own first byte: with "#", both "# a" and "## a"
  // open a heading, while "#a" does not. An empty marker returns here, so marker[0] below exists.
  if (!mark_at(text, end, offset, marker)) return false;
  int64_t after = offset + static_cast<int64_t>(marker.size());
  return after < end && (text[after] == ' ' || text[after] == marker[0]);
}

bool try_skip_heading(LexState& st) {
  if (st.pos != st.line_start) return false;
  if (!opens_heading(st.syntax->heading_marker, st.text, st.end, st.pos)) return false;
  skip_rest_of_line(st, make_pos(st));
  return true;
}

bool try_skip_worksheet(LexState& st) {
  const std::string& m = st.syntax->worksheet_marker;
  if (st.pos != st.line_start || m.empty()) return false;
  int64_t n = static_cast<int64_t>(m.size());
  int64_t after;
  // The doubled marker is tried first. With ">", the line ">> x" gives after = pos + 2 and finds
  // the space; the single marker would give pos + 1, find the second ">" and refuse the line.
  if (at(st.text, st.end, st.pos, m) && at(st.text, st.end, st.pos + n, m)) {
    after = st.pos + 2 * n;
  } else if (at(st.text, st.end, st.pos, m)) {
    after = st.pos + n;
  } else {
    return false;
  }
  if (after >= st.end || st.byte_at(after) != ' ') return false;
  skip_rest_of_line(st, make_pos(st));
  return true;
}

bool at_line_indent(const LexState& st) {
  for (int64_t i = st.line_start; i < st.pos; ++i) {
    if (!is_blank(st.text[i])) return false;
  }
  return true;
}

std::string_view directive_head(const LexState& st) {
  int64_t from = st.pos + 1;
  int64_t i = from;
  while (i < st.end) {
    unsigned char c = st.byte_at(i);
    if (!(is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_')) break;
    ++i;
  }
  return st.text.substr(static_cast<size_t>(from), static_cast<size_t>(i - from));
}

// Stops before the first line feed outside brackets, so an open bracket carries the directive over
// several lines. One counter serves the three bracket kinds without matching them, and a closing
// bracket at depth 0 is ignored, which keeps the depth from going negative.
void skip_directive(LexState& st) {
  int depth = 0;
  while (st.pos < st.end) {
    unsigned char c = st.cur();
    if (c == '\n' && depth == 0) break;
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if ((c == ')' || c == ']' || c == '}') && depth > 0) {
      --depth;
    } else if (c == '"') {
      // Brackets and line feeds in quoted text do not count. A backslash takes the next byte
      // along, so \" does not end the string.
      advance(st);
      while (st.pos < st.end && st.cur() != '"') {
        if (st.cur() == '\\') advance(st);
        advance(st);
      }
    }
    advance(st);
  }
}

bool try_skip_directive(LexState& st) {
  if (!st.dialect || st.cur() != '%' || !at_line_indent(st)) return false;
  // Nothing has been consumed yet, so refusing here leaves the whole line, "%" included, to the
  // rest of the scan.
  if (directive_head(st) == "runElab") return false;
  Position start = make_pos(st);
  skip_directive(st);
  st.comments.push_back(make_span(st, start));
  return true;
}

int64_t dash_end(const LexState& st) {
  int64_t i = st.pos;
  while (i < st.end && st.byte_at(i) == '-') ++i;
  return i;
}

void skip_line_comment(LexState& st) { skip_rest_of_line(st, make_pos(st)); }

// Keeps the offsets of the openings not yet closed; a closing mark pairs with the innermost. The
// caller must make sure that the opening mark stands at start. In "{- a {- b -} c -}" with marks
// "{-" and "-}", the pair (5, 12) is found first, then (0, 17), which empties the stack and ends
// the loop at 17. An opening that is never closed gives no pair, though closed comments nested in
// it do.
Block_extent block_extent(std::string_view text, int64_t end, int64_t start, std::string_view open,
                          std::string_view close) {
  Block_extent r{start, false, {}};
  std::vector<int64_t> stack{start};
  int64_t i = start + static_cast<int64_t>(open.size());
  while (!stack.empty() && i < end) {
    if (mark_at(text, end, i, close)) {
      i += static_cast<int64_t>(close.size());
      r.pairs.emplace_back(stack.back(), i);
      stack.pop_back();
    } else if (mark_at(text, end, i, open)) {
      stack.push_back(i);
      i += static_cast<int64_t>(open.size());
    } else {
      ++i;
    }
  }
  r.end = std::min(i, end);
  r.closed = stack.empty();
  // Inner pairs are found before the ones around them; sorting by opening offset puts the outer
  // comment first.
  std::sort(r.pairs.begin(), r.pairs.end());
  return r;
}

void skip_block_comment(LexState& st, std::string_view open, std::string_view close) {
  Position start = make_pos(st);
  Block_extent e = block_extent(st.text, st.end, st.pos, open, close);
  advance_by(st, e.end - st.pos);
  // ends_inside_open_construct looks for this very key, so the two must change together. The span
  // is recorded whether or not the comment was closed.
  if (!e.closed) emit_diag(st, "unterminated_block_comment", {}, start);
  st.comments.push_back(make_span(st, start));
}

bool try_skip_comment(LexState& st) {
  const CommentMarks& m = st.syntax->comments;
  if (mark_at(st.text, st.end, st.pos, m.block_open)) {
    skip_block_comment(st, m.block_open, m.block_close);
    return true;
  }
  if (mark_at(st.text, st.end, st.pos, m.line)) {
    // "-->" and "--->" are arrows, not comments (the dialect has no such arrows).
    if (!st.dialect) {
      // dash_end passes the whole run of dashes, so the ">" must touch them: "-- > x" is still a
      // comment.
      int64_t e = dash_end(st);
      if (e < st.end && st.byte_at(e) == '>') return false;
    }
    skip_line_comment(st);
    return true;
  }
  if (mark_at(st.text, st.end, st.pos, m.doc_line_alt) && at_line_indent(st)) {
    skip_line_comment(st);
    return true;
  }
  return false;
}

// --- classification of recorded spans --------------------------------------------------------

CommentKind comment_kind(const Syntax_def& syntax, std::string_view text, const Span& span) {
  int64_t end = static_cast<int64_t>(text.size());
  int64_t s = span.start.offset;
  const CommentMarks& m = syntax.comments;
  // Judges by the bytes at the span's start alone, so the span must be one the scanner recorded. A
  // directive is what remains when no mark of the syntax definition matches.
  if (mark_at(text, end, s, syntax.heading_marker)) return CommentKind::Heading;
  if (mark_at(text, end, s, syntax.worksheet_marker)) return CommentKind::WorksheetLine;
  if (mark_at(text, end, s, m.block_open)) return CommentKind::BlockComment;
  if (mark_at(text, end, s, m.line)) return CommentKind::LineComment;
  if (mark_at(text, end, s, m.doc_line_alt)) return CommentKind::AltDocLine;
  return CommentKind::Directive;
}

std::optional<Comment_text> comment_text(const Syntax_def& syntax, std::string_view text,
                                         const Span& span) {
  int64_t end = static_cast<int64_t>(text.size());
  int64_t s = span.start.offset;
  int64_t e0 = std::min<int64_t>(span.stop.offset, end);
  int64_t e = (e0 > 0 && text[e0 - 1] == '\r') ? e0 - 1 : e0;
  const CommentMarks& m = syntax.comments;
  // Passes the mark and at most one blank, so deeper indentation stays in the text. For "-- hi\r"
  // at offset 0 with the mark "--", t is 3, e0 is 6 and e is 5: the range 3 to 5, "hi".
  auto text_start = [&](std::string_view mark) {
    int64_t t = s + static_cast<int64_t>(mark.size());
    if (t < e0 && is_blank(text[t])) ++t;
    return std::min(t, e0);
  };
  auto line_text = [&](DocKind doc, std::string_view mark) {
    int64_t t = text_start(mark);
    return Comment_text{doc, t, std::max(t, e)};
  };
  switch (comment_kind(syntax, text, span)) {
    case CommentKind::LineComment:
      // When two marks match at one offset, the shorter begins the longer. The doc marks are tried
      // before the plain one, or the rest of a doc mark would show up as text.
      if (mark_at(text, end, s, m.doc_line)) return line_text(DocKind::DocBefore, m.doc_line);
      if (mark_at(text, end, s, m.doc_after)) return line_text(DocKind::DocAfter, m.doc_after);
      return line_text(DocKind::Plain, m.line);
    case CommentKind::AltDocLine:
      return line_text(DocKind::DocBefore, m.doc_line_alt);
    case CommentKind::BlockComment: {
      bool doc = mark_at(text, end, s, m.doc_block_open);
      int64_t t = text_start(doc ? m.doc_block_open : m.block_open);
      int64_t stop = e0;
      int64_t close_at = e0 - static_cast<int64_t>(m.block_close.size());
      // An unterminated comment keeps its text up to e0. The test against t stops the two marks
      // from sharing a byte: in an unterminated "{-}" with marks "{-" and "-}", close_at is 1 but
      // t is 2, so the text is "}".
      if (mark_at(text, end, close_at, m.block_close) && close_at >= t) {
        stop = close_at;
        if (stop > t && is_blank(text[stop - 1])) --stop;
      }
      return Comment_text{doc ? DocKind::DocBefore : DocKind::Plain, t, std::max(t, stop)};
    }
    case CommentKind::Heading:
    case CommentKind::WorksheetLine:
    case CommentKind::Directive:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Heading> heading(const Syntax_def& syntax, std::string_view text, const Span& span) {
  const std::string& marker = syntax.heading_marker;
  int64_t end = static_cast<int64_t>(text.size());
  int64_t s = span.start.offset;
  if (!opens_heading(marker, text, end, s)) return std::nullopt;
  int64_t stop = std::min<int64_t>(span.stop.offset, end);
  int level = 0;
  int64_t i = s;
  // One level per marker, counted no further than the span. With "#", "## Title \r" at offset 0
  // gives level 2, and trimming leaves 3 to 8, "Title".
  while (i + static_cast<int64_t>(marker.size()) <= stop && at(text, stop, i, marker)) {
    ++level;
    i += static_cast<int64_t>(marker.size());
  }
  auto trimmed = [&](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (i < stop && trimmed(text[i])) ++i;
  while (stop > i && trimmed(text[stop - 1])) --stop;
  return Heading{level, i, stop};
}

Byte_ranges block_comments(const Syntax_def& syntax, std::string_view text, const Span& span) {
  if (comment_kind(syntax, text, span) != CommentKind::BlockComment) return {};
  const CommentMarks& m = syntax.comments;
  // The scan is given the whole text, not just the span, and ends by itself at the mark that
  // closes the outer comment.
  return block_extent(text, static_cast<int64_t>(text.size()), span.start.offset, m.block_open,
                      m.block_close)
      .pairs;
}

Comment_marks comment_marks(const Syntax_def& syntax) {
  const CommentMarks& m = syntax.comments;
  return Comment_marks{m.line, m.doc_line_alt, m.block_open, m.block_close};
}

}  // namespace zorv::Lexer
