// Atoms: literals, names and qualified names, holes, interpolated strings, and everything
// that begins with a bracket (unit, tuples, parentheses, operator values, sections, lists,
// ranges, comprehensions, records, standalone updates). Several bracketed forms are decided
// by looking ahead, by parsing and looking at what was built, or (a list with a comma) by a
// trial that is undone.
#include "errors/false_friends.h"
#include "parser/parse_util.h"
#include "surface/range_guard.h"

namespace zorv::Parser {

namespace S = Surface;

namespace {

SurfaceExpr lit(S::Literal l, const Span& s) { return S::mk_expr(S::ELit{std::move(l)}, s); }

// ( ... )
SurfaceExpr paren_atom(ParserState& st, const Token& open) {
  // The current token is still the `(` when an atom function is entered, so each one steps over
  // its own opener. The forms below are tried in a fixed order, and each test either consumes
  // tokens and returns or leaves the position alone for the next one.
  advance(st);
  skip_newlines(st);
  const Token t = peek(st);
  if (is_delim(t, ")")) {
    advance(st);
    return S::mk_expr(S::ECon{"Unit"}, Span::merge(open.span, t.span));
  }
  // (,) (,,) ...: the tuple constructors as functions.
  if (is_delim(t, ",")) {
    // k only looks ahead; nothing is consumed until the `)` after the commas is seen, so a `(,`
    // that is not a tuple constructor falls through with the position unchanged.
    int k = st.pos;
    while (is_delim(peek_at(st, k), ",")) ++k;
    if (is_delim(peek_at(st, k), ")")) {
      // n commas stand for n + 1 components: `(,)` has commas = 1 and gives $tup0 and $tup1, while
      // `(,,)` gives $tup0 to $tup2.
      int commas = k - st.pos;
      Span span = Span::merge(open.span, peek_at(st, k).span);
      // k is the index of the `)`, so this jump passes the commas and the advance after it takes
      // the closer.
      st.pos = k;
      advance(st);
      std::vector<std::string> names;
      std::vector<SurfaceExpr> vars;
      for (int i = 0; i <= commas; ++i) {
        names.push_back("$tup" + dec(i));
        vars.push_back(mk_var(names.back(), span));
      }
      SurfaceExpr body = S::mk_expr(S::ETuple{std::move(vars)}, span);
      // The lambdas are wrapped from the last parameter to the first, which leaves $tup0
      // outermost. `(,)` becomes a function of $tup0 returning a function of $tup1 returning the
      // pair, so arguments fill the tuple from left to right.
      for (int i = commas; i >= 0; --i)
        body = S::mk_expr(S::ELambda{S::ln_fab(fab_origin(), names[static_cast<size_t>(i)]), std::nullopt, body},
                          span);
      return body;
    }
  }
  if (is_op(t, "?!")) {
    advance(st);
    SurfaceExpr e = parse_expr(st);
    auto close = expect_kind(st, k_delim(")"), "')'");
    // When the closer is missing, expect_kind fails and the span ends at the inner expression
    // instead. The other bracketed forms use the same fallback.
    Span span = Span::merge(open.span, close.ok() ? close.value().span : e->span);
    // The returned tree is a plain EParen, so this mark is the only trace that `?!` was written.
    // It carries the same span as the EParen, and the two must stay equal if one is to be matched
    // to the other.
    st.marks = st.marks.push(S::MarkQueryBang{span});
    return S::mk_expr(S::EParen{e}, span);
  }
  if (const auto* op = std::get_if<TokenKind::Op>(&t.kind.v)) {
    // An operator directly followed by `)` is the operator used as a value. This is tested before
    // the section case, so `(-)` is a value even though `-` is barred from sections below.
    const Token& after = peek_at(st, st.pos + 1);
    if (is_delim(after, ")")) {
      Span span = Span::merge(open.span, after.span);
      advance(st);
      advance(st);
      // `=` gets a node of its own, and the rest split by spelling: a constructor operator becomes
      // an ECon, any other operator a variable.
      if (op->text == "=") return S::mk_expr(S::EEqualsOp{S::EqualsOp{t.span, std::nullopt, std::nullopt}}, span);
      if (is_ctor_op_string(op->text)) return S::mk_expr(S::ECon{op->text}, span);
      return mk_var(op->text, span);
    }
    // `(- e)` is not taken as a section. It drops through to the general parse_expr below, with
    // the `-` still unread.
    if (op->text != "-") {
      advance(st);
      SurfaceExpr e = parse_expr(st);
      auto close = expect_kind(st, k_delim(")"), "')'");
      Span span = Span::merge(open.span, close.ok() ? close.value().span : e->span);
      // OperandRight records the side on which the operand was written: in `(+ 1)` the 1 stands to
      // the right of the operator.
      return S::mk_expr(S::ESection{S::SectionSide::OperandRight, S::OpRef{op->text, t.span}, e}, span);
    }
  }
  // (x := e): a parenthesised assignment.
  if (is_ident(t) && is_op(peek_at(st, st.pos + 1), ":=")) {
    SurfaceExpr s = fwd::parse_one_stmt(st);
    skip_newlines(st);
    auto close = expect_kind(st, k_delim(")"), "')'");
    Span span = Span::merge(open.span, close.ok() ? close.value().span : s->span);
    // The statement's node is rebuilt with the span of the parentheses rather than wrapped in an
    // EParen, so later code meets the assignment itself.
    return S::mk_expr(s->desc, span);
  }
  SurfaceExpr e = parse_expr(st);
  skip_newlines(st);
  if (is_delim(peek(st), ",")) {
    // The first element is already parsed, so it is handed over as the start of the list and
    // parse_separated goes on from the comma.
    auto [elems, end] = parse_separated(st, ")", "')'", [&] { return parse_expr(st); }, e);
    return S::mk_expr(S::ETuple{std::move(elems)}, Span::merge(open.span, end));
  }
  auto close = expect_kind(st, k_delim(")"), "')'");
  Span span = Span::merge(open.span, close.ok() ? close.value().span : e->span);
  // (e op): the chain grammar left the operator as the chain's last item.
  if (const auto* chain = std::get_if<S::EOpChain>(&e->desc)) {
    // A trailing operator turns the parentheses into a left section. `(a +)` has the items a and
    // +, so the operand is just a; `(a + b *)` drops the `*` and keeps a + b as a shorter chain.
    // The std::get calls rely on the chain beginning with an operand and having another operand
    // before the dropped operator.
    if (!chain->items.empty()) {
      if (const auto* last = std::get_if<S::COperator>(&chain->items.back())) {
        std::vector<S::ChainItem> rest(chain->items.begin(), chain->items.end() - 1);
        SurfaceExpr operand;
        if (rest.size() == 1) {
          operand = std::get<S::COperand>(rest.front()).expr;
        } else {
          Span os = Span::merge(std::get<S::COperand>(rest.front()).expr->span,
                                std::get<S::COperand>(rest.back()).expr->span);
          operand = S::mk_expr(S::EOpChain{std::move(rest)}, os);
        }
        return S::mk_expr(S::ESection{S::SectionSide::OperandLeft, last->op, operand}, span);
      }
    }
  }
  return S::mk_expr(S::EParen{e}, span);
}

// After `..`: the optional upper bound and the closing token.
SurfaceExpr range_rest(ParserState& st, const Token& open, SurfaceExpr from, std::optional<SurfaceExpr> then_) {
  skip_newlines(st);
  // Left empty for an open-ended range such as `[a ..]`. Otherwise it holds the bound and a flag
  // for the closer: true for `)` or `[`, false for `]`.
  std::optional<std::pair<SurfaceExpr, bool>> upto;
  Span close = open.span;
  if (is_delim(peek(st), "]")) {
    close = peek(st).span;
    advance(st);
  } else {
    // The lambda limits the life of the flag to the bound itself. By the time the closer is
    // examined, in_range_bound has its earlier value again, which matters when ranges nest.
    SurfaceExpr bound = [&] {
      Restore<bool> flag(st.in_range_bound, true);
      return parse_expr(st);
    }();
    skip_newlines(st);
    if (is_delim(peek(st), ")") || is_delim(peek(st), "[")) {
      close = peek(st).span;
      advance(st);
      upto = std::make_pair(bound, true);
    } else {
      auto r = expect_kind(st, k_delim("]"), "']'");
      // With no closer at all the range is still built, ends at its bound, and counts as closed by
      // `]`.
      close = r.ok() ? r.value().span : bound->span;
      upto = std::make_pair(bound, false);
    }
  }
  Span span = Span::merge(open.span, close);
  // Only a range with a second element has a written step to check. The report does not stop the
  // node from being built.
  if (then_ && Range_guard::step_zero(from, *then_)) report(st, "E0099", "range_step_zero", span);
  return S::mk_expr(S::ERange{S::Range{from, then_, upto, open.span}}, span);
}

// After `|`: the qualifiers, then the closing bracket.
SurfaceExpr comprehension_rest(ParserState& st, const Token& open, SurfaceExpr head) {
  std::vector<SurfaceStmt> stmts;
  for (;;) {
    skip_newlines(st);
    // Set when an `in` was consumed after `let` definitions; the next qualifier may then follow
    // without a comma.
    bool followed_by_in = false;
    const Token t = peek(st);
    if (is_kw(t, "let")) {
      advance(st);
      std::vector<SurfaceDecl> ds = fwd::parse_let_decls(st);
      // Definitions read after `let` are kept as a qualifier whether or not `in` follows, so the
      // names they bind are still in the tree after the diagnostics.
      if (!ds.empty() && !is_kw(peek(st), "in")) refuse_let_without_in(st, t);
      if (ds.empty()) {
        const Token& n = peek(st);
        report(st, "E0020", "expected_ident_after_let", n.span, slots_found(st, n));
      }
      if (is_kw(peek(st), "in")) {
        report(st, "E0020", "let_in_comprehension", peek(st).span);
        advance(st);
        followed_by_in = true;
      }
      stmts.push_back(S::SDefs{std::move(ds)});
    } else if (reads_as_block_definition(st)) {
      // A binding written without `let`.
      stmts.push_back(S::SDefs{fwd::parse_let_decls(st)});
    } else if (is_pattern_atom_start(t)) {
      std::optional<SurfaceStmt> bind;
      {
        // `x <- xs` and `x > 1` both begin like a pattern, so the pattern is read on trial. If no
        // `<-` follows, the snapshot puts the state back and bind stays empty, which makes the
        // push below read the same tokens again as an expression.
        Snapshot snap = Snapshot::take(st);
        SurfacePattern p = parse_pattern(st);
        if (is_sym(peek(st), "<-")) {
          advance(st);
          bind = S::SBind{p, parse_expr(st)};
        } else {
          snap.restore(st);
        }
      }
      stmts.push_back(bind ? std::move(*bind) : SurfaceStmt(S::SExpr{parse_expr(st)}));
    } else {
      stmts.push_back(S::SExpr{parse_expr(st)});
    }
    skip_newlines(st);
    // This must come before the comma test: after `let a = 1 in` the next token starts a
    // qualifier, and the test would end the loop there.
    if (followed_by_in) continue;
    if (is_delim(peek(st), ",")) {
      advance(st);
      continue;
    }
    break;
  }
  auto close = expect_kind(st, k_delim("]"), "']'");
  Span span = Span::merge(open.span, close.ok() ? close.value().span : head->span);
  // The head is written first but stored last, after the qualifiers whose names it uses: `[y | x
  // <- xs, y <- x]` is stored as two binds followed by y.
  stmts.push_back(S::SExpr{head});
  return S::mk_expr(S::EComprehension{std::move(stmts)}, span);
}

// [ ... ]
SurfaceExpr bracket_atom(ParserState& st, const Token& open) {
  // An empty list is settled here, so the code below can count on a first element to read.
  if (auto close = open_bracket(st, "]")) return S::mk_expr(S::EList{{}}, Span::merge(open.span, *close));
  SurfaceExpr a = parse_expr(st);
  skip_newlines(st);
  if (is_sym(peek(st), "..")) {
    advance(st);
    return range_rest(st, open, a, std::nullopt);
  }
  if (is_sym(peek(st), "|")) {
    advance(st);
    return comprehension_rest(st, open, a);
  }
  // Elements already read, passed on so that none is parsed twice: one for `[a]`, two once a comma
  // has been followed by something other than a range.
  std::vector<SurfaceExpr> firsts{a};
  if (is_delim(peek(st), ",")) {
    // [a, b .. c] or a list: read the second element and look. Without `..` the element
    // read is exactly what the list would read there (the same comma, newlines and
    // expression), so the list goes on from it: reading it again would double the work at
    // every level of lists nested in second place.
    advance(st);
    skip_newlines(st);
    SurfaceExpr b = parse_expr(st);
    skip_newlines(st);
    if (is_sym(peek(st), "..")) {
      advance(st);
      return range_rest(st, open, a, b);
    }
    firsts.push_back(b);
  }
  auto [elems, end] = parse_separated_from(st, "]", "']'", [&] { return parse_expr(st); }, std::move(firsts));
  return S::mk_expr(S::EList{std::move(elems)}, Span::merge(open.span, end));
}

SurfaceExpr interpolated(ParserState& st, const Token& start, const std::string& t0) {
  advance(st);
  const Span& s = start.span;
  // The pieces and the inner joins sit at the opening token; the whole string runs on to its
  // closing quote (or to the last piece read when it is not closed), so that what reports the
  // string, and the formatter's copy of a declaration ending in one, take all of it.
  Span whole = s;
  std::vector<SurfaceExpr> pieces;
  // Empty text between or around the expressions adds no piece, so a string holding just one
  // expression yields a single piece.
  if (!t0.empty()) pieces.push_back(lit(S::LString{t0}, s));
  for (;;) {
    SurfaceExpr e = parse_expr(st);
    // Each embedded expression is wrapped in a call to the known name interpolate, while literal
    // text goes in as it is. The function node has a fabricated span because nobody wrote it in
    // the source.
    SurfaceExpr fn = S::mk_expr(S::EKnown{Known_names::interpolate}, Span::fabricated_at(e->span));
    pieces.push_back(mk_app(fn, e, s));
    whole = Span::merge(s, e->span);
    const Token t = peek(st);
    if (const auto* mid = std::get_if<TokenKind::StrInterpMid>(&t.kind.v)) {
      advance(st);
      if (!mid->text.empty()) pieces.push_back(lit(S::LString{mid->text}, s));
      // A middle token carries the text up to the next embedded expression, so the loop goes
      // straight on to read that expression.
      continue;
    }
    if (const auto* end = std::get_if<TokenKind::StrInterpEnd>(&t.kind.v)) {
      advance(st);
      whole = Span::merge(s, t.span);
      if (!end->text.empty()) pieces.push_back(lit(S::LString{end->text}, s));
      break;
    }
    // The string is not closed. The offending token is left unread, and the pieces gathered so far
    // still form the result.
    report(st, "E0020", "expected_token", t.span, slots_found(st, t, "the rest of the interpolated string"));
    break;
  }
  // A single piece can only be an application: the loop adds one on its first pass, before it can
  // leave. It is rebuilt here because it was made with the opening token's span and must now cover
  // the whole string.
  if (pieces.size() == 1) {
    const auto& app = std::get<S::EApp>(pieces.front()->desc);
    return mk_app(app.fn, app.arg, whole);
  }
  SurfaceExpr acc = pieces.front();
  // The pieces are joined from the left. Three pieces give append (append p0 p1) p2; the join at i
  // = 1 keeps the opening token's span, and the one at i = 2, being last, gets the whole.
  for (size_t i = 1; i < pieces.size(); ++i) {
    SurfaceExpr append = S::mk_expr(S::EKnown{Known_names::op_append}, Span::fabricated_at(s));
    acc = mk_app(mk_app(append, acc, s), pieces[i], i + 1 == pieces.size() ? whole : s);
  }
  return acc;
}

// Reads a lowercase name. Only `prim.x` with no space on either side of the dot becomes a
// qualified name; for `prim . x`, or any other name before a dot, just the first word is consumed
// and the dot is left for the caller.
SurfaceExpr lower_name(ParserState& st, const Token& t) {
  advance(st);
  const Token& dot = peek(st);
  const Token& y = peek_at(st, st.pos + 1);
  if (text_of(t) == "prim" && is_op(dot, ".") && adjacent(t, dot) && is_ident(y) && adjacent(dot, y)) {
    Span span = Span::merge(t.span, y.span);
    std::string name(text_of(y));
    advance(st);
    advance(st);
    return S::mk_expr(S::EQualVar{{"prim"}, std::move(name)}, span);
  }
  return mk_var(text_of(t), t.span);
}

// Reads a capitalised name and whatever is joined to it by touching dots. `A.B.c` gives the path
// A, B with the name c, `A.(+)` gives the path A with the name +, and `A.B` alone gives the
// constructor "A.B". A dot with a space beside it ends the name and stays unread.
SurfaceExpr upper_name(ParserState& st, const Token& t) {
  advance(st);
  std::vector<std::string> path{std::string(text_of(t))};
  Span span = t.span;
  // prev_token is dereferenced without a check, which holds because the leading name has been
  // consumed before the first call.
  auto dot_touches = [&] { return is_op(peek(st), ".") && adjacent(*prev_token(st), peek(st)); };
  while (dot_touches() && is_upper(peek_at(st, st.pos + 1)) && adjacent(peek(st), peek_at(st, st.pos + 1))) {
    path.emplace_back(text_of(peek_at(st, st.pos + 1)));
    span = Span::merge(span, peek_at(st, st.pos + 1).span);
    advance(st);
    advance(st);
  }
  if (dot_touches()) {
    const Token& dot = peek(st);
    const Token& x = peek_at(st, st.pos + 1);
    if (is_ident(x) && adjacent(dot, x)) {
      std::string name(text_of(x));
      span = Span::merge(span, x.span);
      advance(st);
      advance(st);
      return S::mk_expr(S::EQualVar{std::move(path), std::move(name)}, span);
    }
    const Token& op = peek_at(st, st.pos + 2);
    const Token& close = peek_at(st, st.pos + 3);
    // Unless the whole `.(op)` shape is there, nothing is consumed: in `F.(g x)` the result is F
    // and the dot remains for the caller.
    if (is_delim(x, "(") && adjacent(dot, x) && std::holds_alternative<TokenKind::Op>(op.kind.v) &&
        is_delim(close, ")")) {
      std::string name(text_of(op));
      span = Span::merge(span, close.span);
      // Four tokens: the dot, `(`, the operator and `)`.
      for (int i = 0; i < 4; ++i) advance(st);
      return S::mk_expr(S::EQualVar{std::move(path), std::move(name)}, span);
    }
  }
  if (path.size() == 1) return S::mk_expr(S::ECon{text_of(t)}, span);  // the token's interned text
  std::string name = path.front();
  for (size_t i = 1; i < path.size(); ++i) name += "." + path[i];
  return S::mk_expr(S::ECon{std::move(name)}, span);
}

// The braces stand where a function body was expected: right after `=`, or on a line that
// starts with a name at the margin and has no `=` before the brace.
bool braces_at_body(const ParserState& st, int brace) {
  // The search for `=` crosses newlines, so a brace on the line below `f x =` also counts as
  // standing at the body.
  int k = brace - 1;
  while (k >= 0 && is_newline(st.tokens[static_cast<size_t>(k)])) --k;
  if (k >= 0 && is_op(st.tokens[static_cast<size_t>(k)], "=")) return true;
  const int line = st.tokens[static_cast<size_t>(brace)].span.start.line;
  int first = brace;
  while (first > 0 && st.tokens[static_cast<size_t>(first - 1)].span.start.line == line &&
         !is_newline(st.tokens[static_cast<size_t>(first - 1)]))
    --first;
  const Token& head = st.tokens[static_cast<size_t>(first)];
  // A brace that opens its own line has no head before it. `main {` at the margin passes, and `f =
  // g {` is refused by the loop below because its `=` comes earlier on the line.
  if (first == brace || !is_ident(head) || col_of(head) != 0) return false;
  for (int i = first + 1; i < brace; ++i)
    if (is_op(st.tokens[static_cast<size_t>(i)], "=")) return false;
  return true;
}

// { ... }
SurfaceExpr brace_atom(ParserState& st, const Token& open) {
  // The lookahead runs on indexes while the position stays on `{`, which is where
  // parse_record_update_fields starts reading.
  int k = st.pos + 1;
  while (is_newline(peek_at(st, k))) ++k;
  if (is_ident(peek_at(st, k))) {
    int j = k + 1;
    while (is_newline(peek_at(st, j))) ++j;
    if (is_op(peek_at(st, j), ":=")) {
      // { f := e }: a function that updates its argument.
      auto [fields, close] = parse_record_update_fields(st);
      Span span = Span::merge(open.span, close);
      SurfaceExpr update = S::mk_expr(S::ERecordUpdate{mk_var("$updatee", span), std::move(fields)}, span);
      // The parameter and the variable being updated must share the name $updatee: `{ age := 3 }`
      // becomes a function of $updatee returning $updatee with age updated.
      return S::mk_expr(S::ELambda{S::ln_fab(fab_origin(), "$updatee"), std::nullopt, update}, span);
    }
  }
  // Index of the `{`, kept because the position moves on and braces_at_body needs it if the first
  // field cannot be read.
  const int brace = st.pos;
  advance(st);
  skip_newlines(st);
  std::vector<std::pair<std::string, SurfaceExpr>> fields;
  Span end = open.span;
  for (;;) {
    skip_newlines(st);
    const Token t = peek(st);
    if (is_ident(t)) {
      advance(st);
      std::string f(text_of(t));
      // A bare name is shorthand for a field set to the variable of the same name: `{x, y}` means
      // x = x, y = y.
      if (is_delim(peek(st), ",") || is_delim(peek(st), "}")) {
        fields.emplace_back(f, mk_var(f, t.span));
      } else {
        (void)expect_kind(st, k_op("="), "'='");
        fields.emplace_back(f, parse_expr(st));
      }
      end = fields.back().second->span;
    } else if (is_delim(t, ",")) {
      // Commas are passed over wherever they stand, so a leading, doubled or trailing one is
      // accepted.
      end = t.span;
      advance(st);
    } else if (is_delim(t, "}")) {
      end = t.span;
      advance(st);
      break;
    } else {
      // The message about braces around a body applies only when no field has been read; after
      // one, the braces were clearly meant as a record. The bad token is not consumed, and the
      // fields read so far are returned.
      std::string key = fields.empty() && braces_at_body(st, brace) ? "braces_around_body" : "expected_record_field";
      report(st, "E0020", key, t.span, slots_found(st, t));
      break;
    }
  }
  return S::mk_expr(S::ERecord{std::move(fields)}, Span::merge(open.span, end));
}

// `printLine "one";`: a written `;` that ends its line, the habit of languages that end
// statements with it, where here the line's end already ends the statement.
bool semicolon_ends_line(const ParserState& st, const Token& t) {
  // The width test keeps out a `;` token that takes up no space in the source. A zero-width token
  // after the `;` likewise counts as the end of the line below.
  if (!is_delim(t, ";") || t.span.stop.offset - t.span.start.offset != 1) return false;
  const Token* p = prev_token(st);
  // Something must come before the `;` on its line; one standing first on a line is left to the
  // general message.
  if (!p || p->span.stop.line != t.span.start.line) return false;
  const Token& next = peek_at(st, st.pos + 1);
  return is_eof(next) || is_newline(next) || next.span.start.line > t.span.start.line ||
         next.span.stop.offset == next.span.start.offset;
}

// No atom can start here.
SurfaceExpr no_atom(ParserState& st, const Token& t) {
  if (is_kw(t, "then")) {
    // A stray `then` may come from a foreign spelling of else-if earlier on the line. The walk
    // back stops at the line's start, and the error is placed on that word, not on the `then`.
    for (int k = st.pos - 1; k >= 0; --k) {
      const Token& w = st.tokens[static_cast<size_t>(k)];
      if (w.span.start.line != t.span.start.line || is_newline(w)) break;
      if (is_ident(w) && False_friends::variant_of(text_of(w)) == "false_friend_elif") {
        push_diag(st, note_if_at_eof(st, Diagnostic::make("E0020", "false_friend_elif", Severity::Error, w.span, {})));
        advance(st);
        return recovery_placeholder(t.span);
      }
    }
  }
  // Tested before the general case so that the more exact message wins. Each branch reports once,
  // advances past the token and returns a placeholder, which lets parsing go on.
  if (semicolon_ends_line(st, t)) {
    push_diag(st, note_if_at_eof(st, Diagnostic::make("E0020", "semicolon_ends_line", Severity::Error, t.span, {})));
    advance(st);
    return recovery_placeholder(t.span);
  }
  Slots slots = slots_found(st, t);
  // The key is chosen while slots is still whole, since the next statement moves it away.
  std::string key = is_op(t, "||") && col_of(t) == 0 ? "doc_bars_typo" : ff_variant(slots, "expected_expression");
  push_diag(st, note_if_at_eof(st, Diagnostic::make("E0020", key, Severity::Error, t.span, std::move(slots))));
  advance(st);
  return recovery_placeholder(t.span);
}

}  // namespace

SurfaceExpr parse_atom_base(ParserState& st) {
  using K = TokenKind;
  // Held for the whole call, so atoms nested in brackets are counted for as long as the outer one
  // is being read.
  const Nesting_guard nesting_guard(st);
  skip_newlines(st);
  const Token& t = peek(st);
  const auto& v = t.kind.v;
  if (const auto* i = std::get_if<K::Int>(&v)) {
    advance(st);
    return lit(S::LInt{int_of_lexeme(st, t.span, i->text)}, t.span);
  }
  if (const auto* f = std::get_if<K::Float>(&v)) {
    advance(st);
    return lit(S::LFloat{float_of_lexeme(st, t.span, f->text)}, t.span);
  }
  if (const auto* c = std::get_if<K::Char>(&v)) {
    advance(st);
    return lit(S::LChar{c->code_point}, t.span);
  }
  if (const auto* s = std::get_if<K::String>(&v)) {
    advance(st);
    return lit(S::LString{s->text}, t.span);
  }
  if (is_sym(t, "?")) {
    advance(st);
    const Token& x = peek(st);
    // `?name` is a named hole only when the two touch; in `? name` the hole is anonymous and the
    // name is left for the caller.
    if (is_ident(x) && adjacent(t, x)) {
      Span span = Span::merge(t.span, x.span);
      std::string name(text_of(x));
      advance(st);
      return S::mk_expr(S::EHole{std::move(name)}, span);
    }
    return S::mk_expr(S::EHole{std::nullopt}, t.span);
  }
  if (is_sym(t, "_")) {
    advance(st);
    // `_` is a pattern, not a value. The report depends on whether a guard is being read, and a
    // placeholder takes its place in the tree.
    report(st, "E0099", st.in_guard ? "wildcard_in_guard" : "wildcard_as_value", t.span);
    return recovery_placeholder(t.span);
  }
  if (is_delim(t, "(")) return paren_atom(st, t);
  if (is_delim(t, "[")) return bracket_atom(st, t);
  if (is_delim(t, "{")) return brace_atom(st, t);
  if (const auto* s = std::get_if<K::StrInterpStart>(&v)) return interpolated(st, t, s->text);
  if (is_ident(t)) return lower_name(st, t);
  if (is_upper(t)) return upper_name(st, t);
  return no_atom(st, t);
}

}  // namespace zorv::Parser
