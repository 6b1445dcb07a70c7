// The scanner: the loop that decides at each position which recogniser runs, and the
// recognisers of identifiers, keywords, symbols, operators, backtick operators and
// delimiters. Each step is chosen on one byte before any lookup.
#include <algorithm>
#include <utility>

#include "lexer/lex_state.h"
#include "lexer/lexer.h"
#include "unicode/unicode.h"

namespace zorv::Lexer {

// --- primitives ------------------------------------------------------------------------------

// Every member given: a default-constructed Span would intern its "<none>" file name.
Span make_span(const LexState& st, const Position& start) { return Span{st.file, start, make_pos(st), 0}; }

void advance_by(LexState& st, int64_t n) {
  for (int64_t i = 0; i < n; ++i) advance(st);
}

void advance_in_line(LexState& st, int64_t n) {
  if (st.pos + n > st.end) n = st.end - st.pos;
  for (int64_t i = 0; i < n; ++i) {
    if ((st.byte_at(st.pos + i) & 0xC0) != 0x80) ++st.col;
  }
  st.pos += n;
}

void emit_diag(LexState& st, std::string key, Slots slots, const Position& start) {
  st.diagnostics.push_back(
      Diagnostic::make("E0001", std::move(key), Severity::Error, make_span(st, start), std::move(slots)));
}

void emit_warning(LexState& st, std::string key, const Span& span) {
  st.diagnostics.push_back(Diagnostic::make("W0012", std::move(key), Severity::Warning, span, {}));
}

std::optional<Peeked> utf8_peek(const LexState& st) {
  if (st.pos >= st.end) return std::nullopt;
  unsigned char b = st.cur();
  if (b < 0x80) return Peeked{b, 1};
  if (b < 0xC0) return std::nullopt;
  int32_t len;
  int32_t cp;
  if (b < 0xE0) {
    len = 2;
    cp = b & 0x1F;
  } else if (b < 0xF0) {
    len = 3;
    cp = b & 0x0F;
  } else {
    len = 4;
    cp = b & 0x07;
  }
  if (st.pos + len > st.end) return std::nullopt;
  for (int32_t i = 1; i < len; ++i) {
    unsigned char c = st.byte_at(st.pos + i);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (c & 0x3F);
  }
  return Peeked{cp, len};
}

namespace {

// The first non-empty spelling of a longest-first list occurring at the current position.
// An empty spelling is never taken: it would match everywhere without moving.
const std::pair<std::string, Token_text>* match_spelling(const LexState& st, const Spellings& list,
                                                          const Spelling_buckets& buckets) {
  for (uint32_t i : buckets[st.cur()]) {
    if (starts_with(st, list[i].first)) return &list[i];
  }
  return nullptr;
}

bool is_scalar(int32_t cp) { return cp >= 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF); }

constexpr int class_mn = 11;
constexpr int class_mc = 12;

}  // namespace

const std::pair<std::string, Token_text>* try_match_symbol(const LexState& st) {
  return match_spelling(st, st.tables->symbol_spellings, st.tables->symbol_buckets);
}

// --- character classes -----------------------------------------------------------------------

bool is_ident_start_cp(int32_t cp) {
  if (cp < 0x80) return cp >= 0 && is_ident_start(static_cast<unsigned char>(cp));
  return is_scalar(cp) && Unicode::is_alphabetic(cp);
}

bool is_ident_continue_cp(int32_t cp) {
  if (cp < 0x80) return cp >= 0 && is_ident_continue(static_cast<unsigned char>(cp));
  if (!is_scalar(cp)) return false;
  return Unicode::is_alphabetic(cp) || Unicode::mem_class(class_mn, cp) ||
         Unicode::mem_class(class_mc, cp) || Unicode::is_nd(cp);
}

void Word_memo::insert(std::string_view word, uint64_t hash, Kind kind, const Token_text& text) {
  if ((count_ + 1) * 2 > slots_.size()) {
    std::vector<Entry> old = std::move(slots_);
    slots_.assign(old.empty() ? 256 : old.size() * 2, Entry{});
    for (Entry& e : old)
      if (!e.key.empty()) slots_[slot_of(e.key, e.hash)] = e;
  }
  slots_[slot_of(word, hash)] = Entry{hash, word, text, kind};
  ++count_;
}

