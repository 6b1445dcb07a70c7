// Comprehensions as >>=/pure/empty chains, and the shared bind builder.
#include "desugar/monadic.h"

#include "desugar/desugar_depth.h"
#include "desugar/handler_clause_map.h"
#include "support/failure.h"
#include "surface/range_guard.h"

namespace zorv::Monadic {

using namespace Surface;

namespace {

SurfaceExpr known_at(Known_names k, const Span& of) {
  const Span at = Span::fabricated_at(of);
  return mk_expr(EKnown{k}, at);
}

SurfaceExpr marked(bool mark, Notation_mark kind, const SurfaceExpr& e) {
  if (!mark) return e;
  return mk_expr(EMarked{NotationMark{kind}, e}, e->span);
}

// The qualifiers from `i` on, around the head, built from the innermost out, so that the
// innermost pieces (pure first) take the earlier fabrication numbers.
struct Comprehension_builder {
  bool mark;
  const Span& span;
  const std::vector<SurfaceStmt>& quals;  // the head is quals.back()
  const SurfaceExpr& head;

  SurfaceExpr build(size_t i) const {
    Desugar_depth::check(span);
    if (i + 1 == quals.size()) {
      SurfaceExpr pure = known_at(Known_names::pure, span);
      return mk_expr(EApp{pure, marked(mark, Notation_mark::comprehension_head, head)}, span);
    }
    return std::visit(
        overloaded{
            [&](const SDefs& d) -> SurfaceExpr {
              if (d.decls.empty()) return build(i + 1);
              SurfaceExpr rest = build(i + 1);
              return let_expr(d.decls.front()->span, d.decls, rest);
            },
            [&](const SBind& b) -> SurfaceExpr { return generator(b, i); },
            [&](const SExpr& g) -> SurfaceExpr {
              SurfaceExpr cond = marked(mark, Notation_mark::guard, g.expr);
              SurfaceExpr then_ = build(i + 1);
              SurfaceExpr else_ = known_at(Known_names::empty, g.expr->span);
              return mk_expr(EKeyword{"if", {cond, then_, else_}}, span);
            },
            [&](const SVar&) -> SurfaceExpr { throw not_a_qualifier(); },
            [&](const SAssign&) -> SurfaceExpr { throw not_a_qualifier(); },
        },
        quals[i]);
  }

  SurfaceExpr generator(const SBind& b, size_t i) const {
    const SurfacePattern& p = b.pat;
    SurfacePattern bare = ungroup_pat(p);
    SurfaceExpr lambda;
    if (const auto* v = std::get_if<PVar>(&bare->desc)) {
      SurfaceExpr body = build(i + 1);
      lambda = mk_expr(ELambda{LocatedName{v->name, p->span, v->origin}, std::nullopt, body}, p->span);
    } else {
      SurfaceExpr matched = build(i + 1);
      SurfaceExpr otherwise = known_at(Known_names::empty, p->span);
      std::vector<Branch> branches{Branch{p, matched}, Branch{mk_pat(PWild{}, Span::none), otherwise}};
      SurfaceExpr scrutinee = mk_expr(EVar{"$cq"}, p->span);
      SurfaceExpr test = mk_expr(ECase{scrutinee, std::move(branches), Case_origin::Kind::Fabricated}, span);
      lambda = mk_expr(ELambda{ln_fab(Binder_origin{Binder_origin::Kind::Fabricated}, "$cq"), std::nullopt, test},
                       p->span);
    }
    return Monadic::bind(Notation_mark::generator, span, b.expr, lambda, mark);
  }

  static InternalError not_a_qualifier() {
    return InternalError("Monadic.comprehension : `var`/`:=` ne sont pas des qualificatifs");
  }
};

// The structural rewrite: every sub-expression, in source order.
struct Rewriter {
  bool mark;

