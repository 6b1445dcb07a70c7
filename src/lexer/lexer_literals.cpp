// Literals: numbers keep their written text, characters become code points, strings are
// decoded and split around interpolations, and triple-quoted strings are taken raw with
// their common indentation removed. A malformed literal is reported and the scan goes on.
#include <algorithm>
#include <string>

#include "lexer/lex_state.h"
#include "unicode/utf8.h"

namespace zorv::Lexer {

// --- numbers ---------------------------------------------------------------------------------

namespace {

int digit_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_hex_or_underscore(unsigned char c) { return digit_value(c) >= 0 || c == '_'; }
bool is_digit_or_underscore(unsigned char c) { return is_digit(c) || c == '_'; }

// Moves i past the digits of the given base and answers whether there was at least one.
bool all_digits(std::string_view s, int base, size_t& i) {
  size_t from = i;
  while (i < s.size()) {
    int v = digit_value(static_cast<unsigned char>(s[i]));
    if (v < 0 || v >= base) break;
    ++i;
  }
  return i > from;
}

}  // namespace

// Underscores may stand anywhere after the optional base prefix, but at least one digit is needed.
// "0x1F" and "1_000" pass; "0x_" has no digit, and in "0b12" the 2 is not below the base. Without
// a base letter a leading zero changes nothing: "017" is decimal.
bool int_lexeme_valid(std::string_view lexeme) {
  int base = 10;
  size_t i = 0;
  if (lexeme.size() >= 2 && lexeme[0] == '0') {
    switch (lexeme[1]) {
      case 'b':
      case 'B':
        base = 2;
        i = 2;
        break;
      case 'o':
      case 'O':
        base = 8;
        i = 2;
        break;
      case 'x':
      case 'X':
        base = 16;
        i = 2;
        break;
      default:
        break;
    }
  }
  bool digit_seen = false;
  for (; i < lexeme.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(lexeme[i]);
    if (c == '_') continue;
    int v = digit_value(c);
    if (v < 0 || v >= base) return false;
    digit_seen = true;
  }
  return digit_seen;
}

bool float_lexeme_valid(std::string_view lexeme) {
  std::string s;
  s.reserve(lexeme.size());
  for (char c : lexeme)
    if (c != '_') s.push_back(c);
  size_t i = 0;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    // Hexadecimal digits with an optional fraction, read in base 16.
    i = 2;
    // Either part may be missing, but not both. "e" is a digit here, not an exponent: the fraction
    // of "0x1.8e3" is "8e3".
    bool int_part = all_digits(s, 16, i);
    bool frac_part = false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      frac_part = all_digits(s, 16, i);
    }
    return (int_part || frac_part) && i == s.size();
  }
  if (!all_digits(s, 10, i)) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    all_digits(s, 10, i);
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!all_digits(s, 10, i)) return false;
  }
  return i == s.size();
}