namespace {

// The token of a word of the given kind and text.
void emit_word(LexState& st, Word_memo::Kind kind, const Token_text& text, const Position& start) {
  switch (kind) {
    case Word_memo::Kind::keyword:
      return emit(st, TokenKind::Kw{text}, start);
    case Word_memo::Kind::symbol:
      return emit(st, TokenKind::Sym{text}, start);
    case Word_memo::Kind::upper:
      return emit(st, TokenKind::Upper{text}, start);
    case Word_memo::Kind::ident:
      return emit(st, TokenKind::Ident{text}, start);
    case Word_memo::Kind::op:
      return emit(st, TokenKind::Op{text}, start);
  }
}

}  // namespace

// --- recognisers -------------------------------------------------------------------------------

void scan_ident_or_keyword(LexState& st) {
  Position start = make_pos(st);
  int32_t first = 0;
  if (st.cur() < 0x80) {
    first = st.cur();
  } else if (auto p = utf8_peek(st)) {
    first = p->cp;
  }
  // The word's hash_of is folded in as its bytes are read.
  uint64_t hash = Spelling_map::hash_seed;
  while (st.pos < st.end) {
    unsigned char c = st.cur();
    if (c < 0x80) {
      if (!is_ident_continue(c)) break;
      hash = Spelling_map::hash_step(hash, c);
      ++st.pos;
      ++st.col;
      continue;
    }
    auto p = utf8_peek(st);
    if (!p || !is_ident_continue_cp(p->cp)) break;
    for (int64_t k = 0; k < p->length; ++k) hash = Spelling_map::hash_step(hash, st.byte_at(st.pos + k));
    st.pos += p->length;
    ++st.col;
  }
  std::string_view word = st.text.substr(static_cast<size_t>(start.offset),
                                         static_cast<size_t>(st.pos - start.offset));
  if (const Word_memo::Entry* met = st.names.find(word, hash)) return emit_word(st, met->kind, met->text, start);
  const LexTables& t = *st.tables;
  Word_memo::Kind kind = Word_memo::Kind::ident;
  Token_text text;
  if (const Token_text* kw = t.keyword_map.find(word, hash)) {
    kind = Word_memo::Kind::keyword;
    text = *kw;
  } else if (const Token_text* sym = t.symbol_map.find(word, hash)) {
    kind = Word_memo::Kind::symbol;
    text = *sym;
  } else {
    kind = cp_is_upper(first) ? Word_memo::Kind::upper : Word_memo::Kind::ident;
    text = Token_text(word);
  }
  st.names.insert(word, hash, kind, text);
  emit_word(st, kind, text, start);
}

void scan_operator(LexState& st) {
  Position start = make_pos(st);
  int64_t i = st.pos;
  while (i < st.end && is_op_char(st, st.byte_at(i))) ++i;
  advance_in_line(st, i - st.pos);  // operator bytes are ASCII, never a line feed
  const std::string_view run = st.text.substr(static_cast<size_t>(start.offset), static_cast<size_t>(i - start.offset));
  const uint64_t hash = Spelling_map::hash_of(run);
  if (const Word_memo::Entry* met = st.operators.find(run, hash)) return emit_word(st, met->kind, met->text, start);
  const Token_text text(run);
  st.operators.insert(run, hash, Word_memo::Kind::op, text);
  emit_word(st, Word_memo::Kind::op, text, start);
}

void scan_backtick(LexState& st) {
  Position start = make_pos(st);
  advance(st);
  int64_t name_start = st.pos;
  while (st.pos < st.end && (is_ident_continue(st.cur()) || st.cur() == '.')) advance(st);
  int64_t name_end = st.pos;
  if (name_end > name_start && st.pos < st.end && st.cur() == '`') {
    advance(st);
    emit(st,
         TokenKind{TokenKind::Op{std::string(st.text.substr(static_cast<size_t>(name_start),
                                                            static_cast<size_t>(name_end - name_start)))}},
         start);
    return;
  }
  emit_diag(st, "unterminated_backtick", {}, start);
}

