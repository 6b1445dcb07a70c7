// Small helpers shared by the statement, declaration and spec grammar files: token tests
// that those files ask often, span shorthands and node makers. Internal to the parser.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parser/parse_util.h"

namespace zorv::Parser {

inline bool is_string_lit(const Token& t) { return std::holds_alternative<TokenKind::String>(t.kind.v); }
inline bool is_int_lit(const Token& t) { return std::holds_alternative<TokenKind::Int>(t.kind.v); }
inline bool is_spec_kw(const Token& t) { return std::holds_alternative<TokenKind::SpecKw>(t.kind.v); }
inline bool is_op_any(const Token& t) { return std::holds_alternative<TokenKind::Op>(t.kind.v); }
inline bool is_sym_any(const Token& t) { return std::holds_alternative<TokenKind::Sym>(t.kind.v); }
inline bool is_ident_named(const Token& t, std::string_view name) { return is_ident(t) && text_of(t) == name; }
inline bool is_upper_named(const Token& t, std::string_view name) { return is_upper(t) && text_of(t) == name; }
// The decoded text of a string literal ("" for any other token).
inline std::string string_text(const Token& t) {
  const auto* s = std::get_if<TokenKind::String>(&t.kind.v);
  return s ? s->text.str() : std::string();
}
// A contextual spec word ("budget", "oracle", "test", "variant") carried by a SpecKw token.
inline bool is_contextual(const Token& t, std::string_view word) {
  const auto* k = std::get_if<TokenKind::SpecKw>(&t.kind.v);
  if (!k) return false;
  const auto* c = std::get_if<SpecWord::Contextual>(&k->word.v);
  return c && c->word == word;
}

inline int n_tokens(const ParserState& st) { return static_cast<int>(st.tokens.size()); }
// A raw token of the input, beyond the fence too; an Eof past the end of the array.
const Token& raw_token(const ParserState& st, int k);
// The index of the first token at or after k that is not a Newline (within the fence).
int first_non_newline(const ParserState& st, int k);

// The last token read that is not a Newline (a rule may leave the newlines after its last
// token consumed); nullptr when there is none.
inline const Token* last_read(const ParserState& st) { return st.pos > 0 ? last_code(st, st.pos - 1) : nullptr; }
// The span of that token, or `fallback` when nothing was read.
inline Span last_read_span(const ParserState& st, const Span& fallback) {
  const Token* p = last_read(st);
  return p ? p->span : fallback;
}
// From `start` to the last token read (a node covers its first to its last token).
inline Span span_to_code(const ParserState& st, const Span& start) {
  const Token* p = last_read(st);
  return p && p->span.stop.offset >= start.start.offset ? Span::merge(start, p->span) : start;
}

inline Binder_origin fabricated_origin() { return Binder_origin{Binder_origin::Kind::Fabricated, 0}; }

// Skips Newlines only when the token after them satisfies `more`: a list that ends at a
// line end leaves the line end to the next expectation, whose report then sits on the
// list's last token rather than on the line break.
template <typename P>
void skip_newlines_before(ParserState& st, P more) {
  int q = st.pos;
  skip_newlines(st);
  if (st.pos != q && !more(peek(st))) st.pos = q;
}

// The rules as the grammar declares them, without the per-parse table of results
// (parse_memo.h): the program loop reads each top-level declaration once, and ordinary block
// statements are read once.
std::optional<SurfaceDecl> try_parse_decl_unshared(ParserState& st);
// parse_stmt through the table, for the callers that read a statement twice.
std::vector<SurfaceStmt> parse_stmt_shared(ParserState& st, bool allow_defs);

// Reports E0020 `expected_token` at a token with the expectation and the got slots, without
// consuming it (the grammar's direct reports, which take no false-friend variant).
void report_expected_at(ParserState& st, const Token& t, std::string_view expected);

// A capitalised name (a type, interface or effect being declared), consumed; otherwise the
// expectation is reported at the token and the placeholder name stands in.
LocatedName declared_name(ParserState& st, std::string_view expected);

// A pushed diagnostic with a severity other than error.
void report_warning(ParserState& st, std::string code, std::string key, const Span& span, Slots slots = {});

// The key of the newest diagnostic when one was added since `before`.
const Diagnostic* newest_since(const ParserState& st, const Splice_list<Diagnostic>& before);

}  // namespace zorv::Parser