// Takes the stretch that looks like a number first and judges it afterwards, so a malformed one is
// reported as a unit and gives no token. The caller must stand on a digit, since the first byte is
// passed without a test.
void scan_number(LexState& st) {
  Position start = make_pos(st);
  int64_t i = st.pos;
  auto byte = [&](int64_t k) { return st.byte_at(k); };
  bool is_float = false;
  if (byte(i) == '0' && i + 1 < st.end &&
      (byte(i + 1) == 'b' || byte(i + 1) == 'B' || byte(i + 1) == 'o' || byte(i + 1) == 'O' ||
       byte(i + 1) == 'x' || byte(i + 1) == 'X')) {
    // Hexadecimal digits are taken after any of the prefixes, so "0b12" becomes one invalid
    // literal instead of "0b1" followed by "2".
    i += 2;
    while (i < st.end && is_hex_or_underscore(byte(i))) ++i;
  } else {
    ++i;
    while (i < st.end && is_digit_or_underscore(byte(i))) ++i;
  }
  // The dot needs a digit behind it: "1..5" ends the number after the 1 and leaves both dots to
  // later tokens.
  if (i + 1 < st.end && byte(i) == '.' && is_digit(byte(i + 1))) {
    is_float = true;
    ++i;
    while (i < st.end && is_digit_or_underscore(byte(i))) ++i;
  }
  // The "e" is taken even with no digits behind it, so "1e" fails float_lexeme_valid and is
  // reported. After a base prefix the digit run has already swallowed it, which makes "0x1e3" an
  // integer.
  if (i < st.end && (byte(i) == 'e' || byte(i) == 'E')) {
    is_float = true;
    ++i;
    if (i < st.end && (byte(i) == '+' || byte(i) == '-')) ++i;
    while (i < st.end && is_digit(byte(i))) ++i;
  }
  advance_in_line(st, i - st.pos);  // all ASCII, no line feed
  std::string lexeme(st.text.substr(static_cast<size_t>(start.offset), static_cast<size_t>(i - start.offset)));
  if (is_float ? float_lexeme_valid(lexeme) : int_lexeme_valid(lexeme)) {
    if (is_float) {
      emit(st, TokenKind::Float{std::move(lexeme)}, start);
    } else {
      emit(st, TokenKind::Int{std::move(lexeme)}, start);
    }
    return;
  }
  emit_diag(st, "invalid_number", {{"literal", std::move(lexeme)}}, start);
}

// --- characters ------------------------------------------------------------------------------

std::optional<int32_t> scan_escape(LexState& st) {
  advance(st);  // the backslash
  if (st.pos >= st.end) return std::nullopt;
  unsigned char c = st.cur();
  // The byte is consumed before it is judged, so an unknown escape is passed as well.
  // scan_string_chunk counts on this and fetches the byte again through the offset it saved.
  advance(st);
  switch (c) {
    case '\\':
      return 92;
    case 'b':
      return 8;
    case 'f':
      return 12;
    case 'n':
      return 10;
    case 'r':
      return 13;
    case 't':
      return 9;
    case 'v':
      return 11;
    case '0':
      return 0;
    case '\'':
      return 39;
    case '"':
      return 34;
    default:
      return std::nullopt;
  }
}

std::optional<int32_t> decode_utf8_char(LexState& st) {
  unsigned char b = st.cur();
  if (b < 0x80) {
    advance(st);
    return b;
  }
  if (b < 0xC0) {
    advance(st);
    return std::nullopt;
  }
  int more = b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
  // The low bits of the lead byte start the code point and each following byte adds six more. For
  // the bytes C3 A9, cp starts as 3 and becomes (3 << 6) | 0x29 = 233, "é".
  int32_t cp = b < 0xE0 ? (b & 0x1F) : b < 0xF0 ? (b & 0x0F) : (b & 0x07);
  // The last byte of the sequence sits at pos + more and must lie before the end. A sequence cut
  // short gives no code point, but the scan still moves on.
  if (st.pos + more >= st.end) {
    advance(st);
    return std::nullopt;
  }
  // Combined without checking that the following bytes continue the sequence.
  for (int k = 1; k <= more; ++k) cp = (cp << 6) | (st.byte_at(st.pos + k) & 0x3F);
  advance_by(st, more + 1);
  return cp;
}

