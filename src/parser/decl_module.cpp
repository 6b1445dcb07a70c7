// Module headers, imports and re-exports, type aliases (native and Idris forms), the Idris
// `%runElab` derivation directive, and foreign C bindings; with the two look-ahead tests
// that recognise the keyword-less Idris alias and instance forms.
#include "parser/decl_util.h"

namespace zorv::Parser {

using namespace Surface;

// The span returned is that of the last name, not of the whole path, and callers merge it with
// their keyword. On failure the names are empty and the span is that of the token found instead.
std::pair<std::vector<std::string>, Span> parse_module_path(ParserState& st) {
  Span span = peek(st).span;
  std::vector<std::string> names;
  if (!is_upper(peek(st))) {
    report_expected_at(st, peek(st), "module name");
    return {names, span};
  }
  while (is_upper(peek(st))) {
    names.emplace_back(text_of(peek(st)));
    span = peek(st).span;
    advance(st);
    // The dot is taken just when an uppercase name follows: `A.B.c` gives `A` and `B` and leaves
    // `.c` unread.
    if (!(is_op(peek(st), ".") && is_upper(peek_at(st, st.pos + 1)))) break;
    advance(st);
  }
  return {names, span};
}

SurfaceDecl parse_module_decl(ParserState& st) {
  const Token& kw = peek(st);
  advance(st);
  auto [path, end] = parse_module_path(st);
  return mk_decl(DModule{std::move(path)}, Span::merge(kw.span, end));
}

// The dispatcher comes here when an uppercase name follows `export`; the visibility use of the
// word goes through after_visibility instead.
SurfaceDecl parse_export_decl(ParserState& st) {
  const Token& kw = peek(st);
  advance(st);
  auto [path, end] = parse_module_path(st);
  return mk_decl(DExport{std::move(path)}, Span::merge(kw.span, end));
}

SurfaceDecl parse_import_decl(ParserState& st) {
  const Token& kw = peek(st);
  advance(st);
  if (st.options.idris_modifiers && is_ident_named(peek(st), "public")) advance(st);
  auto [path, path_end] = parse_module_path(st);
  std::optional<std::string> alias;
  // `as` is matched as an ordinary identifier, not a keyword, and the alias may be lowercase or
  // uppercase.
  if (is_ident_named(peek(st), "as")) {
    advance(st);
    if (is_ident(peek(st)) || is_upper(peek(st))) {
      alias = std::string(text_of(peek(st)));
      advance(st);
    }
  }
  // Absent and empty lists differ: without `exposing` the value is unset, while `exposing ()`
  // gives a list with no names. `exposing` has to come before `hiding`.
  std::optional<std::vector<std::string>> exposing, hiding;
  if (is_kw(peek(st), "exposing")) {
    advance(st);
    exposing = parse_name_list(st);
  }
  if (is_kw(peek(st), "hiding")) {
    advance(st);
    hiding = parse_name_list(st);
  }
  // Covers the name lists too, whereas the span of the declaration itself ends with the module
  // path.
  Span end_span = last_read_span(st, kw.span);
  return mk_decl(DImport{ImportDecl{std::move(path), std::move(alias), std::move(exposing), std::move(hiding), end_span}},
                 Span::merge(kw.span, path_end));
}

// The parentheses are optional and a trailing comma is accepted. `(Map(..), size)` gives `Map` and
// `size`; the first token that is no name ends the list without a report here.
std::vector<std::string> parse_name_list(ParserState& st) {
  if (is_delim(peek(st), "(")) advance(st);
  std::vector<std::string> names;
  for (;;) {
    const Token& t = peek(st);
    if (is_ident(t)) {
      names.emplace_back(text_of(t));
      advance(st);
    } else if (is_upper(t)) {
      names.emplace_back(text_of(t));
      advance(st);
      // Map(..) or Shape(Circle): the selector after a type is skipped.
      if (is_delim(peek(st), "(")) {
        while (!is_eof(peek(st)) && !is_delim(peek(st), ")")) advance(st);
        if (is_delim(peek(st), ")")) advance(st);
      }
    } else {
      break;
    }
    if (!is_delim(peek(st), ",")) break;
    advance(st);
  }
  if (is_delim(peek(st), ")")) advance(st);
  return names;
}

SurfaceDecl parse_type_alias_decl(ParserState& st) {
  const Token& kw = peek(st);
  advance(st);
  skip_newlines(st);
  // The placeholder stays when no uppercase name is found; parameters, `=` and body are read all
  // the same, so an alias node comes out in either case.
  LocatedName name = placeholder_name();
  if (is_upper(peek(st))) {
    name = ln(text_of(peek(st)), peek(st).span);
    advance(st);
  } else {
    report_expected_at(st, peek(st), "type alias name");
  }
  std::vector<std::string> params;
  while (is_ident(peek(st))) {
    params.emplace_back(text_of(peek(st)));
    advance(st);
  }
  (void)expect_kind(st, k_op("="), "'='");
  SurfaceType body = parse_ty_expr(st);
  return mk_decl(DTypeAlias{name, std::move(params), body}, Span::merge(kw.span, body->span));
}

// Looks at exactly three tokens, `T : Type`, and consumes nothing.
bool looks_like_type_alias(const ParserState& st) {
  return is_upper(peek(st)) && is_sym(peek_at(st, st.pos + 1), ":") && is_upper_named(peek_at(st, st.pos + 2), "Type");
}

// Reads the two-line form, `T : Type` and then `T = Int`, into one alias without parameters.
SurfaceDecl parse_idris_type_alias(ParserState& st) {
  const Token& first = peek(st);
  LocatedName name = placeholder_name();
  if (is_upper(first)) {
    name = ln(text_of(first), first.span);
    advance(st);
  }
  (void)expect_kind(st, k_sym(":"), "':'");
  if (is_upper_named(peek(st), "Type")) advance(st);
  skip_newlines(st);
  // The repeated name is skipped just when it equals the first; a different name stays in the
  // input and the check for `=` meets it.
  if (is_upper(peek(st)) && text_of(peek(st)) == name.text) advance(st);
  (void)expect_kind(st, k_op("="), "'='");
  SurfaceType ty = parse_ty_expr(st);
  return mk_decl(DTypeAlias{name, {}, ty}, Span::merge(first.span, ty->span));
}

// Scans for a `where` that comes before any `=`: `Show Foo where` is an instance, `Foo = Bar` is
// not. The scan may cross indented lines, so constraints can stand on a line of their own.
bool looks_like_instance(const ParserState& st) {
  int n = n_tokens(st);
  for (int k = st.pos; k < n;) {
    const Token& t = st.tokens[static_cast<size_t>(k)];
    if (is_newline(t)) {
      while (k < n && is_newline(st.tokens[static_cast<size_t>(k)])) ++k;
      // A token at column 0 starts a new top-level item, and a `where` found beyond it would
      // belong to that item.
      if (k < n && col_of(st.tokens[static_cast<size_t>(k)]) == 0) return false;
      continue;
    }
    if (is_eof(t) || is_op(t, "=")) return false;
    if (is_kw(t, "where")) return true;
    ++k;
  }
  return false;
}

// `element` turns a token kind into the text to keep, or gives nullopt for a kind that does not
// belong. Commas are merely skipped, so `[A, B]` and `[A B]` give the same list; end of input ends
// it without `]`.
std::vector<std::string> parse_bracketed_list(ParserState& st, std::string_view expected,
                                              const std::function<std::optional<std::string>(const TokenKind&)>& element) {
  (void)expect_kind(st, k_delim("["), "'['");
  std::vector<std::string> out;
  for (;;) {
    skip_newlines(st);
    const Token& t = peek(st);
    if (is_eof(t)) break;
    if (is_delim(t, ",")) {
      advance(st);
      continue;
    }
    if (is_delim(t, "]")) {
      advance(st);
      break;
    }
    if (std::optional<std::string> e = element(t.kind))
      out.push_back(std::move(*e));
    else
      report_expected_at(st, t, expected);
    // Moves on after a rejected token as well; without this the loop would report the same token
    // for ever.
    advance(st);
  }
  return out;
}

SurfaceDecl parse_runelab_derive(ParserState& st) {
  const Token& pct = peek(st);
  advance(st);
  if (is_ident_named(peek(st), "runElab")) advance(st);
  auto string_elem = [](const TokenKind& k) -> std::optional<std::string> {
    if (const auto* s = std::get_if<TokenKind::String>(&k.v)) return s->text;
    return std::nullopt;
  };
  auto upper_elem = [](const TokenKind& k) -> std::optional<std::string> {
    if (const auto* u = std::get_if<TokenKind::Upper>(&k.v)) return u->text;
    return std::nullopt;
  };
  // `derive "Shape" [Show, Eq]` gives one type and two interfaces; `deriveMutual ["A", "B"]
  // [Show]` reads both lists in brackets. For another word the rest of the line is skipped and
  // both lists stay empty.
  std::vector<std::string> types, ifaces;
  if (is_ident_named(peek(st), "derive")) {
    advance(st);
    if (is_string_lit(peek(st))) {
      types.push_back(string_text(peek(st)));
      advance(st);
    } else {
      report_expected_at(st, peek(st), "a type name (string)");
    }
    ifaces = parse_bracketed_list(st, "an interface name", upper_elem);
  } else if (is_ident_named(peek(st), "deriveMutual")) {
    advance(st);
    types = parse_bracketed_list(st, "a type name (string)", string_elem);
    ifaces = parse_bracketed_list(st, "an interface name", upper_elem);
  } else {
    while (!is_newline(peek(st)) && !is_eof(peek(st))) advance(st);
  }
  return mk_decl(DDerive{std::move(types), std::move(ifaces)}, span_to_code(st, pct.span));
}

// `tok` is the `foreign` token, which the dispatcher has looked at but not consumed; hence the two
// advances.
SurfaceDecl parse_foreign_import(ParserState& st, const Token& tok) {
  advance(st);  // foreign
  advance(st);  // import, or whatever stands in its place
  push_foreign_full_only(st, tok.span);
  if (is_ident_named(peek(st), "c"))
    advance(st);
  else
    report_expected_at(st, peek(st), "the foreign ABI `c`");
  std::string symbol;
  if (is_string_lit(peek(st))) {
    symbol = string_text(peek(st));
    advance(st);
  } else {
    report_expected_at(st, peek(st), "the C symbol name in quotes");
  }
  // The name stays `_` when no lowercase name follows, and the token found there is left for the
  // check for `:`.
  std::string name = "_";
  Span name_span = peek(st).span;
  if (is_ident(peek(st))) {
    name = std::string(text_of(peek(st)));
    advance(st);
  }
  (void)expect_kind(st, k_sym(":"), "':'");
  SurfaceType ty = parse_ty_expr(st, true);
  Span span = Span::merge(tok.span, ty->span);
  // A binding becomes an ordinary equation without parameters: `foreign import c "sin" csin :
  // Double -> Double` defines `csin` as the foreign symbol `sin` annotated with that type.
  SurfaceExpr body = mk_expr(EAnnot{mk_expr(EForeign{symbol}, name_span), ty}, span);
  return mk_decl(DEquation{ln(name, name_span), {}, body}, span);
}

}  // namespace zorv::Parser