  SurfaceExpr expr(const SurfaceExpr& e) const {
    Desugar_depth::check(e->span);
    const Span& span = e->span;
    auto at = [&](ExprDesc d) { return mk_expr(std::move(d), span); };
    return std::visit(
        overloaded{
            [&](const ELit&) { return e; },
            [&](const EVar&) { return e; },
            [&](const EKnown&) { return e; },
            [&](const ECon&) { return e; },
            [&](const EQualVar&) { return e; },
            [&](const EApp& a) {
              SurfaceExpr fn = expr(a.fn);
              SurfaceExpr arg = expr(a.arg);
              return at(EApp{fn, arg});
            },
            [&](const ELambda& l) { return at(ELambda{l.binder, l.annot, expr(l.body)}); },
            [&](const ELet& l) {
              SurfaceExpr bound = expr(l.bound);
              SurfaceExpr body = expr(l.body);
              return at(ELet{l.binder, l.annot, bound, body});
            },
            [&](const EOpChain& c) {
              std::vector<ChainItem> items;
              items.reserve(c.items.size());
              for (const ChainItem& item : c.items) {
                if (const auto* operand = std::get_if<COperand>(&item))
                  items.push_back(COperand{expr(operand->expr)});
                else
                  items.push_back(item);
              }
              return at(EOpChain{std::move(items)});
            },
            [&](const EParen& p) { return at(EParen{expr(p.inner)}); },
            [&](const ENeg& n) { return at(ENeg{expr(n.operand)}); },
            [&](const ECase& c) {
              SurfaceExpr scrutinee = expr(c.scrutinee);
              std::vector<Branch> branches;
              branches.reserve(c.branches.size());
              for (const Branch& b : c.branches) branches.push_back(Branch{b.pat, expr(b.body)});
              return at(ECase{scrutinee, std::move(branches), c.origin});
            },
            [&](const EAnnot& a) { return at(EAnnot{expr(a.expr), a.ty}); },
            [&](const EKeyword& k) { return at(EKeyword{k.keyword, each(k.args)}); },
            [&](const ETuple& t) { return at(ETuple{each(t.elems)}); },
            [&](const ESection& s) { return at(ESection{s.side, s.op, expr(s.operand)}); },
            [&](const EEqualsOp& q) {
              std::optional<SurfaceExpr> left, right;
              if (q.eq.left) left = expr(*q.eq.left);
              if (q.eq.right) right = expr(*q.eq.right);
              return at(EEqualsOp{EqualsOp{q.eq.eq_span, left, right}});
            },
            [&](const EList& l) { return at(EList{each(l.elems)}); },
            [&](const ERange& r) {
              if (!mark) return expr(Range_guard::call(span, r.range));
              return at(ERange{map_range([&](const SurfaceExpr& x) { return expr(x); }, r.range)});
            },
            [&](const EMarked& m) { return at(EMarked{m.mark, expr(m.expr)}); },
            [&](const EHole&) { return e; },
            [&](const EGuarded& g) {
              std::vector<Guard> guards;
              guards.reserve(g.guards.size());
              for (const auto& [cond, body] : g.guards) {
                SurfaceExpr c = expr(cond);
                SurfaceExpr b = expr(body);
                guards.emplace_back(c, b);
              }
              return at(EGuarded{std::move(guards), g.fall});
            },
            [&](const EForeign&) { return e; },
            [&](const ERecord& r) { return at(ERecord{fields(r.fields)}); },
            [&](const ERecordUpdate& u) {
              SurfaceExpr target = expr(u.target);
              return at(ERecordUpdate{target, fields(u.fields)});
            },
            [&](const EBlock& b) { return at(EBlock{stmts(b.stmts)}); },
            [&](const EDo& d) { return at(EDo{stmts(d.stmts)}); },
            [&](const EComprehension& c) { return comprehension(span, stmts(c.stmts), mark); },
            [&](const EWhere& w) {
              SurfaceExpr body = expr(w.body);
              return at(EWhere{body, decls(w.decls)});
            },
            [&](const EHandle& h) {
              SurfaceExpr body = expr(h.body);
              std::vector<SurfaceHandlerClause> clauses;
              clauses.reserve(h.clauses.size());
              for (const SurfaceHandlerClause& c : h.clauses)
                clauses.push_back(Desugar_clauses::map_clause_body(c, [&](const SurfaceExpr& b) { return expr(b); }));
              return at(EHandle{body, std::move(clauses)});
            },
            [&](const EWhile& w) {
              SurfaceExpr cond = expr(w.cond);
              SurfaceExpr body = expr(w.body);
              return at(EWhile{cond, body});
            },
            [&](const EFor& f) {
              SurfaceExpr collection = expr(f.collection);
              SurfaceExpr body = expr(f.body);
              return at(EFor{f.var, collection, body});
            },
        },
        e->desc);
  }

  std::vector<SurfaceExpr> each(const std::vector<SurfaceExpr>& es) const {
    std::vector<SurfaceExpr> out;
    out.reserve(es.size());
    for (const SurfaceExpr& e : es) out.push_back(expr(e));
    return out;
  }

  std::vector<std::pair<std::string, SurfaceExpr>> fields(
      const std::vector<std::pair<std::string, SurfaceExpr>>& fs) const {
    std::vector<std::pair<std::string, SurfaceExpr>> out;
    out.reserve(fs.size());
    for (const auto& [name, value] : fs) out.emplace_back(name, expr(value));
    return out;
  }

