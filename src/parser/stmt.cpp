// Statements and the blocks that hold them: offside blocks (after `do`, a line-ending `=` or
// arrow, a loop head), one-line statements separated by `;`, right-hand sides, handler
// clause bodies, and the three reports of constructs reserved to the full profile.
#include <limits>

#include "parser/decl_util.h"
#include "parser/parse_memo.h"
#include "support/overloaded.h"

namespace zorv::Parser {

using namespace Surface;

namespace {

SurfaceExpr block_expr(std::vector<SurfaceStmt> stmts, const Span& span) {
  if (stmts.size() == 1)
    if (const auto* e = std::get_if<SExpr>(&stmts[0])) return e->expr;
  return mk_expr(EBlock{std::move(stmts)}, span);
}

// An expression read while no application may continue onto a following line.
SurfaceExpr parse_head_expr(ParserState& st) {
  Restore<int> col(st.stmt_col, ParserState::max_col);
  return parse_expr(st);
}

// The loop variable of `for` and, for a destructuring pattern, the body matched against it.
std::pair<LocatedName, SurfaceExpr> for_binder(const SurfacePattern& pat, SurfaceExpr body) {
  SurfacePattern bare = ungroup_pat(pat);
  if (std::holds_alternative<PWild>(bare->desc)) return {ln_syn("_"), body};
  if (const auto* v = std::get_if<PVar>(&bare->desc)) return {ln(v->name, pat->span), body};
  std::string name = "$for$" + dec(pat->span.start.offset);
  Span span = Span::merge(pat->span, body->span);
  SurfaceExpr scrut = mk_var(name, pat->span);
  SurfaceExpr cased = mk_expr(ECase{scrut, {Branch{pat, body}}, Case_origin::Kind::Fabricated}, span);
  return {ln_fab(fabricated_origin(), name), cased};
}

// arr[i] := v, read by the expression grammar as the chain (index arr i) := v, becomes a
// block that evaluates v once and then writes the element.
std::optional<SurfaceExpr> indexed_assignment(const SurfaceExpr& e) {
  const auto* chain = std::get_if<EOpChain>(&e->desc);
  if (!chain) return std::nullopt;
  size_t k = 0;
  for (; k < chain->items.size(); ++k)
    if (const auto* op = std::get_if<COperator>(&chain->items[k]); op && op->op.text == ":=") break;
  if (k == chain->items.size() || k != 1) return std::nullopt;
  const auto* target = std::get_if<COperand>(&chain->items[0]);
  if (!target) return std::nullopt;
  const auto* outer = std::get_if<EApp>(&target->expr->desc);
  if (!outer) return std::nullopt;
  const auto* inner = std::get_if<EApp>(&outer->fn->desc);
  if (!inner) return std::nullopt;
  const auto* fn = std::get_if<EVar>(&inner->fn->desc);
  if (!fn || fn->name != "index") return std::nullopt;
  std::vector<ChainItem> right(chain->items.begin() + static_cast<long>(k) + 1, chain->items.end());
  if (right.empty() || !std::holds_alternative<COperand>(right[0])) return std::nullopt;
  SurfaceExpr v = right.size() == 1 ? std::get<COperand>(right[0]).expr : mk_expr(EOpChain{right}, e->span);
  const Span& s = e->span;
  SurfacePattern setv = mk_pat(PVar{"$setv", fabricated_origin()}, v->span);
  SurfaceExpr write = mk_app(
      mk_app(mk_app(mk_expr(EKnown{Known_names::setArr}, s), inner->arg, s), outer->arg, s), mk_var("$setv", s), s);
  return mk_expr(EBlock{{SBind{setv, v}, SExpr{write}}}, s);
}

// The first token from the cursor that is neither a Newline nor `;`, read past the fence:
// a body written at the margin belongs to the next segment.
const Token& first_code_past_fence(const ParserState& st) {
  int k = st.pos;
  while (k < n_tokens(st) && (is_newline(st.tokens[static_cast<size_t>(k)]) || is_delim(st.tokens[static_cast<size_t>(k)], ";")))
    ++k;
  return raw_token(st, k);
}

// A `;` written on the line where the token before it ends.
bool semi_follows(const ParserState& st) {
  const Token* p = prev_token(st);
  const Token& t = peek(st);
  return is_delim(t, ";") && p && t.span.start.line == p->span.stop.line;
}

// `for (i = 0; i < 3; i++)`, the loop of the C family: its header is skipped and the body
// read, so that the report names the header and nothing after it.
std::optional<SurfaceStmt> refuse_c_style_for(ParserState& st, const Token& for_kw) {
  if (!is_delim(peek(st), "(")) return std::nullopt;
  int depth = 0;
  bool semi = false;
  for (int k = st.pos; k < n_tokens(st); ++k) {
    const Token& u = st.tokens[static_cast<size_t>(k)];
    if (is_newline(u)) return std::nullopt;
    if (is_delim(u, "(")) {
      ++depth;
    } else if (is_delim(u, ")")) {
      if (--depth > 0) continue;
      if (!semi) return std::nullopt;
      const Token& first = peek_at(st, st.pos + 1);
      std::string var = is_ident(first) ? std::string(text_of(first)) : "i";
      report(st, "E0020", "for_c_style", Span::merge(peek(st).span, u.span), {{"var", var}});
      st.pos = k + 1;
      SurfaceExpr body = parse_offside_block(st);
      return SExpr{recovery_placeholder(Span::merge(for_kw.span, body->span))};
    } else if (depth == 1 && is_delim(u, ";")) {
      semi = true;
    }
  }
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Statements

std::vector<SurfaceStmt> parse_stmt_shared(ParserState& st, bool allow_defs) {
  return memoized<std::vector<SurfaceStmt>>(st, allow_defs ? Memo_rule::Stmt_defs : Memo_rule::Stmt,
                                            &Parse_memo::stmts, [&] { return parse_stmt(st, allow_defs); });
}

std::vector<SurfaceStmt> parse_stmt(ParserState& st, bool allow_defs) {
  const Nesting_guard nesting_guard(st);
  skip_newlines(st);
  const Token& t = peek(st);

  if (is_kw(t, "while")) {
    advance(st);
    SurfaceExpr cond = parse_head_expr(st);
    SurfaceExpr body = parse_offside_block(st);
    push_imperative_warn(st, t.span, "while");
    return {SExpr{mk_expr(EWhile{cond, body}, Span::merge(t.span, body->span))}};
  }

  if (is_kw(t, "for")) {
    advance(st);
    if (std::optional<SurfaceStmt> c = refuse_c_style_for(st, t)) return {*c};
    SurfacePattern pat = parse_pattern(st);
    if (!expect_kind(st, k_kw("in"), "'in'").ok()) return {SExpr{recovery_placeholder(t.span)}};
    SurfaceExpr coll = parse_head_expr(st);
    SurfaceExpr body = parse_offside_block(st);
    push_imperative_warn(st, t.span, "for");
    auto [var, loop_body] = for_binder(pat, body);
    return {SExpr{mk_expr(EFor{var, coll, loop_body}, Span::merge(t.span, body->span))}};
  }

  if (is_kw(t, "let")) {
    Snapshot before = Snapshot::take(st);
    advance(st);
    std::vector<SurfaceDecl> ds = parse_let_decls(st);
    int p = st.pos;
    skip_newlines(st);
    if (is_kw(peek(st), "in") && !ds.empty()) {
      advance(st);
      skip_newlines(st);
      SurfaceExpr body = parse_expr(st);
      return {SExpr{let_expr(t.span, ds, body)}};
    }
    if (ds.empty()) {
      before.restore(st);
      return {SExpr{parse_expr(st)}};
    }
    st.pos = p;
    if (!st.options.let_without_in) refuse_let_without_in(st, t);
    return {SDefs{std::move(ds)}};
  }

  if (is_ident_named(t, "var") && is_ident(peek_at(st, st.pos + 1)) && is_op(peek_at(st, st.pos + 2), ":=")) {
    const Token& name = peek_at(st, st.pos + 1);
    advance(st);
    advance(st);
    advance(st);
    SurfaceExpr init = parse_expr(st);
    push_imperative_warn(st, t.span, "var");
    return {SVar{ln(text_of(name), name.span), init}};
  }

  if (is_ident(t) && is_op(peek_at(st, st.pos + 1), ":=")) {
    advance(st);
    advance(st);
    SurfaceExpr value = parse_expr(st);
    return {SAssign{ln(text_of(t), t.span), value}};
  }

  if (allow_defs && reads_as_local_definition(st)) {
    Snapshot before = Snapshot::take(st);
    std::vector<SurfaceDecl> defs = parse_block_def(st);
    if (!defs.empty()) return {SDefs{std::move(defs)}};
    // A pattern before `=` that defines nothing (a literal, a bare constructor): read as
    // an expression below, it is reported where it stands instead of ending the block.
    before.restore(st);
  }

  if (Parse_memo::may_back_arrow(st)) {
    Snapshot before = Snapshot::take(st);
    SurfacePattern pat = parse_pattern(st);
    if (is_sym(peek(st), "<-")) {
      advance(st);
      return {SBind{pat, parse_expr(st)}};
    }
    before.restore(st);
  }

  SurfaceExpr e = parse_expr(st);
  if (is_sym(peek(st), "<-")) {
    advance(st);
    SurfaceExpr rhs = parse_expr(st);
    report(st, "E0020", "expected_pattern_before_backarrow", e->span);
    return {SBind{mk_pat(PWild{}, e->span), rhs}};
  }
  if (auto block = indexed_assignment(e)) return {SExpr{*block}};
  return {SExpr{e}};
}

bool is_stmt_start(const Token& tok) {
  if (is_atom_start(tok) || is_sym(tok, "\\")) return true;
  for (const char* kw : {"handle", "while", "once", "case", "for", "let", "try", "if", "do"})
    if (is_kw(tok, kw)) return true;
  return false;
}

SurfaceExpr parse_one_stmt(ParserState& st) {
  Span start = peek(st).span;
  std::vector<SurfaceStmt> ss = parse_stmt(st, false);
  return block_expr(std::move(ss), span_to_code(st, start));
}

std::vector<SurfaceStmt> group_defs(std::vector<SurfaceStmt> stmts) {
  std::vector<SurfaceStmt> out;
  for (auto& s : stmts) {
    if (auto* defs = std::get_if<SDefs>(&s); defs && !out.empty())
      if (auto* last = std::get_if<SDefs>(&out.back())) {
        last->decls.insert(last->decls.end(), defs->decls.begin(), defs->decls.end());
        continue;
      }
    out.push_back(std::move(s));
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Blocks

SurfaceExpr parse_offside_block(ParserState& st) {
  const Nesting_guard nesting_guard(st);
  // Spec sections written at the start of a block belong to nobody in particular.
  for (;;) {
    int q = st.pos;
    skip_newlines(st);
    if (!is_spec_section_kw(peek(st))) {
      st.pos = q;
      break;
    }
    Span word = peek(st).span;
    SpecSectionNode section = parse_spec_section(st);
    st.specs = st.specs.push(Surface::SpecSectionItem{spec_owner(st, "", word, SpecOwnerKind::Other), section});
  }

  skip_newlines(st);
  const Token& first = peek(st);
  int c = col_of(first);
  Restore<int> stmt_col(st.stmt_col, c);
  return with_block_col(st, c, [&] {
    const Splice_list<Diagnostic> block_diags = st.diags;
    std::vector<SurfaceStmt> stmts;
    std::optional<std::pair<size_t, Span>> let_report;  // (statement index, span)

    // A line deeper than the block was first tried as a declaration; such lines nest, so
    // their statement reading goes through the table too.
    auto read = [&](bool deeper) {
      Splice_list<Diagnostic> before = st.diags;
      std::vector<SurfaceStmt> ss = deeper ? parse_stmt_shared(st, true) : parse_stmt(st, true);
      if (const Diagnostic* d = newest_since(st, before); d && d->key == "let_without_in")
        let_report = {stmts.size(), d->primary.span};
      if (ss.size() == 1 && std::holds_alternative<SDefs>(ss[0]) && is_kw(peek(st), "in")) {
        report(st, "E0020", "in_without_let", peek(st).span);
        advance(st);
        const Token& next = peek(st);
        if (!is_eof(next) && !is_newline(next) && !is_delim(next, ";") && !is_delim(next, "}")) {
          std::vector<SurfaceStmt> more = parse_stmt(st, true);
          for (auto& s : more) ss.push_back(std::move(s));
        }
      }
      for (auto& s : ss) stmts.push_back(std::move(s));
    };

    read(false);
    bool misaligned = false;
    for (;;) {
      int q = st.pos;
      skip_newlines(st);
      const Token& t = peek(st);
      // A record pattern or literal at the block's column starts a statement too (a pattern
      // binding, or an expression); it cannot continue the statement before it.
      const bool record_line = col_of(t) == c && is_delim(t, "{") && is_ident(peek_at(st, st.pos + 1)) &&
                               (is_op(peek_at(st, st.pos + 2), "=") || is_delim(peek_at(st, st.pos + 2), ",") ||
                                is_delim(peek_at(st, st.pos + 2), "}"));
      if (!is_stmt_start(t) && !record_line) {
        st.pos = q;
        break;
      }
      if (col_of(t) == c) {
        misaligned = false;
      } else if (col_of(t) > c && opens_line(st) && !reads_as_declaration(st)) {
        // Only a line can be misaligned: a token left on the line of the statement before
        // ends the block, and its caller deals with it.
        if (!misaligned) {
          misaligned = true;
          refuse_misaligned_decl(st, peek(st));
        }
      } else {
        st.pos = q;
        break;
      }
      int p = st.pos;
      read(col_of(t) > c);
      if (st.pos == p) {
        st.pos = q;
        break;
      }
    }

    if (!stmts.empty()) {
      if (const auto* defs = std::get_if<SDefs>(&stmts.back())) {
        // Only a report of this block's own `let` or `in` stands in for this one.
        const Diagnostic* newest = newest_since(st, block_diags);
        if (!newest || (newest->key != "let_without_in" && newest->key != "in_without_let")) {
          Span at = defs->decls.empty() ? first.span : defs->decls.back()->span;
          push_diag(st, note_if_at_eof(st, Diagnostic::make("E0020", "block_ends_with_definition",
                                                            Severity::Error, at, {})));
        }
      }
      size_t n = stmts.size();
      if (n >= 2 && std::holds_alternative<SExpr>(stmts[n - 1]) && std::holds_alternative<SDefs>(stmts[n - 2]) &&
          let_report && let_report->first == n - 2)
        redire_let_before_expr(st, let_report->second);
    }
    return block_expr(group_defs(std::move(stmts)), span_to_code(st, first.span));
  });
}

SurfaceExpr parse_rhs(ParserState& st, int col) {
  bool same_line = !is_newline(peek(st));
  std::optional<Token> prev;
  if (const Token* p = prev_token(st)) prev = *p;
  const Token* prevp = prev ? &*prev : nullptr;
  skip_newlines(st);

  if (at_construct_gap(st)) {
    const Token& u = first_code_past_fence(st);
    bool at_margin = is_kw(u, "case") || is_kw(u, "let") || is_kw(u, "if") || is_int_lit(u) || is_string_lit(u) ||
                     std::holds_alternative<TokenKind::Float>(u.kind.v);
    Span sp = report_incomplete(st, at_margin ? "body_at_column_zero" : "missing_body", prevp, {});
    return recovery_placeholder(sp);
  }
  if (is_kw(peek(st), "do")) {
    advance(st);
    skip_newlines(st);
    if (at_construct_gap(st)) return recovery_placeholder(report_incomplete(st, "missing_body", prevp, {}));
    return tag_do(st, parse_offside_block(st));
  }
  if (same_line) {
    Restore<int> stmt_col(st.stmt_col, col);
    return parse_expr(st);
  }
  return parse_offside_block(st);
}

SurfaceExpr tag_do(ParserState& st, SurfaceExpr e) {
  if (!st.options.idris_do)
    if (const auto* b = std::get_if<EBlock>(&e->desc)) return mk_expr(EDo{b->stmts}, e->span);
  return e;
}

SurfaceExpr parse_do_block(ParserState& st) {
  advance(st);
  skip_newlines(st);
  return tag_do(st, parse_offside_block(st));
}

SurfaceExpr parse_inline_stmts(ParserState& st) {
  const Nesting_guard nesting_guard(st);
  Span start = peek(st).span;
  // Each statement is read as a trial and then for real, and such lists nest (a handler
  // clause in a clause body): both readings go through the table.
  auto read_one = [&] {
    bool defs = reads_as_local_definition(st) && speculate(st, [&](const Splice_list<Diagnostic>&) {
                  parse_stmt_shared(st, true);
                  return semi_follows(st);
                });
    return parse_stmt_shared(st, defs);
  };
  std::vector<SurfaceStmt> stmts = read_one();
  while (semi_follows(st)) {
    const Token& semi = peek(st);
    advance(st);
    const Token& next = peek(st);
    if (is_newline(next) || is_eof(next)) {
      // `printLine "one";`: the habit of languages that end statements with `;`, where
      // here the line's end already ends the statement.
      push_diag(st, note_if_at_eof(st, Diagnostic::make("E0020", "semicolon_ends_line", Severity::Error, semi.span, {})));
      break;
    }
    for (auto& s : read_one()) stmts.push_back(std::move(s));
  }
  return block_expr(group_defs(std::move(stmts)), span_to_code(st, start));
}

SurfaceExpr parse_clause_body(ParserState& st) {
  std::optional<Token> prev;
  if (const Token* p = prev_token(st)) prev = *p;
  if (!is_newline(peek(st))) return parse_inline_stmts(st);
  int q = st.pos;
  skip_newlines(st);
  if (is_stmt_start(peek(st)) && col_of(peek(st)) > st.stmt_col) return parse_offside_block(st);
  st.pos = q;
  return recovery_placeholder(report_incomplete(st, "missing_body", prev ? &*prev : nullptr, {}));
}

SurfaceExpr attach_where(ParserState& st, SurfaceExpr e) {
  int q = st.pos;
  skip_newlines(st);
  if (!is_kw(peek(st), "where")) {
    st.pos = q;
    return e;
  }
  std::vector<SurfaceDecl> decls = parse_where_body(st);
  Span span = span_to_code(st, e->span);
  return mk_expr(EWhere{e, std::move(decls)}, span);
}

// ---------------------------------------------------------------------------------------
// Constructs reserved to the full profile: reported whatever the profile; the consumers of
// the parse decide whether these three keys stand.

void push_imperative_warn(ParserState& st, const Span& span, std::string_view construct) {
  report_warning(st, "W0003", "imperative_full_only", span, {{"construct", std::string(construct)}});
}

void push_opaque_full_only(ParserState& st, const Span& span) { report(st, "E0031", "opaque_full_only", span); }

void push_foreign_full_only(ParserState& st, const Span& span) { report(st, "E0031", "foreign_full_only", span); }

}  // namespace zorv::Parser