namespace {

// Step 9 of the dispatch: configured spellings. False when none applies here and the
// operator and delimiter steps must run instead.
bool try_spellings(LexState& st) {
  const LexTables& t = *st.tables;
  Position start = make_pos(st);
  if (const auto* alias = match_spelling(st, t.alias_spellings, t.alias_buckets)) {
    advance_by(st, static_cast<int64_t>(alias->first.size()));
    emit(st, TokenKind::Op{alias->second}, start);
    return true;
  }
  if (const auto* alt = match_spelling(st, t.keyword_alt_spellings, t.keyword_alt_buckets)) {
    advance_by(st, static_cast<int64_t>(alt->first.size()));
    emit(st, TokenKind::Kw{alt->second}, start);
    return true;
  }
  if (const auto* sym = try_match_symbol(st)) {
    int64_t after = st.pos + static_cast<int64_t>(sym->first.size());
    bool is_delim = t.delimiter_set.contains(sym->second);
    // ":" before "=" is the operator ":=", not the symbol ":" then "=".
    if (after < st.end && t.operator_bytes[st.byte_at(after)] && !is_delim) return false;
    advance_by(st, static_cast<int64_t>(sym->first.size()));
    if (is_delim) {
      emit(st, TokenKind::Delim{sym->second}, start);
    } else {
      emit(st, TokenKind::Sym{sym->second}, start);
    }
    return true;
  }
  return false;
}

// The byte length of a well-formed UTF-8 character at the position (a scalar value in its
// shortest form), or 1: a stray character is reported whole, a malformed byte alone.
int64_t stray_char_length(const LexState& st) {
  auto p = utf8_peek(st);
  if (!p || p->length < 2) return 1;
  const int32_t cp = p->cp;
  const int32_t shortest = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  return is_scalar(cp) && shortest == p->length ? p->length : 1;
}

void unexpected_char(LexState& st) {
  Position start = make_pos(st);
  const int64_t n = stray_char_length(st);
  std::string text(st.text.substr(static_cast<size_t>(st.pos), static_cast<size_t>(n)));
  advance_by(st, n);
  emit_diag(st, "unexpected_char", {{"char", std::move(text)}}, start);
}

bool skip_stretch(LexState& st) {
  if (st.pos == st.line_start && (try_skip_heading(st) || try_skip_worksheet(st))) return true;
  if (st.dialect && st.cur() == '%' && try_skip_directive(st)) return true;
  if (st.tables->comment_first_bytes[st.cur()] && try_skip_comment(st)) return true;
  return false;
}

// Steps over the blanks (spaces, tabs, carriage returns) from the current one on.
inline void skip_blanks(LexState& st) {
  int64_t i = st.pos + 1;
  while (i < st.end && (st.byte_at(i) == ' ' || st.byte_at(i) == '\t' || st.byte_at(i) == '\r')) ++i;
  st.col += static_cast<int32_t>(i - st.pos);
  st.pos = i;
}

void dispatch(LexState& st) {
  const LexTables& t = *st.tables;
  unsigned char c = st.cur();
  switch (c) {
    case ' ':
    case '\t':
    case '\r':
      skip_blanks(st);
      return;
    case '\n': {
      Position start = make_pos(st);
      advance(st);
      emit(st, TokenKind::Newline{}, start);
      if (st.interp_depths.empty()) st.line_starts.push_back(st.pos);
      return;
    }
    case '"':
      if (at(st.text, st.end, st.pos, "\"\"\"")) {
        scan_multiline_string(st);
      } else {
        scan_string_literal(st);
      }
      return;
    case '\'':
      scan_char_literal(st);
      return;
    case '`':
      scan_backtick(st);
      return;
    default:
      break;
  }
  if (is_digit(c)) return scan_number(st);
  if (is_ident_start(c)) return scan_ident_or_keyword(st);
  if (c >= 0x80) {
    auto p = utf8_peek(st);
    if (p && is_ident_start_cp(p->cp)) return scan_ident_or_keyword(st);
  }
  if (t.spelling_first_bytes[c] && try_spellings(st)) return;
  if (t.operator_bytes[c]) return scan_operator(st);
  if (t.delimiter_bytes[c]) {
    Position start = make_pos(st);
    advance(st);
    emit(st, TokenKind::Delim{t.delimiter_texts[c]}, start);
    return;
  }
  unexpected_char(st);
}

// Step 3: braces inside an interpolation. True when the byte was handled here.
bool interpolation_brace(LexState& st) {
  unsigned char c = st.cur();
  if (c != '{' && c != '}') return false;
  int& depth = st.interp_depths.back();
  Position start = make_pos(st);
  if (c == '}' && depth == 0) {
    advance(st);
    st.interp_depths.pop_back();
    resume_interp_string(st);
    return true;
  }
  advance(st);
  if (c == '{') {
    ++depth;
    emit(st, TokenKind::Delim{"{"}, start);
  } else {
    --depth;
    emit(st, TokenKind::Delim{"}"}, start);
  }
  return true;
}

}  // namespace

