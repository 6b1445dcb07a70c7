// Comprehensions as >>=/pure/empty chains, and the shared bind builder.
#include "desugar/monadic.h"

#include "desugar/desugar_depth.h"
#include "desugar/handler_clause_map.h"
#include "desugar/node_prefetch.h"
#include "desugar/program_parts.h"
#include "desugar/same_nodes.h"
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

using Same_nodes::same;

// The structural rewrite: every sub-expression, in source order. A node none of whose parts
// changed is given back as it is.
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
              Node_prefetch::node(a.arg);
              SurfaceExpr fn = expr(a.fn);
              SurfaceExpr arg = expr(a.arg);
              if (same(fn, a.fn) && same(arg, a.arg)) return e;
              return at(EApp{fn, arg});
            },
            [&](const ELambda& l) {
              SurfaceExpr body = expr(l.body);
              if (same(body, l.body)) return e;
              return at(ELambda{l.binder, l.annot, body});
            },
            [&](const ELet& l) {
              SurfaceExpr bound = expr(l.bound);
              SurfaceExpr body = expr(l.body);
              if (same(bound, l.bound) && same(body, l.body)) return e;
              return at(ELet{l.binder, l.annot, bound, body});
            },
            [&](const EOpChain& c) {
              std::vector<ChainItem> items;
              items.reserve(c.items.size());
              bool unchanged = true;
              for (const ChainItem& item : c.items) {
                if (const auto* operand = std::get_if<COperand>(&item)) {
                  items.push_back(COperand{expr(operand->expr)});
                  unchanged = unchanged && same(std::get<COperand>(items.back()).expr, operand->expr);
                } else {
                  items.push_back(item);
                }
              }
              if (unchanged) return e;
              return at(EOpChain{std::move(items)});
            },
            [&](const EParen& p) {
              SurfaceExpr inner = expr(p.inner);
              return same(inner, p.inner) ? e : at(EParen{inner});
            },
            [&](const ENeg& n) {
              SurfaceExpr operand = expr(n.operand);
              return same(operand, n.operand) ? e : at(ENeg{operand});
            },
            [&](const ECase& c) {
              SurfaceExpr scrutinee = expr(c.scrutinee);
              std::vector<Branch> branches;
              branches.reserve(c.branches.size());
              for (const Branch& b : c.branches) branches.push_back(Branch{b.pat, expr(b.body)});
              if (same(scrutinee, c.scrutinee) && same(branches, c.branches)) return e;
              return at(ECase{scrutinee, std::move(branches), c.origin});
            },
            [&](const EAnnot& a) {
              SurfaceExpr inner = expr(a.expr);
              return same(inner, a.expr) ? e : at(EAnnot{inner, a.ty});
            },
            [&](const EKeyword& k) {
              std::vector<SurfaceExpr> args = each(k.args);
              return same(args, k.args) ? e : at(EKeyword{k.keyword, std::move(args)});
            },
            [&](const ETuple& t) {
              std::vector<SurfaceExpr> elems = each(t.elems);
              return same(elems, t.elems) ? e : at(ETuple{std::move(elems)});
            },
            [&](const ESection& s) {
              SurfaceExpr operand = expr(s.operand);
              return same(operand, s.operand) ? e : at(ESection{s.side, s.op, operand});
            },
            [&](const EEqualsOp& q) {
              std::optional<SurfaceExpr> left, right;
              if (q.eq.left) left = expr(*q.eq.left);
              if (q.eq.right) right = expr(*q.eq.right);
              if (same(left, q.eq.left) && same(right, q.eq.right)) return e;
              return at(EEqualsOp{EqualsOp{q.eq.eq_span, left, right}});
            },
            [&](const EList& l) {
              std::vector<SurfaceExpr> elems = each(l.elems);
              return same(elems, l.elems) ? e : at(EList{std::move(elems)});
            },
            [&](const ERange& r) {
              if (!mark) return expr(Range_guard::call(span, r.range));
              Range range = map_range([&](const SurfaceExpr& x) { return expr(x); }, r.range);
              if (same(range.from, r.range.from) && same(range.then_, r.range.then_) &&
                  (!range.upto || same(range.upto->first, r.range.upto->first)))
                return e;
              return at(ERange{std::move(range)});
            },
            [&](const EMarked& m) {
              SurfaceExpr inner = expr(m.expr);
              return same(inner, m.expr) ? e : at(EMarked{m.mark, inner});
            },
            [&](const EHole&) { return e; },
            [&](const EGuarded& g) {
              std::vector<Guard> guards;
              guards.reserve(g.guards.size());
              for (const auto& [cond, body] : g.guards) {
                Node_prefetch::node(body);
                SurfaceExpr c = expr(cond);
                SurfaceExpr b = expr(body);
                guards.emplace_back(c, b);
              }
              if (same(guards, g.guards)) return e;
              return at(EGuarded{std::move(guards), g.fall});
            },
            [&](const EForeign&) { return e; },
            [&](const ERecord& r) {
              auto fs = fields(r.fields);
              return same(fs, r.fields) ? e : at(ERecord{std::move(fs)});
            },
            [&](const ERecordUpdate& u) {
              SurfaceExpr target = expr(u.target);
              auto fs = fields(u.fields);
              if (same(target, u.target) && same(fs, u.fields)) return e;
              return at(ERecordUpdate{target, std::move(fs)});
            },
            [&](const EBlock& b) {
              std::vector<SurfaceStmt> ss = stmts(b.stmts);
              return same(ss, b.stmts) ? e : at(EBlock{std::move(ss)});
            },
            [&](const EDo& d) {
              std::vector<SurfaceStmt> ss = stmts(d.stmts);
              return same(ss, d.stmts) ? e : at(EDo{std::move(ss)});
            },
            [&](const EComprehension& c) { return comprehension(span, stmts(c.stmts), mark); },
            [&](const EWhere& w) {
              SurfaceExpr body = expr(w.body);
              std::vector<SurfaceDecl> ds = decls(w.decls);
              if (same(body, w.body) && same(ds, w.decls)) return e;
              return at(EWhere{body, std::move(ds)});
            },
            [&](const EHandle& h) {
              SurfaceExpr body = expr(h.body);
              std::vector<SurfaceHandlerClause> clauses;
              clauses.reserve(h.clauses.size());
              for (const SurfaceHandlerClause& c : h.clauses)
                clauses.push_back(Desugar_clauses::map_clause_body(c, [&](const SurfaceExpr& b) { return expr(b); }));
              if (same(body, h.body) && same(clauses, h.clauses)) return e;
              return at(EHandle{body, std::move(clauses)});
            },
            [&](const EWhile& w) {
              SurfaceExpr cond = expr(w.cond);
              SurfaceExpr body = expr(w.body);
              if (same(cond, w.cond) && same(body, w.body)) return e;
              return at(EWhile{cond, body});
            },
            [&](const EFor& f) {
              SurfaceExpr collection = expr(f.collection);
              SurfaceExpr body = expr(f.body);
              if (same(collection, f.collection) && same(body, f.body)) return e;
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
                          [&](const DEquation& q) {
                            Node_prefetch::node(q.body);
                            SurfaceExpr body = expr(q.body);
                            return Same_nodes::same(body, q.body) ? d : at(DEquation{q.name, q.params, body});
                          },
                          [&](const DVariant& x) { return same(x); },
                          [&](const DData& x) { return same(x); },
                          [&](const DDerive& x) { return same(x); },
                          [&](const DFixity& x) { return same(x); },
                          [&](const DRecord& x) { return same(x); },
                          [&](const DTypeAlias& x) { return same(x); },
                          [&](const DNotation& n) {
                            SurfaceExpr rhs = expr(n.decl.rhs);
                            return Same_nodes::same(rhs, n.decl.rhs) ? d : at(DNotation{NotationDecl{n.decl.pieces, rhs}});
                          },
                          [&](const DAssocType& x) { return same(x); },
                          [&](const DAssocEffect& x) { return same(x); },
                          [&](const DInterface& i) {
                            std::vector<SurfaceDecl> body = decls(i.decl.body);
                            if (Same_nodes::same(body, i.decl.body)) return d;
                            InterfaceDecl copy = i.decl;
                            copy.body = std::move(body);
                            return at(DInterface{std::move(copy)});
                          },
                          [&](const DEffect& x) { return same(x); },
                          [&](const DImpl& i) {
                            std::vector<SurfaceDecl> body = decls(i.decl.body);
                            if (Same_nodes::same(body, i.decl.body)) return d;
                            ImplDecl copy = i.decl;
                            copy.body = std::move(body);
                            return at(DImpl{std::move(copy)});
                          },
                          [&](const DModule& x) { return same(x); },
                          [&](const DNamespace& x) { return same(x); },
                          [&](const DImport& x) { return same(x); },
                          [&](const DPub& p) {
                            SurfaceDecl inner = decl(p.inner);
                            return Same_nodes::same(inner, p.inner) ? d : at(DPub{inner});
                          },
                          [&](const DOnce& o) {
                            SurfaceDecl inner = decl(o.inner);
                            return Same_nodes::same(inner, o.inner) ? d : at(DOnce{inner});
                          },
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
  SurfaceProgram out = Program_parts::all_but_decls(program);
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
