// Small helpers shared by the grammar files: token kinds to expect, calls through the
// forward references, and a few node makers. Internal to the parser.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "parser/grammar.h"

namespace zorv::Parser {

// The kinds of one case that the grammar expects by their text, built once: `of` gives the
// ready kind of a text it holds and builds any other.
template <typename Case, size_t N>
struct Known_kinds {
  std::array<std::string_view, N> texts;
  std::array<TokenKind, N> kinds;
  explicit Known_kinds(const std::array<std::string_view, N>& ts) : texts(ts) {
    for (size_t i = 0; i < N; ++i) kinds[i] = TokenKind{Case{std::string(ts[i])}};
  }
  TokenKind of(std::string_view t) const {
    for (size_t i = 0; i < N; ++i)
      if (texts[i] == t) return kinds[i];
    return TokenKind{Case{std::string(t)}};
  }
};

// The keywords, symbols and operators the parser expects by text: it asks for one at every
// `=`, `:`, `in` or `of` it expects, and a ready kind spares interning the text at each call.
inline TokenKind k_kw(std::string_view t) {
  static const Known_kinds<TokenKind::Kw, 5> known({"in", "of", "then", "where", "with"});
  return known.of(t);
}
inline TokenKind k_sym(std::string_view t) {
  static const Known_kinds<TokenKind::Sym, 3> known({":", "=>", "->"});
  return known.of(t);
}
// The kind of a delimiter. The parser asks for a bracket's at every bracket it closes: the six
// are built once, instead of interning their text at each call.
inline TokenKind k_delim(std::string_view t) {
  static constexpr std::string_view brackets = "()[]{}";
  static const std::array<TokenKind, 6> bracket_kinds = [] {
    std::array<TokenKind, 6> kinds;
    for (size_t i = 0; i < brackets.size(); ++i) kinds[i] = TokenKind{TokenKind::Delim{brackets.substr(i, 1)}};
    return kinds;
  }();
  if (t.size() == 1)
    if (const size_t i = brackets.find(t[0]); i != std::string_view::npos) return bracket_kinds[i];
  return TokenKind{TokenKind::Delim{std::string(t)}};
}
inline TokenKind k_op(std::string_view t) {
  static const Known_kinds<TokenKind::Op, 3> known({"=", ".", ":="});
  return known.of(t);
}

// Calls through the forward-reference table; an unbound reference is an internal error.
namespace fwd {
std::optional<SurfaceDecl> try_parse_decl(ParserState& st);
void salvage_specs(ParserState& st);
bool reads_as_local_definition(ParserState& st);
SurfaceExpr parse_do_block(ParserState& st);
SurfaceExpr parse_offside_block(ParserState& st);
SurfaceExpr parse_one_stmt(ParserState& st);
SurfaceExpr parse_clause_body(ParserState& st);
SurfaceExpr parse_let_block(ParserState& st);
std::vector<SurfaceDecl> parse_let_decls(ParserState& st);
}  // namespace fwd

// Decimal text of a number, independent of the C locale.
std::string dec(long long v);

// From a start span to the end of the token before the cursor (the start alone at 0).
Span span_to_prev(const ParserState& st, const Span& start);

// Steps past an opening bracket and the line breaks after it; when `close` follows at once,
// steps past it too and gives its span (the empty list, the unit pattern).
inline std::optional<Span> open_bracket(ParserState& st, std::string_view close) {
  advance(st);
  skip_newlines(st);
  if (!is_delim(peek(st), close)) return std::nullopt;
  Span span = peek(st).span;
  advance(st);
  return span;
}

inline Binder_origin fab_origin() { return Binder_origin{Binder_origin::Kind::Fabricated, 0}; }

inline SurfaceExpr mk_var(Surface::Name name, const Span& s) {
  return Surface::mk_expr(Surface::EVar{std::move(name)}, s);
}
inline SurfaceExpr mk_app(SurfaceExpr f, SurfaceExpr a, const Span& s) {
  return Surface::mk_expr(Surface::EApp{std::move(f), std::move(a)}, s);
}

}  // namespace zorv::Parser
