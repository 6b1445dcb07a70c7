// The top of the expression grammar: the entry with its trailing annotation, the dispatch on
// a leading keyword, lambdas (with pattern parameters and the lambda-case form), `if` with
// its repairs of a missing `then`, `case` with branches and guards, and `handle` with its
// clauses. Everything else goes to the operator-chain grammar.
#include <algorithm>
#include <cctype>

#include "common/suggest.h"
#include "errors/false_friends.h"
#include "parser/parse_util.h"
#include "support/overloaded.h"

namespace zorv::Parser {

namespace S = Surface;

SurfaceExpr parse_expr(ParserState& st) {
  const Nesting_guard nesting_guard(st);
  SurfaceExpr e = parse_expr_inner(st);
  if (is_sym(peek(st), ":")) {
    advance(st);
    SurfaceType ty = parse_ty_expr(st);
    return S::mk_expr(S::EAnnot{e, ty}, Span::merge(e->span, ty->span));
  }
  return e;
}

SurfaceExpr parse_expr_inner(ParserState& st) {
  skip_newlines(st);
  const Token& t = peek(st);
  if (is_kw(t, "let")) return parse_let(st);
  if (is_kw(t, "if")) return parse_if(st);
  if (is_kw(t, "case")) return parse_case(st);
  if (is_kw(t, "handle")) return parse_handle(st);
  if (is_kw(t, "do")) return fwd::parse_do_block(st);
  if (is_sym(t, "\\")) return parse_lambda(st);
  return parse_op_chain(st);
}

SurfaceExpr parse_let(ParserState& st) { return fwd::parse_let_block(st); }

// ---------------------------------------------------------------------------------------
// Lambda

Lambda_param parse_one_param(ParserState& st) {
  using K = TokenKind;
  const Token t = peek(st);
  const auto& v = t.kind.v;
  if (is_ident(t)) {
    advance(st);
    return Param_binder{std::string(text_of(t)), t.span, std::nullopt};
  }
  if (is_delim(t, "(")) {
    const Token x = peek_at(st, st.pos + 1);
    if (is_ident(x) && is_sym(peek_at(st, st.pos + 2), ":")) {
      advance(st);
      advance(st);
      advance(st);
      SurfaceType ty = parse_ty_expr(st);
      if (!expect_kind_ctx(st, k_delim(")"), "expected_rparen_after_param_type").ok()) return Param_error{};
      return Param_binder{std::string(text_of(x)), x.span, ty};
    }
    return Param_pattern{parse_pattern(st)};
  }
  if (is_sym(t, "_") || is_delim(t, "[") || std::holds_alternative<K::Int>(v) || std::holds_alternative<K::Char>(v) ||
      std::holds_alternative<K::String>(v) || is_upper(t))
    return Param_pattern{parse_pattern_atom(st)};
  return Param_end{};
}

namespace {

// One ELambda of the chain, around the body built so far.
SurfaceExpr lambda_over(const Lambda_param& p, SurfaceExpr rest, const Span& span) {
  return std::visit(
      overloaded{
          [&](const Param_binder& b) {
            Binders::record(span, b.name, b.span);
            return S::mk_expr(S::ELambda{S::ln(b.name, b.span), b.annot, rest}, span);
          },
          [&](const Param_pattern& pp) {
            SurfacePattern q = S::ungroup_pat(pp.pat);
            if (const auto* v = std::get_if<S::PVar>(&q->desc)) {
              Binders::record(span, v->name, q->span);
              return S::mk_expr(S::ELambda{S::ln(v->name, q->span), std::nullopt, rest}, span);
            }
            if (std::holds_alternative<S::PWild>(q->desc))
              return S::mk_expr(S::ELambda{S::ln_syn("_"), std::nullopt, rest}, span);
            // Any other pattern: a made-up binder, and the body matches it.
            std::string name = "$lam$" + dec(q->span.start.offset);
            SurfaceExpr scrut = mk_var(name, q->span);
            SurfaceExpr body = S::mk_expr(
                S::ECase{scrut, {S::Branch{q, rest}}, Case_origin::Kind::Fabricated}, span);
            return S::mk_expr(S::ELambda{S::ln_fab(fab_origin(), name), std::nullopt, body}, span);
          },
          [&](const Param_end&) { return rest; },
          [&](const Param_error&) { return rest; },
      },
      p);
}

}  // namespace

SurfaceExpr parse_lambda(ParserState& st) {
  const Token bs = peek(st);
  advance(st);
  if (is_kw(peek(st), "case")) {
    advance(st);
    (void)expect_kind_ctx(st, k_delim("{"), "expected_lbrace_in_case");
    std::vector<S::Branch> branches = parse_branches(st);
    (void)expect_kind(st, k_delim("}"), "'}'");
    Span span = Span::merge(bs.span, branches.back().body->span);
    SurfaceExpr kase = S::mk_expr(S::ECase{mk_var("$lc", bs.span), std::move(branches), Case_origin::Kind::Written}, span);
    return S::mk_expr(S::ELambda{S::ln_fab(fab_origin(), "$lc"), std::nullopt, kase}, span);
  }
  skip_newlines(st);
  std::vector<Lambda_param> params;
  for (;;) {
    Lambda_param p = parse_one_param(st);
    if (std::holds_alternative<Param_end>(p)) break;
    if (std::holds_alternative<Param_error>(p)) return recovery_placeholder(bs.span);
    params.push_back(std::move(p));
    if (is_delim(peek(st), ",")) advance(st);
  }
  if (params.empty()) {
    const Token t = peek(st);
    report(st, "E0020", "expected_param_after_lambda", t.span, slots_found(st, t));
    advance(st);
    return recovery_placeholder(bs.span);
  }
  if (!expect_arrow(st, st.options.fat_arrow, "expected_arrow_in_lambda").ok()) return recovery_placeholder(bs.span);
  SurfaceExpr body;
  if (is_newline(peek(st))) {
    skip_newlines(st);
    body = fwd::parse_offside_block(st);
  } else {
    body = parse_expr(st);
  }
  Span span = Span::merge(bs.span, body->span);
  for (auto it = params.rbegin(); it != params.rend(); ++it) body = lambda_over(*it, body, span);
  return body;
}

// ---------------------------------------------------------------------------------------
// If

namespace {

std::string ascii_lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// Replaces the newest diagnostic.
void replace_newest(ParserState& st, Diagnostic d) { st.diags = st.diags.tail().push(std::move(d)); }

// `then` is missing (its report is the newest): look for what the user meant.
void repair_missing_then(ParserState& st, int if_pos, const Token& if_tok) {
  for (int k = if_pos + 1; k <= st.pos && k < static_cast<int>(st.tokens.size()); ++k) {
    const Token w = st.tokens[static_cast<size_t>(k)];
    if (!is_ident(w)) continue;
    std::string_view text = text_of(w);
    if (False_friends::lookup(text) || text.size() < 3 || ascii_lower(text) == "then" ||
        !Suggest::keyword_typo(text, "then"))
      continue;
    bool parses = reads_with_keyword(st, k, "then", [&](const Splice_list<Diagnostic>& snap) {
      st.pos = if_pos;
      parse_if(st);
      return Splice_list<Diagnostic>::same(st.diags, snap);
    });
    if (!parses) continue;
    bool at_eof = st.diags.head().at_eof;
    Diagnostic d = Diagnostic::make("E0020", "keyword_typo_expected", Severity::Error, w.span,
                                    {{"found", std::string(text)}, {"keyword", "then"}});
    replace_newest(st, Diagnostic::with_at_eof(std::move(d), at_eof));
    return;
  }
  Splice_list<Diagnostic> older = st.diags.tail();
  if (!older.empty() && older.head().key == "python_colon_after_if" &&
      older.head().primary.span.start.line >= if_tok.span.start.line) {
    st.diags = older;
    return;
  }
  for (int k = if_pos + 1; k < st.pos && k < static_cast<int>(st.tokens.size()); ++k) {
    const Token& s = st.tokens[static_cast<size_t>(k)];
    if (std::holds_alternative<TokenKind::String>(s.kind.v) || std::holds_alternative<TokenKind::StrInterpStart>(s.kind.v)) {
      Diagnostic d = Diagnostic::with_secondary(st.diags.head(), Diagnostic::labelled(s.span, "", "then_probably_here"));
      replace_newest(st, std::move(d));
      return;
    }
  }
}

// A misspelt `else` inside a then-branch that ran to `end`: record where the keyword would
// have made the if parse, for the repair tools. Nothing is reported.
void hint_misspelt_else(ParserState& st, int then_start, int end) {
  if (st.keyword_trial_depth > 0) return;  // the hints would be rolled back with the trial
  if (!st.else_typos) {
    // From the kept tokens on: the branches asked about lie there or later.
    std::vector<int> found;
    for (size_t k = st.tokens.live_from(); k < st.tokens.size(); ++k) {
      const Token& w = st.tokens[k];
      if ((is_ident(w) || is_upper(w)) && Suggest::keyword_typo(text_of(w), "else")) found.push_back(static_cast<int>(k));
    }
    st.else_typos = std::move(found);
  }
  const std::vector<int>& typos = *st.else_typos;
  for (auto it = std::upper_bound(typos.begin(), typos.end(), then_start); it != typos.end() && *it < end; ++it) {
    const int k = *it;
    const Token& w = st.tokens[static_cast<size_t>(k)];
    bool fits = reads_with_keyword(st, k, "else", [&](const Splice_list<Diagnostic>& snap) {
      st.pos = then_start;
      parse_branch_body(st);
      if (st.pos != k) return false;
      advance(st);
      parse_branch_body(st);
      return st.pos == end && Splice_list<Diagnostic>::same(st.diags, snap);
    });
    if (fits) st.keyword_hints = st.keyword_hints.push({w.span, "else"});
  }
}

// A word written for `elif` (kept out of `parse_if`'s frame, see below).
[[gnu::noinline]] bool is_false_friend_elif(const Token& t) {
  return is_ident(t) && False_friends::variant_of(text_of(t)) == "false_friend_elif";
}

// `if c then a elif d then b else e` on one line: the index of the word `elif` that ends
// the then-branch starting at `from`, or -1. The branch would take the word as an argument;
// it ends before it instead, and the word stands for `else if`. The scan stops where the
// branch ends anyway, and at a keyword that opens a construct of its own (a nested `if`
// deals with its own `elif`).
int elif_ending_branch(const ParserState& st, int from) {
  int depth = 0;
  for (int k = from; k < st.fence && k < static_cast<int>(st.tokens.size()); ++k) {
    const Token& t = st.tokens[static_cast<size_t>(k)];
    if (is_delim(t, "(") || is_delim(t, "[") || is_delim(t, "{")) {
      ++depth;
    } else if (is_delim(t, ")") || is_delim(t, "]") || is_delim(t, "}")) {
      if (depth-- == 0) return -1;
    } else if (is_newline(t) || is_eof(t) || (depth == 0 && is_delim(t, ";"))) {
      return -1;
    } else if (std::holds_alternative<TokenKind::Kw>(t.kind.v) || is_sym(t, "\\")) {
      return -1;
    } else if (depth == 0 && k > from && is_false_friend_elif(t)) {
      return k;
    }
  }
  return -1;
}

}  // namespace

namespace {

// The cold and bulky steps of `parse_if`, kept out of its frame: a chain of nested `if`s
// holds one `parse_if` frame per level on the stack while the parse goes down.
[[gnu::noinline]] SurfaceExpr if_node(SurfaceExpr cond, SurfaceExpr then_b, SurfaceExpr else_b, const Span& start,
                                      const Span& end) {
  return S::mk_expr(S::EKeyword{"if", {std::move(cond), std::move(then_b), std::move(else_b)}},
                    Span::merge(start, end));
}

[[gnu::noinline]] SurfaceExpr missing_then(ParserState& st, int if_pos, const Span& if_span) {
  // Inside a keyword trial the repair could only reword a report that is rolled back, and
  // nested trials would cost exponential time.
  if (st.keyword_trial_depth == 0) repair_missing_then(st, if_pos, peek_at(st, if_pos));
  return recovery_placeholder(if_span);
}

[[gnu::noinline]] SurfaceExpr if_without_else(ParserState& st, SurfaceExpr cond, SurfaceExpr then_b,
                                              int then_start, int p, const Span& if_span) {
  st.pos = p;
  SurfaceExpr unit = S::mk_expr(S::ECon{"Unit"}, then_b->span);
  hint_misspelt_else(st, then_start, p);
  const Span end = then_b->span;
  return if_node(std::move(cond), std::move(then_b), std::move(unit), if_span, end);
}

}  // namespace

SurfaceExpr parse_if(ParserState& st) {
  const Span if_span = peek(st).span;
  const int if_pos = st.pos;
  advance(st);
  SurfaceExpr cond = parse_expr(st);
  if (!expect_kind_ctx(st, k_kw("then"), "expected_then_in_if").ok()) return missing_then(st, if_pos, if_span);
  const int then_start = st.pos;
  SurfaceExpr then_b;
  if (int k = elif_ending_branch(st, then_start); k >= 0) {
    Restore<int> fence(st.fence, k);
    then_b = parse_branch_body(st);
  } else {
    then_b = parse_branch_body(st);
  }
  const int p = st.pos;
  skip_newlines(st);
  const Token& t = peek(st);
  if (is_kw(t, "else")) {
    advance(st);
    SurfaceExpr else_b = parse_branch_body(st);
    const Span end = else_b->span;
    return if_node(std::move(cond), std::move(then_b), std::move(else_b), if_span, end);
  }
  if (is_false_friend_elif(t)) {
    report(st, "E0020", "false_friend_elif", t.span);
    SurfaceExpr else_b = parse_if(st);  // the word stands in the place of `if`
    const Span end = else_b->span;
    return if_node(std::move(cond), std::move(then_b), std::move(else_b), if_span, end);
  }
  return if_without_else(st, std::move(cond), std::move(then_b), then_start, p, if_span);
}

SurfaceExpr parse_branch_body(ParserState& st) {
  if (is_newline(peek(st))) {
    skip_newlines(st);
    return fwd::parse_offside_block(st);
  }
  return fwd::parse_one_stmt(st);
}

// ---------------------------------------------------------------------------------------
// Case

namespace {

// Moves to the `}` that closes the block the cursor is in (within the fence), if any.
void skip_to_block_close(ParserState& st) {
  int depth = 0;
  for (int k = st.pos; k < st.fence && k < static_cast<int>(st.tokens.size()); ++k) {
    const Token& t = st.tokens[static_cast<size_t>(k)];
    if (is_delim(t, "{")) {
      ++depth;
    } else if (is_delim(t, "}")) {
      if (depth == 0) {
        st.pos = k;
        return;
      }
      --depth;
    }
  }
}

}  // namespace

SurfaceExpr parse_case(ParserState& st) {
  const Token kw = peek(st);
  advance(st);
  SurfaceExpr scrut = parse_expr(st);
  if (!expect_kind_ctx(st, k_kw("of"), "expected_of_in_case").ok()) return recovery_placeholder(kw.span);
  if (!expect_kind_ctx(st, k_delim("{"), "expected_lbrace_in_case").ok()) return recovery_placeholder(kw.span);
  if (is_delim(peek(st), "}")) {
    advance(st);
    Span span = Span::merge(kw.span, scrut->span);
    report(st, "E0021", "empty_case", span);
    return recovery_placeholder(span);
  }
  const Splice_list<Diagnostic> before_branches = st.diags;
  std::vector<S::Branch> branches = parse_branches(st);
  // A branch that reported stopped inside the block: the rest of the block goes without a
  // report of a `}` that the layout (or the user) did write further on.
  if (!Splice_list<Diagnostic>::same(st.diags, before_branches)) skip_to_block_close(st);
  // A `where` at the column of the alternatives lands inside the case's block, where it
  // cannot stand: say where it goes rather than ask for a brace nobody wrote.
  if (const Token& t = peek(st); is_kw(t, "where")) {
    report(st, "E0020", "where_among_case_alternatives", t.span, {{"line", std::to_string(kw.span.start.line)}});
    skip_to_block_close(st);
    if (is_delim(peek(st), "}")) advance(st);
    return recovery_placeholder(Span::merge(kw.span, t.span));
  }
  auto close = expect_kind(st, k_delim("}"), "'}'");
  Span end = close.ok() ? close.value().span : branches.back().body->span;
  return S::mk_expr(S::ECase{scrut, std::move(branches), Case_origin::Kind::Written}, Span::merge(kw.span, end));
}

std::vector<S::Branch> parse_branches(ParserState& st) {
  std::vector<S::Branch> branches;
  branches.push_back(parse_one_branch(st));
  bool misaligned_reported = false;
  for (;;) {
    skip_newlines(st);
    if (is_delim(peek(st), ";")) {
      advance(st);
      skip_newlines(st);
      if (!is_delim(peek(st), "}")) branches.push_back(parse_one_branch(st));
      continue;
    }
    if (opens_line(st) && reads_as_declaration(st)) {
      if (!misaligned_reported) {
        refuse_misaligned_decl(st, peek(st));
        misaligned_reported = true;
      }
      const int p = st.pos;
      (void)fwd::try_parse_decl(st);  // parsed and dropped
      if (st.pos == p) break;
      continue;
    }
    break;
  }
  return branches;
}

S::Branch parse_one_branch(ParserState& st) {
  skip_newlines(st);
  SurfacePattern pat = parse_pattern(st);
  if (is_sym(peek(st), "|")) {
    const int c0 = pat->span.start.col;
    std::vector<S::Guard> guards;
    for (;;) {
      advance(st);
      SurfaceExpr cond = [&] {
        Restore<bool> guard(st.in_guard, true);
        return parse_expr(st);
      }();
      (void)expect_arrow(st, st.options.fat_arrow, "expected_arrow_in_case_branch");
      SurfaceExpr body = parse_branch_body(st);
      guards.emplace_back(cond, body);
      const int p = st.pos;
      skip_newlines(st);
      if (is_sym(peek(st), "|") && col_of(peek(st)) > c0) continue;
      st.pos = p;
      break;
    }
    Span fall = guards.back().second->span;
    return S::Branch{pat, S::guarded(guards, fall)};
  }
  if (!expect_arrow(st, st.options.fat_arrow, "expected_arrow_in_case_branch").ok())
    return S::Branch{pat, recovery_placeholder(pat->span)};
  return S::Branch{pat, parse_branch_body(st)};
}

// ---------------------------------------------------------------------------------------
// Handle

SurfaceExpr parse_handle(ParserState& st) {
  const Token kw = peek(st);
  advance(st);
  SurfaceExpr body = parse_expr(st);
  skip_newlines(st);
  if (!expect_kind_ctx(st, k_kw("with"), "expected_with_in_handle").ok()) return recovery_placeholder(kw.span);
  std::vector<SurfaceHandlerClause> clauses = parse_handle_clauses(st);
  Span end = body->span;
  if (!clauses.empty())
    end = std::visit(overloaded{
                         [](const S::HOp& c) { return c.body->span; },
                         [](const S::HReturn& c) { return c.body->span; },
                     },
                     clauses.back());
  return S::mk_expr(S::EHandle{body, std::move(clauses)}, Span::merge(kw.span, end));
}

std::vector<SurfaceHandlerClause> parse_handle_clauses(ParserState& st) {
  skip_newlines(st);
  const int c = col_of(peek(st));
  Restore<int> guard(st.stmt_col, c);
  std::vector<SurfaceHandlerClause> clauses;
  for (;;) {
    const int p = st.pos;
    skip_newlines(st);
    const Token& t = peek(st);
    if (col_of(t) != c || !(is_ident(t) || is_upper(t))) {
      st.pos = p;
      break;
    }
    const int q = st.pos;
    SurfaceHandlerClause clause = parse_handle_clause(st);
    if (st.pos == q) {
      st.pos = p;
      break;
    }
    clauses.push_back(std::move(clause));
  }
  return clauses;
}

SurfaceHandlerClause parse_handle_clause(ParserState& st) {
  skip_newlines(st);
  const Token t = peek(st);
  if (is_ident(t) && text_of(t) == "value" && !is_op(peek_at(st, st.pos + 1), ".")) {
    advance(st);
    SurfacePattern pat = parse_pattern_atom(st);
    (void)expect_arrow(st, st.options.fat_arrow, "expected_arrow_in_case_branch");
    return S::HReturn{pat, fwd::parse_clause_body(st)};
  }
  if (is_ident(t) || is_upper(t)) {
    std::string name = parse_qual_op_head(st);
    std::vector<SurfacePattern> args;
    while (is_pattern_atom_start(peek(st))) args.push_back(parse_pattern_atom(st));
    (void)expect_arrow(st, st.options.fat_arrow, "expected_arrow_in_case_branch");
    SurfaceExpr body = fwd::parse_clause_body(st);
    return S::HOp{std::move(name), std::move(args), S::ln_fab(fab_origin(), "resume"), body};
  }
  report(st, "E0020", "expected_handle_clause", t.span, slots_found(st, t));
  advance(st);
  return S::HReturn{S::mk_pat(S::PWild{}, t.span), recovery_placeholder(t.span)};
}

std::string parse_qual_op_head(ParserState& st) {
  const Token first = peek(st);
  advance(st);
  if (!is_upper(first)) return std::string(text_of(first));
  std::string name(text_of(first));
  for (;;) {
    const Token t = peek(st);
    if (!is_op(t, ".")) {
      report(st, "E0020", "expected_op_name_after_dot", t.span, slots_found(st, t));
      return name;
    }
    advance(st);
    const Token n = peek(st);
    if (is_upper(n)) {
      advance(st);
      name += '.';
      name += text_of(n);
      continue;
    }
    if (is_ident(n)) {
      advance(st);
      name += '.';
      name += text_of(n);
      return name;
    }
    report(st, "E0020", "expected_op_name_after_dot", n.span, slots_found(st, n));
    return name;
  }
}

}  // namespace zorv::Parser