void scan_char_literal(LexState& st) {
  Position start = make_pos(st);
  advance(st);  // the apostrophe
  std::optional<int32_t> cp;
  if (st.pos < st.end) cp = st.cur() == '\\' ? scan_escape(st) : decode_utf8_char(st);
  // Reached at the end of the text, after an unknown escape and for bytes that cannot be decoded;
  // all three share one diagnostic and give no token.
  if (!cp) {
    emit_diag(st, "invalid_char_escape", {}, start);
    return;
  }
  if (st.pos < st.end && st.cur() == '\'') {
    advance(st);
    emit(st, TokenKind::Char{*cp}, start);
    return;
  }
  // Several characters between apostrophes on one line is a string in single quotes.
  int64_t i = st.pos;
  while (i < st.end && st.byte_at(i) != '\n' && st.byte_at(i) != '\'') ++i;
  if (i < st.end && st.byte_at(i) == '\'') {
    // The first character has already been consumed, so the text is cut from the opening
    // apostrophe instead of the current position. For 'abc' at offset 0, pos is 2 and i is 4: the
    // string is bytes 1 to 4 and three more bytes are passed. Escapes in it stay as written.
    const int64_t body = start.offset + 1;
    std::string text(st.text.substr(static_cast<size_t>(body), static_cast<size_t>(i - body)));
    advance_in_line(st, i + 1 - st.pos);
    emit_diag(st, "single_quoted_string", {}, start);
    // Read on as the string it was meant to be, so the parser does not report a gap.
    emit(st, TokenKind::String{std::move(text)}, start);
    return;
  }
  emit_diag(st, "unterminated_char", {}, start);
}

// --- strings ---------------------------------------------------------------------------------

Chunk_end scan_string_chunk(LexState& st, std::string& buffer, const Position& chunk_start) {
  while (st.pos < st.end) {
    // Copy the run of ordinary bytes at once.
    int64_t i = st.pos;
    while (i < st.end && st.byte_at(i) != '"' && st.byte_at(i) != '\\') ++i;
    if (i > st.pos) {
      buffer.append(st.text.substr(static_cast<size_t>(st.pos), static_cast<size_t>(i - st.pos)));
      // A line feed is an ordinary byte here, so a string may run over several lines.
      advance_by(st, i - st.pos);
      continue;
    }
    if (st.cur() == '"') {
      advance(st);
      return Chunk_end::Closed;
    }
    // A backslash.
    if (st.pos + 1 < st.end && st.byte_at(st.pos + 1) == '{') {
      // Tested before scan_escape, which does not know "{" and would have it reported as an
      // invalid escape.
      advance_by(st, 2);
      return Chunk_end::Interpolation;
    }
    int64_t after_backslash = st.pos + 1;
    if (auto cp = scan_escape(st)) {
      Utf8::add_to_buffer(buffer, *cp);
    } else {
      emit_diag(st, "invalid_string_escape", {}, chunk_start);
      // The backslash is dropped; the byte after it stays in the text.
      if (after_backslash < st.end) buffer.push_back(st.text[static_cast<size_t>(after_backslash)]);
    }
  }
  return Chunk_end::Unterminated;
}

void scan_string_literal(LexState& st) {
  Position start = make_pos(st);
  advance(st);  // the opening quote
  std::string buffer;
  switch (scan_string_chunk(st, buffer, start)) {
    case Chunk_end::Closed:
      if (st.pos < st.end && st.cur() == '"') emit_warning(st, "adjacent_quotes", make_span(st, start));
      emit(st, TokenKind::String{std::move(buffer)}, start);
      return;
    case Chunk_end::Interpolation:
      // "a\{x}b\{y}c" becomes StrInterpStart "a", the tokens of x, StrInterpMid "b", the tokens of
      // y, StrInterpEnd "c". An interpolation starts with its own 0 on interp_depths.
      emit(st, TokenKind::StrInterpStart{std::move(buffer)}, start);
      st.interp_depths.push_back(0);
      return;
    case Chunk_end::Unterminated:
      emit_diag(st, "unterminated_string", {}, start);
      return;
  }
}

// Reads the string on after an interpolation. The brace that closed it must already be consumed,
// or it would land in the text, and its interp_depths entry must be gone, because a further
// interpolation pushes a new one.
void resume_interp_string(LexState& st) {
  Position start = make_pos(st);
  std::string buffer;
  switch (scan_string_chunk(st, buffer, start)) {
    case Chunk_end::Closed:
      emit(st, TokenKind::StrInterpEnd{std::move(buffer)}, start);
      return;
    case Chunk_end::Interpolation:
      emit(st, TokenKind::StrInterpMid{std::move(buffer)}, start);
      st.interp_depths.push_back(0);
      return;
    case Chunk_end::Unterminated:
      emit_diag(st, "unterminated_string", {}, start);
      return;
  }
}