namespace {

// The number of spaces in the text, counted eight bytes at a time: in each word, a byte that
// is a space becomes zero, each zero byte gets its high bit alone, and the bits are summed.
size_t count_spaces(std::string_view text) {
  constexpr uint64_t spaces = 0x2020202020202020ull, low7 = 0x7F7F7F7F7F7F7F7Full, ones = 0x0101010101010101ull;
  size_t n = 0, i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    const uint64_t x = word ^ spaces;
    const uint64_t zero_bytes = ~(((x & low7) + low7) | x | low7);
    n += static_cast<size_t>(((zero_bytes >> 7) * ones) >> 56);
  }
  for (; i < text.size(); ++i) n += text[i] == ' ';
  return n;
}

}  // namespace

std::string_view with_line_feeds(std::string_view text, std::string& storage) {
  size_t i = text.find('\r');
  while (i != std::string_view::npos && !ends_line(text, i)) i = text.find('\r', i + 1);
  if (i == std::string_view::npos) return text;
  storage.assign(text);
  for (; i < storage.size(); ++i)
    if (storage[i] == '\r' && ends_line(storage, i)) storage[i] = '\n';
  return storage;
}

RegionResult lex_region(const Syntax_def& syntax, std::string_view file, std::string_view text,
                        int64_t start_offset, int32_t start_line, const Halt& halt, bool dialect) {
  std::string with_lf;
  text = with_line_feeds(text, with_lf);
  if (start_offset == 0 && text.substr(0, byte_order_mark.size()) == byte_order_mark)
    start_offset = static_cast<int64_t>(byte_order_mark.size());
  LexState st;
  st.text = text;
  st.file = Sym(file);
  st.end = static_cast<int64_t>(text.size());
  st.pos = start_offset;
  st.line = start_line;
  st.line_start = start_offset;
  st.col = 0;
  st.syntax = &syntax;
  st.tables = &tables_of(syntax);
  st.dialect = dialect;
  // Generous: pages of the reserve that stay unused are never touched, while growing the
  // vector would copy every token and touch twice the memory. Every token holds a byte other
  // than a space, which bounds the count on deeply indented text: there half the bytes
  // asked for gigabytes of address space, refused under an address-space limit.
  const std::string_view rest = text.substr(static_cast<size_t>(start_offset));
  const size_t spaces = count_spaces(rest);
  st.tokens.reserve(std::min(rest.size() / 2, rest.size() - spaces) + 16);
  st.line_starts.push_back(start_offset);

  // Whether a line of spaces alone can hold nothing but its newline: no heading, worksheet
  // or comment marker of the syntax starts with a space.
  const bool plain_blank_lines = !st.tables->comment_first_bytes[' '] &&
                                 !st.syntax->heading_marker.starts_with(' ') &&
                                 !st.syntax->worksheet_marker.starts_with(' ');
  bool halted = false;
  while (st.pos < st.end) {
    if (st.pos == st.line_start && st.interp_depths.empty() && halt && halt(st.pos)) {
      halted = true;
      break;
    }
    // A line of spaces alone (an empty line, a blanked declaration) goes straight to its
    // newline, without the line-start checks.
    if (st.pos == st.line_start && plain_blank_lines && st.interp_depths.empty() && st.cur() == ' ') {
      const int64_t j = end_of_spaces(st.text, st.pos + 1, st.end);
      if (j < st.end && st.byte_at(j) == '\n') {
        st.col += static_cast<int32_t>(j - st.pos);
        st.pos = j;
        dispatch(st);
        continue;
      }
    }
    if (skip_stretch(st)) continue;
    if (!st.interp_depths.empty() && interpolation_brace(st)) continue;
    // The blanks between tokens (a third of what the loop meets) are stepped over here, as
    // dispatch would, without its frame.
    if (st.cur() == ' ') {
      skip_blanks(st);
      continue;
    }
    dispatch(st);
  }
  if (!halted) {
    Position here = make_pos(st);
    emit(st, TokenKind::Eof{}, here);
  }

  RegionResult r;
  r.tokens = std::move(st.tokens);
  r.diagnostics = std::move(st.diagnostics);
  r.comments = std::move(st.comments);
  r.end_offset = st.pos;
  r.line_starts = std::move(st.line_starts);
  return r;
}

}  // namespace zorv::Lexer
