// Interfaces (with superclasses, parameters and a `where` body), implementations (also the
// keyword-less Idris instance form), effects with their operations, and user notations.
#include "parser/decl_util.h"

namespace zorv::Parser {

using namespace Surface;

namespace {

// C a b => ... repeated; a name not followed by `=>` is left in place (it is the interface).
std::vector<Constraint> constraint_prefix(ParserState& st) {
  // For `Eq a => Ord a where` the first round keeps `Eq a`; the second reads `Ord a`, meets
  // `where` and goes back to `Ord`, which the caller then reads as the declared name.
  std::vector<Constraint> out;
  for (;;) {
    const int pos0 = st.pos;
    const Splice_list<Diagnostic> diags0 = st.diags;
    const Token& c = peek(st);
    if (!is_upper(c)) break;
    advance(st);
    skip_newlines(st);
    std::vector<ConstraintArg> args;
    while (is_ident(peek(st))) {
      args.push_back(CAVar{std::string(text_of(peek(st)))});
      advance(st);
      skip_newlines(st);
    }
    if (!is_sym(peek(st), "=>")) {
      // Position and diagnostics are put back together, so the failed attempt leaves no trace.
      st.pos = pos0;
      st.diags = diags0;
      break;
    }
    advance(st);
    skip_newlines(st);
    out.push_back(Constraint{ln(text_of(c), c.span), std::move(args)});
  }
  return out;
}

}  // namespace

SurfaceDecl parse_interface_decl(ParserState& st) {
  const Token& kw = peek(st);
  advance(st);
  skip_newlines(st);
  std::vector<Constraint> supers = constraint_prefix(st);
  LocatedName name = declared_name(st, "interface name");
  std::vector<std::string> params;
  while (is_ident(peek(st))) {
    params.emplace_back(text_of(peek(st)));
    advance(st);
    skip_newlines_before(st, [](const Token& t) { return is_ident(t); });
  }
  std::vector<SurfaceDecl> body = parse_where_body(st, true);
  // The body is empty both when `where` is missing and when the block holds nothing; the span is
  // then that of the keyword alone.
  Span span = body.empty() ? kw.span : Span::merge(kw.span, body.back()->span);
  return mk_decl(DInterface{InterfaceDecl{name, std::move(params), std::move(supers), std::move(body), ""}}, span);
}

// With `keyword` false nothing is consumed first, and `k` is the first token of the constraints or
// of the interface name; in both cases it starts the span.
SurfaceDecl parse_impl_decl(ParserState& st, bool keyword) {
  const Token& k = peek(st);
  if (keyword) advance(st);
  skip_newlines(st);
  std::vector<Constraint> constraints = constraint_prefix(st);
  // This is the token where the interface name is expected, taken before it is read; it ends the
  // span when there are neither types nor body items.
  const Token& after_prefix = peek(st);
  LocatedName iface = declared_name(st, "interface name");
  std::vector<SurfaceType> types;
  // `where` is not among these starts, so the loop below stops in front of it and leaves it to
  // parse_where_body.
  auto type_start = [](const Token& t) {
    return is_sym(t, "_") || is_delim(t, "(") || is_delim(t, "[") || is_ident(t) || is_upper(t);
  };
  for (;;) {
    skip_newlines_before(st, type_start);
    if (!type_start(peek(st))) break;
    types.push_back(parse_ty_atom(st));
  }
  std::vector<SurfaceDecl> body = parse_where_body(st, true);
  Span end = !body.empty() ? body.back()->span : !types.empty() ? types.front()->span : after_prefix.span;
  return mk_decl(DImpl{ImplDecl{iface, std::move(types), std::move(constraints), std::move(body), ""}},
                 Span::merge(k.span, end));
}

SurfaceDecl parse_effect_decl(ParserState& st) {
  const Token& kw = peek(st);
  advance(st);
  // Taken before the newlines are skipped; with an empty body it marks the end of the span.
  const Token& after_kw = raw_token(st, st.pos);
  skip_newlines(st);
  LocatedName name = declared_name(st, "effect name");
  std::vector<std::string> params, regions;
  while (auto p = parse_decl_param(st)) {
    params.push_back(p->first);
    // A region parameter is put in both lists, so `regions` is a subset of `params` in the same
    // order.
    if (p->second) regions.push_back(p->first);
    skip_newlines_before(st, [](const Token& t) { return is_ident(t) || is_delim(t, "("); });
  }
  std::vector<SurfaceDecl> body = parse_where_body(st, false);
  std::vector<std::pair<std::string, SurfaceType>> ops;
  // Operations are the signatures of the body; an item of another form adds none.
  for (const auto& d : body)
    if (const auto* sig = std::get_if<DSig>(&d->desc)) ops.emplace_back(sig->name.text, sig->ty);
  Span span = Span::merge(kw.span, body.empty() ? after_kw.span : body.back()->span);
  return mk_decl(DEffect{EffectDecl{name, std::move(params), std::move(regions), std::move(ops)}}, span);
}

SurfaceDecl parse_notation_decl(ParserState& st) {
  const Token& kw = peek(st);
  advance(st);
  skip_newlines(st);
  std::vector<NotationPiece> pieces;
  for (;;) {
    const int q = st.pos;
    skip_newlines(st);
    const Token& t = peek(st);
    if (is_eof(t)) st.pos = q;  // the report of the missing `=>` then sits on the last piece
    if (is_sym(t, "=>") || is_eof(t)) break;
    advance(st);
    if (is_string_lit(t)) {
      const std::string text = string_text(t);
      size_t i = 0;
      while (i < text.size()) {
        // Cuts the literal at blanks, dropping empty parts: `"a  b"` gives the words `a` and `b`,
        // the second blank being found at `j == i`. A literal of blanks gives no piece.
        size_t j = text.find(' ', i);
        if (j == std::string::npos) j = text.size();
        if (j > i) pieces.push_back(NWord{text.substr(i, j - i)});
        i = j + 1;
      }
    } else if (is_ident(t)) {
      pieces.push_back(NSlot{std::string(text_of(t))});
    } else {
      // A token that is neither a string nor a lowercase name, a keyword or operator for example,
      // stands for itself in its printed form.
      pieces.push_back(NWord{pp_kind(t.kind)});
    }
  }
  // Without `=>` a hole at the current token takes the place of the right side, so the node is
  // still built and `rhs->span` can end its span.
  SurfaceExpr rhs;
  if (expect_kind(st, k_sym("=>"), "'=>'").ok())
    rhs = parse_expr(st);
  else
    rhs = mk_expr(EHole{std::nullopt}, peek(st).span);
  return mk_decl(DNotation{NotationDecl{std::move(pieces), rhs}}, Span::merge(kw.span, rhs->span));
}

}  // namespace zorv::Parser