  std::vector<SurfaceStmt> stmts(const std::vector<SurfaceStmt>& ss) const {
    std::vector<SurfaceStmt> out;
    out.reserve(ss.size());
    for (const SurfaceStmt& s : ss)
      out.push_back(std::visit(overloaded{
                                   [&](const SDefs& d) { return SurfaceStmt(SDefs{decls(d.decls)}); },
                                   [&](const SBind& b) { return SurfaceStmt(SBind{b.pat, expr(b.expr)}); },
                                   [&](const SExpr& x) { return SurfaceStmt(SExpr{expr(x.expr)}); },
                                   [&](const SVar& v) { return SurfaceStmt(SVar{v.var, expr(v.init)}); },
                                   [&](const SAssign& a) { return SurfaceStmt(SAssign{a.var, expr(a.value)}); },
                               },
                               s));
    return out;
  }

  SurfaceDecl decl(const SurfaceDecl& d) const {
    Desugar_depth::check(d->span);
    const Span& span = d->span;
    auto at = [&](DeclDesc desc) { return mk_decl(std::move(desc), span); };
    auto same = [&](const auto&) { return d; };
    return std::visit(overloaded{
                          [&](const DSig& x) { return same(x); },
                          [&](const DEquation& q) { return at(DEquation{q.name, q.params, expr(q.body)}); },
                          [&](const DVariant& x) { return same(x); },
                          [&](const DData& x) { return same(x); },
                          [&](const DDerive& x) { return same(x); },
                          [&](const DFixity& x) { return same(x); },
                          [&](const DRecord& x) { return same(x); },
                          [&](const DTypeAlias& x) { return same(x); },
                          [&](const DNotation& n) {
                            return at(DNotation{NotationDecl{n.decl.pieces, expr(n.decl.rhs)}});
                          },
                          [&](const DAssocType& x) { return same(x); },
                          [&](const DAssocEffect& x) { return same(x); },
                          [&](const DInterface& i) {
                            InterfaceDecl copy = i.decl;
                            copy.body = decls(i.decl.body);
                            return at(DInterface{std::move(copy)});
                          },
                          [&](const DEffect& x) { return same(x); },
                          [&](const DImpl& i) {
                            ImplDecl copy = i.decl;
                            copy.body = decls(i.decl.body);
                            return at(DImpl{std::move(copy)});
                          },
                          [&](const DModule& x) { return same(x); },
                          [&](const DNamespace& x) { return same(x); },
                          [&](const DImport& x) { return same(x); },
                          [&](const DPub& p) { return at(DPub{decl(p.inner)}); },
                          [&](const DOnce& o) { return at(DOnce{decl(o.inner)}); },
                          [&](const DExport& x) { return same(x); },
                      },
                      d->desc);
  }

  std::vector<SurfaceDecl> decls(const std::vector<SurfaceDecl>& ds) const {
    std::vector<SurfaceDecl> out;
    out.reserve(ds.size());
    for (const SurfaceDecl& d : ds) out.push_back(decl(d));
    return out;
  }
};

}  // namespace

SurfaceProgram desugar_program(const SurfaceProgram& program) {
  const Rewriter r{true};
  SurfaceProgram out = program;
  out.decls = r.decls(program.decls);
  out.entry = r.expr(program.entry);
  return out;
}

std::vector<SurfaceDecl> desugar_decls(const std::vector<SurfaceDecl>& decls, bool mark) {
  return Rewriter{mark}.decls(decls);
}

SurfaceExpr desugar_expr(const SurfaceExpr& e, bool mark) { return Rewriter{mark}.expr(e); }

SurfaceExpr bind(Notation_mark kind, const Span& span, const SurfaceExpr& m, const SurfaceExpr& k, bool mark) {
  SurfaceExpr op = known_at(Known_names::op_bind, m->span);
  SurfaceExpr partial = mk_expr(EApp{op, marked(mark, kind, m)}, span);
  return mk_expr(EApp{partial, k}, span);
}

SurfaceExpr comprehension(const Span& span, const std::vector<SurfaceStmt>& stmts, bool mark) {
  if (stmts.empty() || !std::holds_alternative<SExpr>(stmts.back()))
    throw InternalError("Monadic.comprehension : la tête (un SExpr) vient en dernier");
  const Comprehension_builder b{mark, span, stmts, std::get<SExpr>(stmts.back()).expr};
  SurfaceExpr result = b.build(0);
  bool has_bind = false;
  for (size_t i = 0; i + 1 < stmts.size(); ++i) has_bind = has_bind || std::holds_alternative<SBind>(stmts[i]);
  if (mark && !has_bind) return mk_expr(EMarked{std::nullopt, result}, span);
  return result;
}

}  // namespace zorv::Monadic
