// Tokens: what the lexer produces and every later stage of the front end reads. A token is
// a kind and a span; the kind carries its text in canonical form, so consumers decide what a
// token is from the kind alone and never look back at the source.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/span.h"
#include "support/sym.h"
#include "syntax_def/syntax_def.h"

namespace zorv {

// The payload of a `SpecKw` token, made only by the layout pass: a spec-section word with
// its whole descriptor (so the parser reads the head and items rules from the token), or
// one of the contextual declaration words "budget", "oracle", "test", "variant". Both are
// one word wide: the descriptor is interned (equal descriptors share one copy for the life
// of the process), the contextual word is a Sym.
struct SpecWord {
  struct Section {
    Section(const SpecSection& s);  // interns s
    const SpecSection& section() const { return *interned; }
    const SpecSection* interned;
  };
  struct Contextual {
    Sym word;
  };
  std::variant<Section, Contextual> v;

  // The section's name or the contextual word.
  static const std::string& text(const SpecWord& w);
  friend bool operator==(const SpecWord& a, const SpecWord& b);
};

// The text of a keyword, symbol, delimiter, operator, name or numeral token: interned, so
// a token stays small and two texts compare by address; the parser hands a name's text to
// the surface tree as it is.
using Token_text = Interned_text;

// The decoded text of a string literal or of a piece of an interpolated string: interned as
// a name's text is, so that every case of a token is plain words, and copying, moving or
// dropping a token (the lexer, layout and parser make and copy some hundred thousand per
// megabyte) copies those words and frees nothing.
using Token_string = Token_text;

struct TokenKind {
  // A line feed outside any string, comment or skipped line; its span ends at column 0 of
  // the next line.
  struct Newline {
    friend bool operator==(const Newline&, const Newline&) = default;
  };
  // The end of the text: a zero-width span, present only when lexing was not halted early.
  struct Eof {
    friend bool operator==(const Eof&, const Eof&) = default;
  };
  // The canonical keyword, also when an alternative spelling was written.
  struct Kw {
    Token_text text;
    friend bool operator==(const Kw&, const Kw&) = default;
  };
  struct SpecKw {
    SpecWord word;
    friend bool operator==(const SpecKw&, const SpecKw&) = default;
  };
  // The canonical reserved symbol ("→" gives "->", "λ" gives the backslash).
  struct Sym {
    Token_text text;
    friend bool operator==(const Sym&, const Sym&) = default;
  };
  // A delimiter of the syntax definition; layout adds virtual "{", ";" and "}".
  struct Delim {
    Token_text text;
    friend bool operator==(const Delim&, const Delim&) = default;
  };
  // An operator run as written, the canonical operator of an alias, or the name written
  // between backticks (without them).
  struct Op {
    Token_text text;
    friend bool operator==(const Op&, const Op&) = default;
  };
  // Numeric literals exactly as written (base prefix and underscores included).
  struct Int {
    Token_text text;
    friend bool operator==(const Int&, const Int&) = default;
  };
  struct Float {
    Token_text text;
    friend bool operator==(const Float&, const Float&) = default;
  };
  // The code point of a character literal.
  struct Char {
    int32_t code_point = 0;
    friend bool operator==(const Char&, const Char&) = default;
  };
  // The decoded text of a string without interpolation, or of a triple-quoted string.
  struct String {
    Token_string text;
    friend bool operator==(const String&, const String&) = default;
  };
  // The decoded pieces of an interpolated string: up to the first "\{", between two
  // interpolations, and from the last one to the closing quote.
  struct StrInterpStart {
    Token_string text;
    friend bool operator==(const StrInterpStart&, const StrInterpStart&) = default;
  };
  struct StrInterpMid {
    Token_string text;
    friend bool operator==(const StrInterpMid&, const StrInterpMid&) = default;
  };
  struct StrInterpEnd {
    Token_string text;
    friend bool operator==(const StrInterpEnd&, const StrInterpEnd&) = default;
  };
  // An identifier as written that is no keyword nor symbol spelling and does not begin
  // with an ASCII capital.
  struct Ident {
    Token_text text;
    friend bool operator==(const Ident&, const Ident&) = default;
  };
  // An identifier whose first character is "A" to "Z".
  struct Upper {
    Token_text text;
    friend bool operator==(const Upper&, const Upper&) = default;
  };

  using Sum = std::variant<Newline, Eof, Kw, SpecKw, Sym, Delim, Op, Int, Float, Char, String,
                           StrInterpStart, StrInterpMid, StrInterpEnd, Ident, Upper>;
  Sum v;

  TokenKind() = default;
  // From one of the cases (TokenKind{TokenKind::Kw{"let"}}), built in place.
  template <typename K, typename = std::enable_if_t<!std::is_same_v<std::decay_t<K>, TokenKind> &&
                                                    std::is_constructible_v<Sum, K&&>>>
  TokenKind(K&& k) : v(std::forward<K>(k)) {}
  friend bool operator==(const TokenKind&, const TokenKind&) = default;
};
// Every case is plain words (interned texts, a code point, an interned descriptor): a kind
// is copied as its bytes and destroyed without a visit.
static_assert(std::is_trivially_copyable_v<TokenKind> && std::is_trivially_destructible_v<TokenKind>);

// Where a token lies, without the fabrication number of a Span (tokens are always written
// text). Converts to a Span wherever one is wanted, and reads like one (`t.span.start.line`,
// `t.span.file`).
struct Token_pos {
  int64_t offset = 0;
  int32_t line = 0;
  int32_t col = 0;
  Token_pos() = default;
  explicit Token_pos(const Position& p) : offset(p.offset), line(p.line), col(p.col) {}
  operator Position() const { return Position{static_cast<int32_t>(offset), line, col}; }
  friend bool operator==(const Token_pos&, const Token_pos&) = default;
};

struct Token_span {
  Sym file = span_no_file();
  Token_pos start;
  Token_pos stop;
  Token_span() = default;
  explicit Token_span(const Span& s) : file(s.file), start(s.start), stop(s.stop) {}
  operator Span() const { return Span{file, start, stop, 0}; }
  friend bool operator==(const Token_span&, const Token_span&) = default;
};

struct Token {
  TokenKind kind;
  Token_span span;  // the lexed file, first byte to just past the last

  Token() = default;
  // From a TokenKind or directly from one of its cases (Token{TokenKind::Kw{"let"}, span}),
  // which builds the case in place: the lexer makes a few hundred thousand per megabyte.
  template <typename K>
  Token(K&& k, const Span& s) : kind{std::forward<K>(k)}, span(s) {}
  template <typename K>
  Token(K&& k, const Token_span& s) : kind{std::forward<K>(k)}, span(s) {}

  friend bool operator==(const Token&, const Token&) = default;

  // Debugging output: "Kw(let)", "Char(955)", "SpecKw(examples)", "Newline", ...
  static void pp_kind(std::ostream& os, const TokenKind& kind);
  // The kind, "@", then the span as Span::pp prints it.
  static void pp(std::ostream& os, const Token& token);
  static std::string show_kind(const TokenKind& kind);
  static std::string show(const Token& token);
};
static_assert(std::is_trivially_copyable_v<Token> && std::is_trivially_destructible_v<Token>);

std::ostream& operator<<(std::ostream& os, const TokenKind& kind);
std::ostream& operator<<(std::ostream& os, const Token& token);

}  // namespace zorv
