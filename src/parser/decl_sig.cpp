// Type signatures (name : T) and equations (f p1 p2 = body, with guards), read with
// backtracking: a head counts only when what follows it can continue an equation.
#include "parser/decl_util.h"
#include "parser/parse_memo.h"

namespace zorv::Parser {

using namespace Surface;

std::optional<SurfaceDecl> parse_equation_or_sig_decl(ParserState& st, int pos0, const Splice_list<Diagnostic>& diags0) {
  // A signature's `:` comes right after its head name: the name is read only then.
  if (const int width = head_name_width(st); width > 0 && is_sym(peek_at(st, st.pos + width), ":")) {
    // The result is dereferenced unchecked: parse_head_name fails only when head_name_width is 0,
    // and that was ruled out above.
    auto head = parse_head_name(st);
    return parse_signature_decl(st, head->first, head->second);
  }
  st.pos = pos0;
  st.diags = diags0;
  // An equation's head is followed by `=` or `|`: without one ahead the trial cannot succeed,
  // and on a line of nested brackets it costs a parse of the rest at every level.
  if (!Parse_memo::may_define(st)) return std::nullopt;
  // The column where the head starts decides whether a `=` or `|` on a later line still belongs to
  // it.
  auto follows = [](ParserState& s, const Span& span) { return equation_rest_follows(s, span.start.col); };
  std::optional<Equation_head> head = parse_equation_head(st, follows);
  // No rewind is needed here, because a failed parse_equation_head has already restored the
  // position and diagnostics it was given.
  if (!head) return std::nullopt;
  std::optional<SurfaceDecl> d = parse_equation_rest(st, head->name, std::move(head->params), head->span);
  if (!d) {
    st.pos = pos0;
    st.diags = diags0;
  }
  return d;
}

// Counts the tokens of a head name without consuming them: 1 for `f` or `the`, 3 for `(+)` or
// `M.f`, and 0 when no name starts here. `A.B.f` gives 0, since the token after the first dot is
// not a plain identifier.
int head_name_width(const ParserState& st) {
  const Token& t = peek(st);
  if (is_kw(t, "the") || is_ident(t)) return 1;
  if (is_delim(t, "(") && is_op_any(peek_at(st, st.pos + 1)) && is_delim(peek_at(st, st.pos + 2), ")")) return 3;
  if (is_upper(t) && is_op(peek_at(st, st.pos + 1), ".") && is_ident(peek_at(st, st.pos + 2))) return 3;
  return 0;
}

std::optional<std::pair<Name, Span>> parse_head_name(ParserState& st) {
  const int width = head_name_width(st);
  if (width == 0) return std::nullopt;
  const Token& t = peek(st);
  const Token& middle = peek_at(st, st.pos + 1);  // the operator of `(op)`
  // For a name of one token this is the same token as `t`. All three are fetched before the loop
  // below moves the cursor.
  const Token& last = peek_at(st, st.pos + width - 1);
  for (int k = 0; k < width; ++k) advance(st);
  if (is_kw(t, "the")) {
    // The name is still returned after the refusal, so the rest of the declaration can be read.
    refuse_reserved_name(st, t.span);
    return std::pair<Name, Span>{"the", t.span};
  }
  // A name of one token is that token's interned text.
  if (is_delim(t, "(")) return std::pair<Name, Span>{text_of(middle), t.span};
  if (width == 1) return std::pair<Name, Span>{text_of(t), t.span};
  // The span of a qualified name runs from the module to the last part, while `(op)` above is
  // located at its opening parenthesis only.
  return std::pair<Name, Span>{text_of(t) + "." + text_of(last), Span::merge(t.span, last.span)};
}

void refuse_equals_definition(ParserState& st, std::string_view name, const Span& span) {
  // Only reports; the callers go on and still build the declaration.
  if (name == "=") report(st, "E0099", "equals_not_definable", span);
}

SurfaceDecl parse_signature_decl(ParserState& st, const Name& name, const Span& span) {
  refuse_equals_definition(st, name, span);
  const Token& colon = peek(st);
  advance(st);
  skip_newlines(st);
  SurfaceDecl d;
  // With no type after the colon, a wildcard type stands in, so the name is still declared. The
  // placeholder and the declaration share the span of the report.
  if (at_construct_gap(st) || is_spec_section_kw(peek(st))) {
    Span sp = report_incomplete(st, "missing_type", &colon, {{"name", name}});
    d = mk_decl(DSig{ln(name, span), mk_type(TWild{}, sp)}, sp);
  } else {
    SurfaceType ty = parse_ty_expr(st, true);
    d = mk_decl(DSig{ln(name, span), ty}, Span::merge(span, ty->span));
  }
  attach_specs(st, sig_owner(st, ln(name, span)));
  return d;
}

// Tries three shapes in turn, each from the same starting state. On success the cursor rests on
// the token that `follows` accepted; on failure the position and diagnostics are as on entry.
std::optional<Equation_head> parse_equation_head(ParserState& st, const Head_follows& follows) {
  const int pos0 = st.pos;
  const Splice_list<Diagnostic> diags0 = st.diags;
  auto rewind = [&] {
    st.pos = pos0;
    st.diags = diags0;
  };
  auto more_params = [&](std::vector<SurfacePattern>& params) {
    while (is_pattern_start(peek(st))) params.push_back(parse_pattern_atom(st));
  };

  // Prefix: f p1 p2
  if (auto name = parse_head_name(st)) {
    std::vector<SurfacePattern> params;
    more_params(params);
    if (follows(st, name->second)) return Equation_head{ln(name->first, name->second), std::move(params), name->second};
  }
  rewind();

  // Parenthesised: (f p1) p2
  if (is_delim(peek(st), "(")) {
    const Token& open = peek(st);
    advance(st);
    skip_newlines(st);
    // Inside parentheses the head must end at `)` instead of at `=` or `|`. This also guarantees
    // that the advance after the recursive call consumes that `)`.
    auto closes = [](ParserState& s, const Span&) { return is_delim(peek(s), ")"); };
    if (std::optional<Equation_head> inner = parse_equation_head(st, closes)) {
      advance(st);
      // Later parameters join those read inside: `(f x) y = e` starts with [x], gains y, and
      // defines `f` with [x, y].
      more_params(inner->params);
      if (follows(st, open.span)) return Equation_head{inner->name, std::move(inner->params), open.span};
    }
  }
  rewind();

  // Infix: p1 op p2
  if (is_pattern_start(peek(st))) {
    SurfacePattern left = parse_pattern_prefix(st);
    skip_newlines(st);
    const Token& op = peek(st);
    // A `=` here ends a head rather than naming an operator, and constructor operators are turned
    // away too, so neither becomes the defined name.
    if (is_op_any(op) && text_of(op) != "=" && !is_ctor_op_string(text_of(op))) {
      advance(st);
      skip_newlines(st);
      std::vector<SurfacePattern> params{left};
      // The right operand may be absent; the head then has one parameter and still counts if
      // `follows` agrees.
      if (is_pattern_start(peek(st))) params.push_back(parse_pattern_prefix(st));
      if (follows(st, left->span)) return Equation_head{ln(text_of(op), op.span), std::move(params), left->span};
    }
  }
  rewind();
  return std::nullopt;
}

// Only looks ahead. On the head's own line any `=` or `|` will do, but after a line break it must
// lie strictly to the right: with a head at column 4, a `=` at column 6 continues it and one at
// column 4 does not.
bool equation_rest_follows(ParserState& st, int head_col) {
  const Token& t = peek(st);
  if (is_sym(t, "|") || is_op(t, "=")) return true;
  if (!is_newline(t)) return false;
  const Token& u = peek_at(st, first_non_newline(st, st.pos));
  return (is_sym(u, "|") || is_op(u, "=")) && col_of(u) > head_col;
}

std::optional<SurfaceDecl> parse_equation_rest(ParserState& st, const LocatedName& name,
                                               std::vector<SurfacePattern> params, const Span& head_span) {
  refuse_equals_definition(st, name.text, name.span ? *name.span : head_span);
  // `def double x = x * 2`: Python's keyword before a definition would define `def`, and
  // leave `double` unknown wherever it is used.
  if (name.text == "def" && !params.empty() && std::holds_alternative<PVar>(params.front()->desc))
    report(st, "E0021", "false_friend_def", name.span ? *name.span : head_span);
  const int col = head_span.start.col;
  skip_newlines(st);
  SurfaceExpr body;
  if (is_op(peek(st), "=")) {
    advance(st);
    body = parse_rhs(st, col);
  } else if (is_sym(peek(st), "|")) {
    std::vector<Guard> guards;
    for (;;) {
      // Steps over the `|`: both the first entry and each repeat arrive with the cursor on it.
      advance(st);
      SurfaceExpr cond;
      {
        // The inner scope ends with the condition, so the right-hand side is read with the
        // previous in_guard value.
        Restore<bool> guard(st.in_guard, true);
        cond = parse_expr(st);
      }
      (void)expect_kind_ctx(st, k_op("="), "expected_eq_in_guard");
      SurfaceExpr rhs = parse_rhs(st, col);
      guards.emplace_back(cond, rhs);
      // The newlines after a guard are given back unless another `|` follows to the right of the
      // head's column, so what comes next still sees its line break.
      int q = st.pos;
      skip_newlines(st);
      if (is_sym(peek(st), "|") && col_of(peek(st)) > col) continue;
      st.pos = q;
      break;
    }
    // The loop adds a guard before it can leave, so back() exists.
    Span fall = guards.back().second->span;
    body = guarded(guards, fall);
  } else {
    return std::nullopt;
  }
  // Runs once on the finished body, so a `where` after several guards is attached to all of them
  // together, not to the last one. The declaration's span below then uses the resulting body.
  body = attach_where(st, body);
  attach_specs(st, eqn_owner(st, name));
  return mk_decl(DEquation{name, std::move(params), body}, Span::merge(head_span, body->span));
}

}  // namespace zorv::Parser