// --- triple-quoted strings -------------------------------------------------------------------

int64_t multiline_body_start(std::string_view text, int64_t end, int64_t offset) {
  // Blanks after the opening quotes are dropped even when no line feed follows: """  hi""" begins
  // at the "h". The scanner and multiline_kept both start from this offset, which keeps the
  // token's value and its source ranges in step.
  int64_t i = offset;
  while (i < end && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
  if (i < end && text[i] == '\n') ++i;
  return i;
}

namespace {

int64_t leading_blanks(std::string_view text, int64_t from, int64_t to) {
  int64_t i = from;
  while (i < to && (text[i] == ' ' || text[i] == '\t')) ++i;
  return i - from;
}

}  // namespace

// The body is cut at its line feeds; the part after the last one is the closing line, whose
// leading blanks (I) set the indentation removed from every line. What the closing line
// holds after those blanks is kept as the last line of the value (so """hello""" is
// "hello"); when nothing remains there, the value ends without the last line feed.
Byte_ranges multiline_pieces(std::string_view text, int64_t body_start, int64_t body_end) {
  int64_t closing_start = body_start;
  for (int64_t i = body_end; i > body_start; --i) {
    if (text[i - 1] == '\n') {
      closing_start = i;
      break;
    }
  }
  int64_t indent = leading_blanks(text, closing_start, body_end);
  int64_t closing_text = closing_start + indent;
  bool closing_kept = closing_text < body_end;

  // For the body "    a\n  b\n  " at offsets 0 to 12, the closing line starts at 10 and indent is
  // 2. The first line gives (2, 6), the second (8, 9) without its line feed, so the value is "
  // a\nb". The ranges come out in text order and never overlap.
  Byte_ranges pieces;
  auto add = [&](int64_t a, int64_t b) {
    if (b > a) pieces.emplace_back(a, b);
  };
  int64_t line = body_start;
  while (line < closing_start) {
    int64_t lf = line;
    while (text[lf] != '\n') ++lf;  // every line before the closing line ends with one
    // A line indented less than the closing line loses only the blanks it has, never text.
    int64_t from = line + std::min(indent, leading_blanks(text, line, lf));
    bool last_line = lf + 1 == closing_start;
    add(from, (last_line && !closing_kept) ? lf : lf + 1);
    line = lf + 1;
  }
  if (closing_kept) add(closing_text, body_end);
  return pieces;
}

void scan_multiline_string(LexState& st) {
  Position start = make_pos(st);
  advance_in_line(st, 3);
  int64_t body_start = multiline_body_start(st.text, st.end, st.pos);
  advance_by(st, body_start - st.pos);
  while (st.pos < st.end && !starts_with(st, "\"\"\"")) advance(st);
  if (st.pos >= st.end) {
    // No token is given, and the rest of the text has been consumed. ends_inside_open_construct
    // recognises this case by the key.
    emit_diag(st, "unterminated_multiline_string", {}, start);
    return;
  }
  int64_t body_end = st.pos;
  advance_in_line(st, 3);
  std::string_view body =
      st.text.substr(static_cast<size_t>(body_start), static_cast<size_t>(body_end - body_start));
  // A quote in the body is reason enough for the triple form, so it silences the warning. The line
  // feed right after the opening quotes lies before body_start and does not count as a second
  // line.
  if (body.find('\n') == std::string_view::npos && body.find('"') == std::string_view::npos)
    emit_warning(st, "triple_quote_single_line", make_span(st, start));
  std::string value;
  for (const auto& [a, b] : multiline_pieces(st.text, body_start, body_end))
    value.append(st.text.substr(static_cast<size_t>(a), static_cast<size_t>(b - a)));
  emit(st, TokenKind::String{std::move(value)}, start);
}

}  // namespace zorv::Lexer
