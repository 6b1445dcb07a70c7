// The grammar of surface types: quantifiers, interface constraints, arrows, effect clauses
// introduced by `with`, type application and type atoms. A bad type becomes a diagnostic and
// the recovery type `TCon "_"`; a failed constraint attempt leaves no trace.
#include "common/effect_labels.h"
#include "parser/parse_memo.h"
#include "parser/parse_util.h"

namespace zorv::Parser {

using namespace Surface;  // NOLINT: the node constructors read better unqualified here

namespace {

// A capitalised name after a comma continues an effect list inside parentheses only when it
// names a system effect (or an alias of some) or one of the three built-in effects.
bool continues_effects(const Token& t, bool strict_effects) {
  if (!is_upper(t)) return false;
  // Outside strict mode, any capitalised name after the comma is taken as a further effect.
  if (!strict_effects) return true;
  // Inside parentheses a comma may also separate tuple elements. In `(a with Mut, T)`, where T
  // names no effect, the list stops before the comma and parse_ty_atom goes on to read a
  // two-element tuple.
  std::string_view n = text_of(t);
  return Effect_labels::is_effect_atomic(n) || Effect_labels::is_effect_alias(n) || n == "Throw" ||
         n == "Mut" || n == "Concur";
}

const TypeDesc& desc_of(const SurfaceType& t) { return t->desc; }

}  // namespace

// Tries a quantifier, then constraints, then a plain type. `drop_forall` reaches only the
// quantifiers at the front: the codomain of an arrow is read with it off, so a `forall` there is
// kept.
SurfaceType parse_ty_expr(ParserState& st, bool drop_forall, bool strict_effects) {
  const Nesting_guard nesting_guard(st);
  skip_newlines(st);
  if (is_kw(peek(st), "forall")) return parse_forall_ty(st, drop_forall, strict_effects);

  const int pos0 = st.pos;
  const Splice_list<Diagnostic> diags0 = st.diags;
  // Every signature starts with this trial; without a `=>` ahead it cannot succeed.
  if (auto qual = Parse_memo::may_constrain(st) ? try_parse_constraints(st) : std::nullopt) {
    auto [cs, body] = std::move(*qual);
    // Keeps the body as it was read, because `body` may be narrowed below while the span must
    // still end where the whole type ends.
    SurfaceType outer_body = body;
    SurfaceType inner = ungroup_ty(body);
    // Chained constraints become one list: `Eq a => Ord a => a` arrives as [Eq a] over a TQual of
    // [Ord a], and leaves as [Eq a, Ord a] over `a`. One level is enough, since the recursive call
    // has already merged any longer chain.
    if (const auto* q = std::get_if<TQual>(&desc_of(inner))) {
      cs.insert(cs.end(), q->constraints.begin(), q->constraints.end());
      body = q->body;
    }
    // Must be read before `cs` is moved from. The list is never empty here, as a successful trial
    // holds at least one constraint.
    Span start = cs.front().class_name.span.value_or(outer_body->span);
    return mk_type(TQual{std::move(cs), body}, Span::merge(start, outer_body->span));
  }
  st.pos = pos0;
  st.diags = diags0;
  SurfaceType t = parse_ty_expr_no_constraint(st, strict_effects);
  // The left side was no constraint, as in `Int => a`, where Int has no argument. The report
  // covers that side, the arrow is skipped and only the right side, `a`, becomes the result.
  if (is_sym(peek(st), "=>")) {
    report(st, "E0020", "constraint_on_concrete_type", t->span);
    advance(st);
    return parse_ty_expr(st);
  }
  return t;
}

SurfaceType parse_forall_ty(ParserState& st, bool drop_forall, bool strict_effects) {
  const Span kw = peek(st).span;
  advance(st);
  std::vector<std::string> vars;
  while (is_ident(peek(st))) {
    vars.emplace_back(text_of(peek(st)));
    advance(st);
  }
  // A missing dot does not end the parse: the result of expect_kind is dropped and the body is
  // read all the same.
  if (is_op(peek(st), "."))
    advance(st);
  else
    (void)expect_kind(st, k_op("."), "'.' after the `forall` variables");
  // Passing `drop_forall` on strips a run of quantifiers: `forall a. forall b. T` comes back as
  // plain T.
  SurfaceType body = parse_ty_expr(st, drop_forall, strict_effects);
  if (drop_forall) return body;
  return mk_type(TForall{std::move(vars), body}, Span::merge(kw, body->span));
}

// Accepts one bare constraint or a parenthesised list, and gives up at any point before the `=>`.
// Once past it the reading is settled: errors in the body stay reported and no longer undo the
// attempt.
std::optional<std::pair<std::vector<Constraint>, SurfaceType>> try_parse_constraints(ParserState& st) {
  const int pos0 = st.pos;
  const Splice_list<Diagnostic> diags0 = st.diags;
  auto fail = [&]() -> std::optional<std::pair<std::vector<Constraint>, SurfaceType>> {
    st.pos = pos0;
    st.diags = diags0;
    return std::nullopt;
  };
  skip_newlines(st);
  std::vector<Constraint> cs;
  if (is_delim(peek(st), "(")) {
    advance(st);
    skip_newlines(st);
    auto c = try_parse_single_constraint(st);
    if (!c) return fail();
    cs.push_back(std::move(c->first));
    for (;;) {
      skip_newlines(st);
      if (!is_delim(peek(st), ",")) break;
      advance(st);
      skip_newlines(st);
      auto more = try_parse_single_constraint(st);
      // The failed attempt has put the position back after the comma, so the check for `)`
      // decides: `(Eq a,) =>` passes, while `(Eq a, b)` fails on `b`.
      if (!more) break;
      cs.push_back(std::move(more->first));
    }
    skip_newlines(st);
    if (!is_delim(peek(st), ")")) return fail();
    advance(st);
    skip_newlines(st);
    // `(List a)` alone has the same shape as a constraint, so only the arrow after it tells the
    // two apart.
    if (!is_sym(peek(st), "=>")) return fail();
    advance(st);
  } else if (is_upper(peek(st))) {
    auto c = try_parse_single_constraint(st);
    if (!c) return fail();
    cs.push_back(std::move(c->first));
    skip_newlines(st);
    if (!is_sym(peek(st), "=>")) return fail();
    advance(st);
  } else {
    return fail();
  }
  SurfaceType body = parse_ty_expr(st);
  return std::make_pair(std::move(cs), body);
}

// Reads a capitalised name and at least one argument, each a variable or a parenthesised head
// applied to variables, such as `(List a)`. On failure the tokens are given back.
std::optional<std::pair<Constraint, Span>> try_parse_single_constraint(ParserState& st) {
  const int pos_before = st.pos;
  skip_newlines(st);
  if (!is_upper(peek(st))) {
    st.pos = pos_before;
    return std::nullopt;
  }
  const int pos0 = st.pos;
  const Splice_list<Diagnostic> diags0 = st.diags;
  const Token cls = peek(st);
  advance(st);
  skip_newlines(st);
  std::vector<ConstraintArg> args;
  for (;;) {
    const Token& t = peek(st);
    if (is_ident(t)) {
      args.push_back(CAVar{std::string(text_of(t))});
      advance(st);
      skip_newlines(st);
      continue;
    }
    if (!is_delim(t, "(")) break;
    // Parentheses of another shape, such as `(a b)` or `(List Int)`, are given back from the
    // opening one and end the arguments. The caller then finds `(` where it needs a comma, `)` or
    // `=>`.
    const int p = st.pos;
    const Span open = t.span;
    advance(st);
    skip_newlines(st);
    if (!is_upper(peek(st))) {
      st.pos = p;
      break;
    }
    const Token head = peek(st);
    advance(st);
    std::vector<std::string> vars;
    for (;;) {
      skip_newlines(st);
      if (!is_ident(peek(st))) break;
      vars.emplace_back(text_of(peek(st)));
      advance(st);
    }
    if (vars.empty() || !is_delim(peek(st), ")")) {
      st.pos = p;
      break;
    }
    Span close = peek(st).span;
    advance(st);
    args.push_back(CAApp{ln(text_of(head), head.span), std::move(vars), Span::merge(open, close)});
    skip_newlines(st);
  }
  if (args.empty()) {
    st.pos = pos0;
    st.diags = diags0;
    return std::nullopt;
  }
  // Newlines were skipped after the last argument, so the token just before the position may be
  // one; the span ends at the last real token instead.
  const Token* last = last_code(st, st.pos - 1);
  Span span = Span::merge(cls.span, last ? last->span : cls.span);
  return std::make_pair(Constraint{ln(text_of(cls), cls.span), std::move(args)}, span);
}

// `with` binds tighter than the arrow: `a with Mut -> b` is an arrow whose domain carries the
// effect, and `a -> b with Mut` puts it on `b`. Recursion on the codomain makes arrows group to
// the right.
SurfaceType parse_ty_expr_no_constraint(ParserState& st, bool strict_effects) {
  skip_newlines(st);
  SurfaceType t = parse_ty_app(st);
  t = maybe_parse_with(st, t, strict_effects);
  // Done after the search for `with`, so an arrow may open the next line.
  skip_newlines(st);
  if (is_sym(peek(st), "->")) {
    advance(st);
    SurfaceType cod = parse_ty_expr(st, false, strict_effects);
    return mk_type(TArrow{t, cod}, Span::merge(t->span, cod->span));
  }
  return t;
}

SurfaceType maybe_parse_with(ParserState& st, SurfaceType t, bool strict_effects) {
  if (!is_kw(peek(st), "with")) return t;
  advance(st);
  skip_newlines(st);
  std::vector<SurfaceType> effects;
  effects.push_back(parse_ty_app(st));
  // The comma is consumed only once the token after it is known to continue the list; otherwise it
  // is left for the enclosing construct.
  while (is_delim(peek(st), ",") && continues_effects(peek_at(st, st.pos + 1), strict_effects)) {
    advance(st);
    skip_newlines(st);
    effects.push_back(parse_ty_app(st));
  }
  // The tail is a single atom appended to the same list: `a with Mut | e` gives the effects [Mut,
  // e], with no mark on the last.
  if (is_sym(peek(st), "|")) {
    advance(st);
    skip_newlines(st);
    effects.push_back(parse_ty_atom(st));
  }
  Span span = Span::merge(t->span, effects.back()->span);
  return mk_type(TWith{t, std::move(effects)}, span);
}

// Arguments are atoms and nest to the left: `F a b` becomes TApp{TApp{F, a}, b}, and an argument
// that is itself an application needs parentheses.
SurfaceType parse_ty_app(ParserState& st) {
  SurfaceType head = parse_ty_atom(st);
  for (;;) {
    const Token& t = peek(st);
    // These tokens must stay in step with the forms parse_ty_atom accepts: one listed here but
    // unknown there would raise an error instead of ending the application. A newline is not among
    // them, so it ends the arguments.
    if (!(is_sym(t, "_") || is_delim(t, "(") || is_ident(t) || is_upper(t))) break;
    SurfaceType arg = parse_ty_atom(st);
    head = mk_type(TApp{head, arg}, Span::merge(head->span, arg->span));
  }
  return head;
}

namespace {

// The user ended an `if` line with a colon and the colon was read as an annotation: the
// first token before the offending one is a `:` on an earlier line, and its line holds
// `if` or `else`.
std::optional<Span> python_colon(const ParserState& st, const Token& offending) {
  int k = st.pos - 1;
  while (k >= 0 && is_newline(st.tokens[static_cast<size_t>(k)])) --k;
  if (k < 0) return std::nullopt;
  const Token& c = st.tokens[static_cast<size_t>(k)];
  if (is_eof(c)) return std::nullopt;
  // A colon on the offending token's own line is an ordinary annotation with a bad type after it.
  if (!(is_sym(c, ":") || is_op(c, ":")) || c.span.start.line >= offending.span.start.line) return std::nullopt;
  for (int i = k - 1; i >= 0; --i) {
    const Token& t = st.tokens[static_cast<size_t>(i)];
    if (t.span.start.line != c.span.start.line) break;
    if (is_kw(t, "if") || is_kw(t, "else")) return c.span;
  }
  return std::nullopt;
}

}  // namespace

SurfaceType parse_ty_atom(ParserState& st) {
  const Nesting_guard nesting_guard(st);
  skip_newlines(st);
  const Token& t = peek(st);
  if (is_sym(t, "_")) {
    advance(st);
    return mk_type(TWild{}, t.span);
  }
  if (is_delim(t, "(")) {
    advance(st);
    skip_newlines(st);
    if (is_delim(peek(st), ")")) {
      Span close = peek(st).span;
      advance(st);
      return mk_type(TCon{"Unit"}, Span::merge(t.span, close));
    }
    // Strict effects hold for everything between parentheses, later tuple elements included, so
    // that commas can separate elements.
    SurfaceType inner = parse_ty_expr(st, false, true);
    skip_newlines(st);
    if (is_delim(peek(st), ",")) {
      auto [elems, end] = parse_separated(
          st, ")", "')'", [&] { return parse_ty_expr(st, false, true); }, inner);
      return mk_type(TTuple{std::move(elems)}, Span::merge(t.span, end));
    }
    if (is_sym(peek(st), ":")) {
      // Only a lone variable can take a kind, as in `(f : k)`. After any other type the colon
      // falls through to the check for `)`.
      if (const auto* v = std::get_if<TVar>(&desc_of(ungroup_ty(inner)))) {
        std::string var = v->name;
        advance(st);
        SurfaceType kind = parse_ty_expr(st);
        auto close = expect_kind(st, k_delim(")"), "')'");
        Span end = close.ok() ? close.value().span : kind->span;
        return mk_type(TKinded{std::move(var), kind}, Span::merge(t.span, end));
      }
    }
    auto close = expect_kind(st, k_delim(")"), "')'");
    // Without the closing parenthesis the type read so far is still returned, just not wrapped in
    // TParen.
    if (!close.ok()) return inner;
    return mk_type(TParen{inner}, Span::merge(t.span, close.value().span));
  }
  if (is_ident(t)) {
    advance(st);
    return mk_type(TVar{text_of(t)}, t.span);
  }
  if (is_upper(t)) {
    advance(st);
    auto [name, span] = parse_upper_path(st, t);
    return mk_type(TCon{name}, span);
  }
  // Has to run before the token is skipped, because python_colon searches backwards from the
  // current position.
  if (std::optional<Span> colon = python_colon(st, t))
    report(st, "E0020", "python_colon_after_if", *colon);
  else
    report(st, "E0020", "expected_type", t.span, slots_found(st, t));
  // The offending token is skipped so that parsing moves on, except for a section keyword, which
  // is left for the callers to see.
  if (!is_spec_section_kw(t)) advance(st);
  return recovery_ty(t.span);
}

}  // namespace zorv::Parser
