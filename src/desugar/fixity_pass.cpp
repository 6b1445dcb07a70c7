// The fixity pass: every operator chain and section of a program or a declaration list
// resolved, operands first and from left to right in source order, so that the first error
// met is the first one written and the records come out newest first.
#include "desugar/desugar_depth.h"
#include "desugar/fixity.h"
#include "desugar/node_prefetch.h"
#include "desugar/program_parts.h"
#include "desugar/same_nodes.h"

namespace zorv::Fixity {

using namespace Surface;

namespace {

using Expr_result = Result<SurfaceExpr, Diagnostic>;

using Same_nodes::same;

Result<std::vector<SurfaceExpr>, Diagnostic> resolve_each(const FixityEnv& env,
                                                          const std::vector<SurfaceExpr>& es) {
  std::vector<SurfaceExpr> out;
  out.reserve(es.size());
  for (size_t i = 0; i < es.size(); ++i) {
    if (i + 1 < es.size()) Node_prefetch::node(es[i + 1]);
    ZORV_TRY(r, resolve(env, es[i]));
    out.push_back(std::move(r));
  }
  return out;
}

Result<std::optional<SurfaceExpr>, Diagnostic> resolve_opt(const FixityEnv& env,
                                                           const std::optional<SurfaceExpr>& e) {
  if (!e) return std::optional<SurfaceExpr>();
  ZORV_TRY(r, resolve(env, *e));
  return std::optional<SurfaceExpr>(std::move(r));
}

Result<std::vector<SurfaceDecl>, Diagnostic> resolve_each_decl(const FixityEnv& env,
                                                               const std::vector<SurfaceDecl>& ds) {
  std::vector<SurfaceDecl> out;
  out.reserve(ds.size());
  for (const SurfaceDecl& d : ds) {
    ZORV_TRY(r, resolve_decl(env, d));
    out.push_back(std::move(r));
  }
  return out;
}

Result<SurfaceStmt, Diagnostic> resolve_stmt(const FixityEnv& env, const SurfaceStmt& s) {
  return std::visit(
      overloaded{
          [&](const SDefs& d) -> Result<SurfaceStmt, Diagnostic> {
            ZORV_TRY(decls, resolve_each_decl(env, d.decls));
            return SurfaceStmt(SDefs{std::move(decls)});
          },
          [&](const SBind& b) -> Result<SurfaceStmt, Diagnostic> {
            ZORV_TRY(e, resolve(env, b.expr));
            return SurfaceStmt(SBind{b.pat, std::move(e)});
          },
          [&](const SExpr& x) -> Result<SurfaceStmt, Diagnostic> {
            ZORV_TRY(e, resolve(env, x.expr));
            return SurfaceStmt(SExpr{std::move(e)});
          },
          [&](const SVar& v) -> Result<SurfaceStmt, Diagnostic> {
            ZORV_TRY(e, resolve(env, v.init));
            return SurfaceStmt(SVar{v.var, std::move(e)});
          },
          [&](const SAssign& a) -> Result<SurfaceStmt, Diagnostic> {
            ZORV_TRY(e, resolve(env, a.value));
            return SurfaceStmt(SAssign{a.var, std::move(e)});
          },
      },
      s);
}

Result<std::vector<SurfaceStmt>, Diagnostic> resolve_stmts(const FixityEnv& env,
                                                           const std::vector<SurfaceStmt>& ss) {
  std::vector<SurfaceStmt> out;
  out.reserve(ss.size());
  for (const SurfaceStmt& s : ss) {
    ZORV_TRY(r, resolve_stmt(env, s));
    out.push_back(std::move(r));
  }
  return out;
}

Result<std::vector<std::pair<std::string, SurfaceExpr>>, Diagnostic> resolve_fields(
    const FixityEnv& env, const std::vector<std::pair<std::string, SurfaceExpr>>& fields) {
  std::vector<std::pair<std::string, SurfaceExpr>> out;
  out.reserve(fields.size());
  for (const auto& [name, value] : fields) {
    ZORV_TRY(v, resolve(env, value));
    out.emplace_back(name, std::move(v));
  }
  return out;
}

Result<std::vector<Guard>, Diagnostic> resolve_guards(const FixityEnv& env, const std::vector<Guard>& gs) {
  std::vector<Guard> out;
  out.reserve(gs.size());
  for (const auto& [cond, body] : gs) {
    Node_prefetch::node(body);
    ZORV_TRY(c, resolve(env, cond));
    ZORV_TRY(b, resolve(env, body));
    out.emplace_back(std::move(c), std::move(b));
  }
  return out;
}

Result<SurfaceHandlerClause, Diagnostic> resolve_clause(const FixityEnv& env, const SurfaceHandlerClause& c) {
  return std::visit(overloaded{
                        [&](const HOp& op) -> Result<SurfaceHandlerClause, Diagnostic> {
                          ZORV_TRY(body, resolve(env, op.body));
                          return SurfaceHandlerClause(HOp{op.op, op.args, op.resume, std::move(body)});
                        },
                        [&](const HReturn& r) -> Result<SurfaceHandlerClause, Diagnostic> {
                          ZORV_TRY(body, resolve(env, r.body));
                          return SurfaceHandlerClause(HReturn{r.pat, std::move(body)});
                        },
                    },
                    c);
}

// A comprehension is written head first: [h | q1, q2] resolves h, then q1, then q2.
Result<std::vector<SurfaceStmt>, Diagnostic> resolve_comprehension(const FixityEnv& env,
                                                                   const std::vector<SurfaceStmt>& ss) {
  if (ss.empty()) return ss;
  ZORV_TRY(head, resolve_stmt(env, ss.back()));
  std::vector<SurfaceStmt> out;
  out.reserve(ss.size());
  for (size_t i = 0; i + 1 < ss.size(); ++i) {
    ZORV_TRY(q, resolve_stmt(env, ss[i]));
    out.push_back(std::move(q));
  }
  out.push_back(std::move(head));
  return out;
}

// Every operand of a chain resolved, in order, operators kept: the chain's own items when
// no operand changed (operands are mostly names, literals and applications), so that
// nothing is copied; otherwise `changed`, filled from the first operand that changed.
Result<const std::vector<ChainItem>*, Diagnostic> resolve_operands(const FixityEnv& env,
                                                                  const std::vector<ChainItem>& items,
                                                                  std::vector<ChainItem>& changed) {
  for (const ChainItem& item : items)
    if (const auto* operand = std::get_if<COperand>(&item)) Node_prefetch::node(operand->expr);
  bool copied = false;
  for (size_t i = 0; i < items.size(); ++i) {
    const auto* operand = std::get_if<COperand>(&items[i]);
    if (!operand) {
      if (copied) changed.push_back(items[i]);
      continue;
    }
    ZORV_TRY(r, resolve(env, operand->expr));
    if (!copied && !same(r, operand->expr)) {
      changed.reserve(items.size());
      changed.assign(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(i));
      copied = true;
    }
    if (copied) changed.push_back(COperand{std::move(r)});
  }
  return copied ? &changed : &items;
}

// Both kept out of `resolve`, whose frame every level of a deep tree keeps on the stack.
[[gnu::cold, gnu::noinline]] Expr_result too_deep_at(const Span& span) { return Err(Desugar_depth::too_deep(span)); }

[[gnu::noinline]] Expr_result resolve_desc(const FixityEnv& env, const SurfaceExpr& e) {
  const Span& span = e->span;
  auto at = [&](ExprDesc d) -> Expr_result { return mk_expr(std::move(d), span); };
  return std::visit(
      overloaded{
          [&](const ELit&) -> Expr_result { return e; },
          [&](const EVar&) -> Expr_result { return e; },
          [&](const EKnown&) -> Expr_result { return e; },
          [&](const ECon&) -> Expr_result { return e; },
          [&](const EQualVar&) -> Expr_result { return e; },
          [&](const EApp& a) -> Expr_result {
            Node_prefetch::node(a.arg);
            ZORV_TRY(fn, resolve(env, a.fn));
            ZORV_TRY(arg, resolve(env, a.arg));
            if (same(fn, a.fn) && same(arg, a.arg)) return e;
            return at(EApp{std::move(fn), std::move(arg)});
          },
          [&](const ELambda& l) -> Expr_result {
            ZORV_TRY(body, resolve(env, l.body));
            if (same(body, l.body)) return e;
            return at(ELambda{l.binder, l.annot, std::move(body)});
          },
          [&](const ELet& l) -> Expr_result {
            Node_prefetch::node(l.body);
            ZORV_TRY(bound, resolve(env, l.bound));
            ZORV_TRY(body, resolve(env, l.body));
            if (same(bound, l.bound) && same(body, l.body)) return e;
            return at(ELet{l.binder, l.annot, std::move(bound), std::move(body)});
          },
          [&](const EOpChain& c) -> Expr_result {
            std::vector<ChainItem> changed;
            ZORV_TRY(items, resolve_operands(env, c.items, changed));
            return resolve_chain(nullptr, env, *items);
          },
          [&](const EParen& p) -> Expr_result {
            ZORV_TRY(inner, resolve(env, p.inner));
            if (same(inner, p.inner)) return e;
            return at(EParen{std::move(inner)});
          },
          [&](const ENeg& n) -> Expr_result {
            ZORV_TRY(operand, resolve(env, n.operand));
            if (same(operand, n.operand)) return e;
            return at(ENeg{std::move(operand)});
          },
          [&](const ECase& c) -> Expr_result {
            ZORV_TRY(scrutinee, resolve(env, c.scrutinee));
            std::vector<Branch> branches;
            branches.reserve(c.branches.size());
            for (const Branch& b : c.branches) Node_prefetch::node(b.body);
            for (const Branch& b : c.branches) {
              ZORV_TRY(body, resolve(env, b.body));
              branches.push_back(Branch{b.pat, std::move(body)});
            }
            if (same(scrutinee, c.scrutinee) && same(branches, c.branches)) return e;
            return at(ECase{std::move(scrutinee), std::move(branches), c.origin});
          },
          [&](const EAnnot& a) -> Expr_result {
            ZORV_TRY(inner, resolve(env, a.expr));
            if (same(inner, a.expr)) return e;
            return at(EAnnot{std::move(inner), a.ty});
          },
          [&](const EKeyword& k) -> Expr_result {
            ZORV_TRY(args, resolve_each(env, k.args));
            if (same(args, k.args)) return e;
            return at(EKeyword{k.keyword, std::move(args)});
          },
          [&](const ETuple& t) -> Expr_result {
            ZORV_TRY(elems, resolve_each(env, t.elems));
            if (same(elems, t.elems)) return e;
            return at(ETuple{std::move(elems)});
          },
          [&](const ESection& s) -> Expr_result { return expand_section(env, span, s); },
          [&](const EEqualsOp& q) -> Expr_result {
            ZORV_TRY(left, resolve_opt(env, q.eq.left));
            ZORV_TRY(right, resolve_opt(env, q.eq.right));
            if (same(left, q.eq.left) && same(right, q.eq.right)) return e;
            return at(EEqualsOp{EqualsOp{q.eq.eq_span, std::move(left), std::move(right)}});
          },
          [&](const EList& l) -> Expr_result {
            ZORV_TRY(elems, resolve_each(env, l.elems));
            if (same(elems, l.elems)) return e;
            return at(EList{std::move(elems)});
          },
          [&](const ERange& r) -> Expr_result {
            ZORV_TRY(from, resolve(env, r.range.from));
            ZORV_TRY(then_, resolve_opt(env, r.range.then_));
            std::optional<std::pair<SurfaceExpr, bool>> upto;
            if (r.range.upto) {
              ZORV_TRY(bound, resolve(env, r.range.upto->first));
              upto.emplace(std::move(bound), r.range.upto->second);
            }
            if (same(from, r.range.from) && same(then_, r.range.then_) &&
                (!upto || same(upto->first, r.range.upto->first)))
              return e;
            return at(ERange{Range{std::move(from), std::move(then_), std::move(upto), r.range.open_span}});
          },
          [&](const EMarked& m) -> Expr_result {
            ZORV_TRY(inner, resolve(env, m.expr));
            if (same(inner, m.expr)) return e;
            return at(EMarked{m.mark, std::move(inner)});
          },
          [&](const EHole&) -> Expr_result { return e; },
          [&](const EGuarded& g) -> Expr_result {
            ZORV_TRY(guards, resolve_guards(env, g.guards));
            if (same(guards, g.guards)) return e;
            return at(EGuarded{std::move(guards), g.fall});
          },
          [&](const EForeign&) -> Expr_result { return e; },
          [&](const ERecord& r) -> Expr_result {
            ZORV_TRY(fields, resolve_fields(env, r.fields));
            if (same(fields, r.fields)) return e;
            return at(ERecord{std::move(fields)});
          },
          [&](const ERecordUpdate& u) -> Expr_result {
            ZORV_TRY(target, resolve(env, u.target));
            ZORV_TRY(fields, resolve_fields(env, u.fields));
            if (same(target, u.target) && same(fields, u.fields)) return e;
            return at(ERecordUpdate{std::move(target), std::move(fields)});
          },
          [&](const EBlock& b) -> Expr_result {
            ZORV_TRY(stmts, resolve_stmts(env, b.stmts));
            if (same(stmts, b.stmts)) return e;
            return at(EBlock{std::move(stmts)});
          },
          [&](const EDo& d) -> Expr_result {
            ZORV_TRY(stmts, resolve_stmts(env, d.stmts));
            if (same(stmts, d.stmts)) return e;
            return at(EDo{std::move(stmts)});
          },
          [&](const EComprehension& c) -> Expr_result {
            ZORV_TRY(stmts, resolve_comprehension(env, c.stmts));
            if (same(stmts, c.stmts)) return e;
            return at(EComprehension{std::move(stmts)});
          },
          [&](const EWhere& w) -> Expr_result {
            for (const SurfaceDecl& d : w.decls) Node_prefetch::node(d);
            ZORV_TRY(body, resolve(env, w.body));
            ZORV_TRY(decls, resolve_each_decl(env, w.decls));
            if (same(body, w.body) && same(decls, w.decls)) return e;
            return at(EWhere{std::move(body), std::move(decls)});
          },
          [&](const EHandle& h) -> Expr_result {
            ZORV_TRY(body, resolve(env, h.body));
            std::vector<SurfaceHandlerClause> clauses;
            clauses.reserve(h.clauses.size());
            for (const SurfaceHandlerClause& c : h.clauses) {
              ZORV_TRY(r, resolve_clause(env, c));
              clauses.push_back(std::move(r));
            }
            if (same(body, h.body) && same(clauses, h.clauses)) return e;
            return at(EHandle{std::move(body), std::move(clauses)});
          },
          [&](const EWhile& w) -> Expr_result {
            ZORV_TRY(cond, resolve(env, w.cond));
            ZORV_TRY(body, resolve(env, w.body));
            if (same(cond, w.cond) && same(body, w.body)) return e;
            return at(EWhile{std::move(cond), std::move(body)});
          },
          [&](const EFor& f) -> Expr_result {
            ZORV_TRY(collection, resolve(env, f.collection));
            ZORV_TRY(body, resolve(env, f.body));
            if (same(collection, f.collection) && same(body, f.body)) return e;
            return at(EFor{f.var, std::move(collection), std::move(body)});
          },
      },
      e->desc);
}

}  // namespace

Expr_result resolve(const FixityEnv& env, const SurfaceExpr& e) {
  // A subtree without an operator chain or a section (every leaf, most applications) comes
  // back as it is without a visit.
  if (!(e->work & Pass_work::fixity)) return e;
  if (!Desugar_depth::has_room()) return too_deep_at(e->span);
  return resolve_desc(env, e);
}

Result<std::vector<ChainItem>, Diagnostic> resolve_chain_elems(const FixityEnv& env,
                                                               const std::vector<ChainItem>& items) {
  std::vector<ChainItem> changed;
  ZORV_TRY(out, resolve_operands(env, items, changed));
  if (out == &items) return items;
  return changed;
}

Result<SurfaceDecl, Diagnostic> resolve_decl(const FixityEnv& env, const SurfaceDecl& d) {
  if (!Desugar_depth::has_room()) return Err(Desugar_depth::too_deep(d->span));
  using Decl_result = Result<SurfaceDecl, Diagnostic>;
  const Span& span = d->span;
  auto at = [&](DeclDesc desc) -> Decl_result { return mk_decl(std::move(desc), span); };
  auto unchanged = [&](const auto&) -> Decl_result { return d; };
  return std::visit(
      overloaded{
          [&](const DSig& s) { return unchanged(s); },
          [&](const DEquation& q) -> Decl_result {
            Node_prefetch::node(q.body);
            ZORV_TRY(body, resolve(env, q.body));
            if (same(body, q.body)) return d;
            return at(DEquation{q.name, q.params, std::move(body)});
          },
          [&](const DVariant& v) { return unchanged(v); },
          [&](const DData& x) { return unchanged(x); },
          [&](const DDerive& x) { return unchanged(x); },
          [&](const DFixity& x) { return unchanged(x); },
          [&](const DRecord& x) { return unchanged(x); },
          [&](const DTypeAlias& x) { return unchanged(x); },
          [&](const DNotation& n) -> Decl_result {
            ZORV_TRY(rhs, resolve(env, n.decl.rhs));
            if (same(rhs, n.decl.rhs)) return d;
            return at(DNotation{NotationDecl{n.decl.pieces, std::move(rhs)}});
          },
          [&](const DAssocType& x) { return unchanged(x); },
          [&](const DAssocEffect& x) { return unchanged(x); },
          [&](const DInterface& i) -> Decl_result {
            ZORV_TRY(body, resolve_decls(env, i.decl.body));
            InterfaceDecl decl = i.decl;
            decl.body = std::move(body);
            return at(DInterface{std::move(decl)});
          },
          [&](const DEffect& x) { return unchanged(x); },
          [&](const DImpl& i) -> Decl_result {
            ZORV_TRY(body, resolve_decls(env, i.decl.body));
            ImplDecl decl = i.decl;
            decl.body = std::move(body);
            return at(DImpl{std::move(decl)});
          },
          [&](const DModule& x) { return unchanged(x); },
          [&](const DNamespace& x) { return unchanged(x); },
          [&](const DImport& x) { return unchanged(x); },
          [&](const DPub& p) -> Decl_result {
            ZORV_TRY(inner, resolve_decl(env, p.inner));
            if (same(inner, p.inner)) return d;
            return at(DPub{std::move(inner)});
          },
          [&](const DOnce& o) -> Decl_result {
            ZORV_TRY(inner, resolve_decl(env, o.inner));
            if (same(inner, o.inner)) return d;
            return at(DOnce{std::move(inner)});
          },
          [&](const DExport& x) { return unchanged(x); },
      },
      d->desc);
}

Result<std::vector<SurfaceDecl>, Diagnostic> resolve_decls(const FixityEnv& env,
                                                           const std::vector<SurfaceDecl>& decls) {
  const FixityEnv inner = extend_with_fixity(env, decls);
  std::vector<SurfaceDecl> out;
  out.reserve(decls.size());
  for (const SurfaceDecl& d : decls) {
    if (is_fixity(d)) continue;
    ZORV_TRY(r, resolve_decl(inner, d));
    out.push_back(std::move(r));
  }
  return out;
}

Result<SurfaceProgram, std::vector<Diagnostic>> resolve_program(const Fixity_keep& keep, const FixityEnv& env,
                                                                const SurfaceProgram& program) {
  std::vector<Infix_notation> refused = infix_notations(program.decls);
  if (!refused.empty()) {
    std::vector<Diagnostic> diags;
    for (const Infix_notation& n : refused)
      diags.push_back(infix_notation_error("infix_notation_prelude_only", n.decl, n.op));
    return Err(std::move(diags));
  }
  const FixityEnv fresh{env.fixities, env.infix_notations, make_rc<Record_cell<InfixNotationUse>>(),
                        make_rc<Record_cell<SectionSite>>()};
  // One environment per file, made when the file is first met. Only looked up.
  std::unordered_map<Sym, FixityEnv> by_file;
  auto env_of = [&](Sym file) -> const FixityEnv& {
    auto it = by_file.find(file);
    if (it == by_file.end())
      it = by_file.emplace(file, extend_for_file(keep, fresh, program.decls, file)).first;
    return it->second;
  };
  auto one = [](Result<SurfaceDecl, Diagnostic> r) -> Result<SurfaceDecl, std::vector<Diagnostic>> {
    if (!r.ok()) return Err(std::vector<Diagnostic>{std::move(r).error()});
    return std::move(r).value();
  };

  SurfaceProgram out = Program_parts::all_but_decls(program);
  out.decls.reserve(program.decls.size());
  for (size_t i = 0; i < program.decls.size(); ++i) {
    const SurfaceDecl& d = program.decls[i];
    if (i + 1 < program.decls.size()) Node_prefetch::node(program.decls[i + 1]);
    if (is_fixity(d)) continue;
    ZORV_TRY(r, one(resolve_decl(env_of(d->span.file), d)));
    out.decls.push_back(std::move(r));
  }
  auto entry = resolve(env_of(program.entry->span.file), program.entry);
  if (!entry.ok()) return Err(std::vector<Diagnostic>{std::move(entry).error()});
  out.entry = std::move(entry).value();
  out.infix_uses = fresh.notation_uses->newest_first();
  out.sections = fresh.sections->newest_first();
  return out;
}

}  // namespace zorv::Fixity
