// Operator chains (kept flat: fixity is resolved by a later pass), prefix forms (minus,
// `try`, keyword-led operands), application, `the`, and the postfix forms of atoms (field
// access, indexing, record and indexed updates).
#include "parser/parse_util.h"
#include "support/overloaded.h"

namespace zorv::Parser {

namespace S = Surface;

// Builds applications and operator chains in layers. The chain loop takes operands from
// parse_unary, which sends keyword-led forms to parse_expr_inner and plain ones to parse_app_expr;
// that one gathers arguments from parse_atom, whose postfix forms parse_field_access adds. The
// layers share the cursor st.pos and look ahead by moving it and putting it back. A lone operand
// is returned without a chain node, while a + b * c becomes one flat list of five items.
SurfaceExpr parse_op_chain(ParserState& st) {
  // Most expressions have no operator: the list is made only when one follows.
  SurfaceExpr head = parse_unary(st);
  std::vector<S::ChainItem> items;
  for (;;) {
    const int p = st.pos;
    skip_newlines(st);
    const bool skipped = st.pos != p;
    const Token& t = peek(st);
    // The boundary test matters only after a line break; on the same line an operator simply
    // continues the chain. The breaks do not go back to p, so newlines crossed here stay consumed.
    if (skipped && at_item_boundary(st, t)) break;
    const auto* op = std::get_if<TokenKind::Op>(&t.kind.v);
    if (!op) break;
    // In a guard these three end the condition: x > 0 = y gives the chain x > 0 and leaves = for
    // the caller.
    if (st.in_guard && (op->text == "->" || op->text == "=>" || op->text == "=")) break;
    // With Idris directives on, a % that opens a line is not an operator; a % b within one line
    // still is.
    if (op->text == "%" && skipped && st.options.idris_directives) break;
    advance(st);
    // The head is moved away at the first operator, so returning it below is valid only while
    // items is empty.
    if (items.empty()) items.emplace_back(std::in_place_type<S::COperand>, S::COperand{std::move(head)});
    items.emplace_back(std::in_place_type<S::COperator>, S::COperator{S::OpRef{op->text, t.span}});
    // (e op): a left section, finished by the atom grammar.
    if (is_delim(peek(st), ")")) break;
    items.emplace_back(std::in_place_type<S::COperand>, S::COperand{parse_unary(st)});
  }
  if (items.empty()) return head;
  Span first = std::get<S::COperand>(items.front()).expr->span;
  // The last item is an operator in a left section, so the span of (x +) runs from x to the +
  // sign.
  Span last = std::visit(overloaded{
                             [](const S::COperand& o) { return o.expr->span; },
                             [](const S::COperator& o) { return o.op.span; },
                         },
                         items.back());
  items.shrink_to_fit();  // the tree keeps it: no room left from doubling
  return S::mk_expr(S::EOpChain{std::move(items)}, Span::merge(first, last));
}

namespace {

// The cold and bulky steps of `parse_unary`, kept out of its frame: every level of a nested
// `let`, `if` or parenthesis holds one `parse_unary` frame on the stack while the parse goes down.
[[gnu::noinline]] SurfaceExpr missing_operand(ParserState& st, int p0, const Token* before, bool after_op) {
  // Copied before the cursor moves back, since the diagnostic needs the token that stood where the
  // operand was expected. The reset to p0 then leaves the skipped newlines for the caller.
  const Token boundary = peek(st);
  st.pos = p0;
  std::pair<Span, Slots> placed = missing_token(&st, before, boundary);
  const Span span = placed.first;
  Diagnostic d;
  if (after_op) {
    d = Diagnostic::make("E0020", "margin_operand", Severity::Error, span,
                         {{"op", Qname::op_spelling(text_of(*before))}});
  } else {
    Slots slots = std::move(placed.second);
    slots.insert(slots.begin(), {"expected", "an expression"});
    d = Diagnostic::make("E0020", "expected_expression", Severity::Error, span, std::move(slots));
  }
  push_diag(st, note_if_at_eof(st, std::move(d)));
  return recovery_placeholder(span);
}

// Rewrites try e as result throw (\$try => $try) e, with the handed identity function as the
// success case. The operand is one application, so try f x + 1 reads as (try f x) + 1.
[[gnu::noinline]] SurfaceExpr parse_try(ParserState& st, const Span& try_span) {
  advance(st);
  SurfaceExpr e = parse_app_expr(st);
  Span span = Span::merge(try_span, e->span);
  std::string id = "$try";
  SurfaceExpr ident = S::mk_expr(S::ELambda{S::ln_fab(fab_origin(), id), std::nullopt, mk_var(id, span)}, span);
  SurfaceExpr result = S::mk_expr(S::EKnown{Known_names::result}, span);
  SurfaceExpr thrw = S::mk_expr(S::EKnown{Known_names::throw_}, span);
  return mk_app(mk_app(mk_app(result, thrw, span), ident, span), e, span);
}

// Minus binds looser than application and covers no operator: -f x + 1 starts the chain with the
// negation of f x.
[[gnu::noinline]] SurfaceExpr parse_negation(ParserState& st, const Span& minus_span) {
  advance(st);
  SurfaceExpr e = parse_app_expr(st);
  return S::mk_expr(S::ENeg{e}, Span::merge(minus_span, e->span));
}

}  // namespace

SurfaceExpr parse_unary(ParserState& st) {
  const int p0 = st.pos;
  skip_newlines(st);
  // Taken from p0, not from the cursor after the skip, so an operator at the end of a line is
  // still found when newlines follow it.
  const Token* before = p0 > 0 ? &st.tokens[static_cast<size_t>(p0 - 1)] : nullptr;
  const bool after_op = before && std::holds_alternative<TokenKind::Op>(before->kind.v);
  // The operand is missing: the next line starts a new item, or an operator is the last
  // token of the definition (the segment's fence cuts before the margin line) or of the file.
  if ((st.pos != p0 && st.pos < st.fence && at_item_boundary(st, peek(st))) || (after_op && is_eof(peek(st))))
    return missing_operand(st, p0, before, after_op);
  const Token& t = peek(st);
  if (is_kw(t, "let") || is_kw(t, "case") || is_kw(t, "handle") || is_kw(t, "if") || is_kw(t, "do") ||
      is_sym(t, "\\"))
    return parse_expr_inner(st);
  if (is_kw(t, "try")) return parse_try(st, t.span);
  if (is_op(t, "-")) return parse_negation(st, t.span);
  return parse_app_expr(st);
}

namespace {

bool is_lower_then(const ParserState& st, int k, std::string_view op) {
  return is_ident(peek_at(st, k)) && is_op(peek_at(st, k + 1), op);
}

}  // namespace

// Application groups to the left: f a b becomes (f a) b, each step widening the span to the new
// argument.
SurfaceExpr parse_app_expr(ParserState& st) {
  SurfaceExpr head = is_kw(peek(st), "the") ? parse_the(st) : parse_atom(st);
  for (;;) {
    const Token& t = peek(st);
    const Token* before = prev_token(st);
    // parse_field_access has already declined this bracket as an index. Taking it as a list
    // argument would swallow the bracket that closes the range.
    if (st.in_range_bound && is_delim(t, "[") && before && adjacent(*before, t)) break;
    if (is_atom_start(t)) {
      SurfaceExpr arg = parse_atom(st);
      head = mk_app(head, arg, Span::merge(head->span, arg->span));
      continue;
    }
    // Lookahead alone picks the brace form: {x := is a record update, {[ an indexed update, and {x
    // =, {x, or {x} a record passed as an argument. Any other brace ends the application
    // unconsumed.
    if (is_delim(t, "{")) {
      const int k = st.pos + 1;
      if (is_lower_then(st, k, ":=")) {
        auto [fields, close] = in_brackets(st, [&] { return parse_record_update_fields(st); });
        head = S::mk_expr(S::ERecordUpdate{head, std::move(fields)}, Span::merge(head->span, close));
        continue;
      }
      if (is_delim(peek_at(st, k), "[")) {
        auto [updates, close] = in_brackets(st, [&] { return parse_indexed_update_fields(st); });
        Span span = Span::merge(head->span, close);
        // Each update wraps the one before it: e {[i] := v, [j] := w} becomes set (set e i v) j w,
        // so the updates apply in source order.
        for (auto& [i, v] : updates) head = mk_app(mk_app(mk_app(mk_var("set", span), head, span), i, span), v, span);
        continue;
      }
      const Token& after = peek_at(st, k + 1);
      if (is_ident(peek_at(st, k)) && (is_op(after, "=") || is_delim(after, ",") || is_delim(after, "}"))) {
        SurfaceExpr rec = parse_atom(st);
        head = mk_app(head, rec, Span::merge(head->span, rec->span));
        continue;
      }
      break;
    }
    if (is_newline(t)) {
      const int p = st.pos;
      skip_newlines(st);
      const Token& n = peek(st);
      // An argument on a later line must stand right of the statement: with stmt_col 4, column 5
      // continues and column 4 does not. Outside brackets it must also not read as a declaration.
      // Otherwise the cursor returns to the newline, which the caller may need.
      if (is_atom_start(n) && col_of(n) > st.stmt_col && (st.bracket_depth > 0 || !reads_as_declaration(st)))
        continue;
      st.pos = p;
      break;
    }
    break;
  }
  return head;
}

// Type and value are one atom each, so in the Int f x the annotation covers f alone and x becomes
// an argument of the annotated term.
SurfaceExpr parse_the(ParserState& st) {
  const Token the = peek(st);
  advance(st);
  const Token& t = peek(st);
  bool type_follows = is_sym(t, "_") || is_delim(t, "(") || is_ident(t) || is_upper(t);
  if (!type_follows && the_refused(st)) return recovery_placeholder(the.span);
  SurfaceType ty = parse_ty_atom(st);
  SurfaceExpr e = parse_atom(st);
  return S::mk_expr(S::EAnnot{e, ty}, Span::merge(the.span, e->span));
}

SurfaceExpr parse_atom(ParserState& st) {
  const Token& t = peek(st);
  // Only the bracketed atom is parsed under in_brackets; the postfix forms after its closing
  // bracket are read outside.
  SurfaceExpr e = is_delim(t, "(") || is_delim(t, "[") || is_delim(t, "{")
                      ? in_brackets(st, [&] { return parse_atom_base(st); })
                      : parse_atom_base(st);
  return parse_field_access(st, e);
}

// Postfix forms must touch what precedes them: r.x is a field access but r . x is left to the
// operator chain, and xs[0] is an index but xs [0] an argument. Accesses nest, so r.x.y becomes y
// (x r).
SurfaceExpr parse_field_access(ParserState& st, SurfaceExpr e) {
  for (;;) {
    const Token& t = peek(st);
    const Token* before = prev_token(st);
    if (!before) return e;
    const Token& next = peek_at(st, st.pos + 1);
    if (is_op(t, ".") && adjacent(*before, t) && is_ident(next) && adjacent(t, next)) {
      Span span = Span::merge(e->span, next.span);
      SurfaceExpr field = mk_var(text_of(next), next.span);
      advance(st);
      advance(st);
      e = mk_app(field, e, span);
      continue;
    }
    if (!(is_delim(t, "[") && adjacent(*before, t))) return e;
    // An index. Inside a range bound a bracket that does not close cleanly is the range's
    // own closing bracket: the trial is then undone.
    Snapshot snap = Snapshot::take(st);
    const bool in_bound = st.in_range_bound;
    SurfaceExpr index;
    bool closed;
    {
      advance(st);
      // Cleared for the index itself, so brackets nested in it follow the ordinary rules; the flag
      // returns to its old value at the end of the block.
      Restore<bool> flag(st.in_range_bound, false);
      index = parse_expr(st);
      closed = expect_kind(st, k_delim("]"), "']'").ok();
    }
    // A new diagnostic undoes the trial even when a closing bracket was found. Outside a range
    // bound the errors stay and the index node is still built.
    if (in_bound && (!closed || !Splice_list<Diagnostic>::same(st.diags, snap.diags))) {
      snap.restore(st);
      return e;
    }
    // The node ends at the closing bracket, or at the token found in its place.
    const Token end = closed ? *prev_token(st) : peek(st);
    const Token q = peek(st);
    // The question mark must touch the bracket: xs[i]? applies ! to xs and i, while plain xs[i]
    // applies index.
    if (closed && is_sym(q, "?") && adjacent(end, q)) {
      Span span = Span::merge(e->span, q.span);
      advance(st);
      e = mk_app(mk_app(mk_var("!", span), e, span), index, span);
    } else {
      Span span = Span::merge(e->span, end.span);
      e = mk_app(mk_app(mk_var("index", span), e, span), index, span);
    }
  }
}

std::pair<Field_updates, Span> parse_record_update_fields(ParserState& st) {
  // The cursor must be on the opening brace. Its span stands in for the closing one if an error
  // ends the list early.
  Span close = peek(st).span;
  advance(st);
  skip_newlines(st);
  Field_updates fields;
  for (;;) {
    skip_newlines(st);
    const Token t = peek(st);
    if (is_ident(t)) {
      advance(st);
      // The first field has already settled that this is an update, so = is accepted as well as
      // :=. With neither, the value is still parsed.
      if (is_op(peek(st), ":=") || is_op(peek(st), "="))
        advance(st);
      else
        (void)expect_kind(st, k_op(":="), "':='");
      fields.emplace_back(std::string(text_of(t)), parse_expr(st));
    } else if (is_delim(t, ",")) {
      // Commas are just skipped, so a trailing one is accepted.
      advance(st);
    } else if (is_delim(t, "}")) {
      close = t.span;
      advance(st);
      break;
    } else {
      // The offending token is not consumed, and the fields read so far are kept.
      report(st, "E0020", "expected_record_field", t.span, slots_found(st, t));
      break;
    }
  }
  return {std::move(fields), close};
}

// Follows the same scheme as the record fields, with an index expression in brackets in place of
// each name.
std::pair<Index_updates, Span> parse_indexed_update_fields(ParserState& st) {
  Span close = peek(st).span;
  advance(st);
  skip_newlines(st);
  Index_updates updates;
  for (;;) {
    skip_newlines(st);
    const Token t = peek(st);
    if (is_delim(t, "[")) {
      advance(st);
      SurfaceExpr index = parse_expr(st);
      (void)expect_kind(st, k_delim("]"), "']'");
      if (is_op(peek(st), ":=") || is_op(peek(st), "="))
        advance(st);
      else
        (void)expect_kind(st, k_op(":="), "':='");
      updates.emplace_back(index, parse_expr(st));
    } else if (is_delim(t, ",")) {
      advance(st);
    } else if (is_delim(t, "}")) {
      close = t.span;
      advance(st);
      break;
    } else {
      report(st, "E0020", "expected_token", t.span, slots_found(st, t, "'[' or '}'"));
      break;
    }
  }
  return {std::move(updates), close};
}

}  // namespace zorv::Parser
