// Notation hygiene: what each free name of a notation body designates is fixed where the
// notation is declared, so that a definition at a use site cannot capture it.
#include <algorithm>

#include "desugar/desugar_depth.h"
#include "desugar/notation_expand.h"
#include "support/failure.h"

namespace zorv::Notation {

using namespace Surface;

namespace {

bool has(const std::vector<std::string>& names, const std::string& n) {
  return std::find(names.begin(), names.end(), n) != names.end();
}

struct Free_var_mapper {
  const Designate& designate;

  SurfaceExpr expr(const std::vector<std::string>& bound, const SurfaceExpr& e) const {
    Desugar_depth::check(e->span);
    const Span& span = e->span;
    auto at = [&](ExprDesc d) { return mk_expr(std::move(d), span); };
    auto go = [&](const SurfaceExpr& x) { return expr(bound, x); };
    auto each = [&](const std::vector<SurfaceExpr>& xs) {
      std::vector<SurfaceExpr> out;
      for (const SurfaceExpr& x : xs) out.push_back(go(x));
      return out;
    };
    auto fields = [&](const std::vector<std::pair<std::string, SurfaceExpr>>& fs) {
      std::vector<std::pair<std::string, SurfaceExpr>> out;
      for (const auto& [n, v] : fs) out.emplace_back(n, go(v));
      return out;
    };
    auto with = [&](std::vector<std::string> more) {
      std::vector<std::string> b = bound;
      b.insert(b.end(), more.begin(), more.end());
      return b;
    };
    return std::visit(
        overloaded{
            [&](const ELit&) { return e; },
            [&](const EVar& v) {
              if (has(bound, v.name)) return e;
              std::optional<ExprDesc> k = designate(v.name);
              return k ? at(std::move(*k)) : e;
            },
            [&](const EKnown&) { return e; },
            [&](const ECon&) { return e; },
            [&](const EQualVar&) { return e; },
            [&](const EApp& a) {
              SurfaceExpr fn = go(a.fn);
              SurfaceExpr arg = go(a.arg);
              return at(EApp{fn, arg});
            },
            [&](const ELambda& l) { return at(ELambda{l.binder, l.annot, expr(with({l.binder.text}), l.body)}); },
            [&](const ELet& l) {
              const auto inner = with({l.binder.text});
              SurfaceExpr bound_value = expr(inner, l.bound);
              SurfaceExpr body = expr(inner, l.body);
              return at(ELet{l.binder, l.annot, bound_value, body});
            },
            [&](const EOpChain& c) {
              std::vector<ChainItem> items;
              for (const ChainItem& item : c.items) {
                if (const auto* o = std::get_if<COperand>(&item))
                  items.emplace_back(COperand{go(o->expr)});
                else
                  items.push_back(item);
              }
              return at(EOpChain{std::move(items)});
            },
            [&](const EParen& p) { return at(EParen{go(p.inner)}); },
            [&](const ENeg& n) { return at(ENeg{go(n.operand)}); },
            [&](const ECase& c) {
              SurfaceExpr scrutinee = go(c.scrutinee);
              std::vector<Branch> branches;
              for (const Branch& b : c.branches) branches.push_back(Branch{b.pat, expr(bound_pat_vars(b.pat, bound), b.body)});
              return at(ECase{scrutinee, std::move(branches), c.origin});
            },
            [&](const EAnnot& a) { return at(EAnnot{go(a.expr), a.ty}); },
            [&](const EKeyword& k) { return at(EKeyword{k.keyword, each(k.args)}); },
            [&](const ETuple& t) { return at(ETuple{each(t.elems)}); },
            [&](const ESection& s) { return at(ESection{s.side, s.op, go(s.operand)}); },
            [&](const EEqualsOp& q) {
              std::optional<SurfaceExpr> left, right;
              if (q.eq.left) left = go(*q.eq.left);
              if (q.eq.right) right = go(*q.eq.right);
              return at(EEqualsOp{EqualsOp{q.eq.eq_span, left, right}});
            },
            [&](const EList& l) { return at(EList{each(l.elems)}); },
            [&](const ERange& r) { return at(ERange{map_range(go, r.range)}); },
            [&](const EMarked& m) { return at(EMarked{m.mark, go(m.expr)}); },
            [&](const EHole&) { return e; },
            [&](const EGuarded& g) {
              std::vector<Guard> guards;
              for (const auto& [c, b] : g.guards) {
                SurfaceExpr c2 = go(c);
                SurfaceExpr b2 = go(b);
                guards.emplace_back(c2, b2);
              }
              return at(EGuarded{std::move(guards), g.fall});
            },
            [&](const EForeign&) { return e; },
            [&](const ERecord& r) { return at(ERecord{fields(r.fields)}); },
            [&](const ERecordUpdate& u) {
              SurfaceExpr target = go(u.target);
              return at(ERecordUpdate{target, fields(u.fields)});
            },
            [&](const EBlock& b) { return at(EBlock{stmts(bound, b.stmts)}); },
            [&](const EDo& d) { return at(EDo{stmts(bound, d.stmts)}); },
            [&](const EComprehension& c) { return at(EComprehension{stmts(bound, c.stmts)}); },
            [&](const EWhere& w) {
              std::vector<std::string> inner = bound;
              std::vector<SurfaceDecl> decls = where_group(inner, w.decls);
              return at(EWhere{expr(inner, w.body), std::move(decls)});
            },
            [&](const EHandle& h) {
              SurfaceExpr body = go(h.body);
              std::vector<SurfaceHandlerClause> clauses;
              for (const SurfaceHandlerClause& c : h.clauses)
                clauses.push_back(std::visit(overloaded{
                                                 [&](const HOp& op) { return SurfaceHandlerClause(op_clause(bound, op)); },
                                                 [&](const HReturn& r) {
                                                   return SurfaceHandlerClause(
                                                       HReturn{r.pat, expr(bound_pat_vars(r.pat, bound), r.body)});
                                                 },
                                             },
                                             c));
              return at(EHandle{body, std::move(clauses)});
            },
            [&](const EWhile& w) {
              SurfaceExpr cond = go(w.cond);
              SurfaceExpr body = go(w.body);
              return at(EWhile{cond, body});
            },
            [&](const EFor& f) {
              SurfaceExpr collection = go(f.collection);
              SurfaceExpr body = go(f.body);
              return at(EFor{f.var, collection, body});
            },
        },
        e->desc);
  }

  HOp op_clause(const std::vector<std::string>& bound, const HOp& op) const {
    std::string head = op.op;
    if (!has(bound, head)) {
      if (std::optional<ExprDesc> k = designate(head)) {
        const auto* v = std::get_if<EVar>(&*k);
        if (!v)
          throw InternalError("Notation.hygienic : la tête de clause `" + head +
                              "` ne peut désigner qu'une opération nommée");
        head = v->name;
      }
    }
    std::vector<std::string> inner = bound;
    for (const SurfacePattern& p : op.args) inner = bound_pat_vars(p, std::move(inner));
    return HOp{head, op.args, op.resume, expr(inner, op.body)};
  }

  // The equations of a local group see each other's names; `bound` gains them.
  std::vector<SurfaceDecl> where_group(std::vector<std::string>& bound, const std::vector<SurfaceDecl>& decls) const {
    for (const SurfaceDecl& d : decls)
      if (const auto* q = std::get_if<DEquation>(&d->desc)) bound.push_back(q->name.text);
    std::vector<SurfaceDecl> out;
    for (const SurfaceDecl& d : decls) {
      const auto* q = std::get_if<DEquation>(&d->desc);
      if (!q) {
        out.push_back(d);
        continue;
      }
      std::vector<std::string> inner = bound;
      for (const SurfacePattern& p : q->params) inner = bound_pat_vars(p, std::move(inner));
      out.push_back(mk_decl(DEquation{q->name, q->params, expr(inner, q->body)}, d->span));
    }
    return out;
  }

  std::vector<SurfaceStmt> stmts(const std::vector<std::string>& outer, const std::vector<SurfaceStmt>& ss) const {
    std::vector<std::string> bound = outer;
    std::vector<SurfaceStmt> out;
    for (const SurfaceStmt& s : ss) {
      out.push_back(std::visit(overloaded{
                                   [&](const SDefs& d) { return SurfaceStmt(SDefs{where_group(bound, d.decls)}); },
                                   [&](const SBind& b) {
                                     SurfaceExpr x = expr(bound, b.expr);
                                     bound = bound_pat_vars(b.pat, std::move(bound));
                                     return SurfaceStmt(SBind{b.pat, x});
                                   },
                                   [&](const SExpr& x) { return SurfaceStmt(SExpr{expr(bound, x.expr)}); },
                                   [&](const SVar& v) {
                                     SurfaceExpr x = expr(bound, v.init);
                                     bound.push_back(v.var.text);
                                     return SurfaceStmt(SVar{v.var, x});
                                   },
                                   [&](const SAssign& a) { return SurfaceStmt(SAssign{a.var, expr(bound, a.value)}); },
                               },
                               s));
    }
    return out;
  }
};

}  // namespace

std::vector<std::string> bound_pat_vars(const SurfacePattern& p, std::vector<std::string> names) {
  std::visit(overloaded{
                 [](const PWild&) {},
                 [](const PInt&) {},
                 [](const PFloat&) {},
                 [&](const PVar& v) { names.push_back(v.name); },
                 [&](const PCon& c) {
                   for (const SurfacePattern& a : c.args) names = bound_pat_vars(a, std::move(names));
                 },
                 [&](const PTuple& t) {
                   for (const SurfacePattern& a : t.elems) names = bound_pat_vars(a, std::move(names));
                 },
                 [&](const Surface::PList& l) {
                   for (const SurfacePattern& a : l.elems) names = bound_pat_vars(a, std::move(names));
                 },
                 [&](const PParen& g) { names = bound_pat_vars(g.inner, std::move(names)); },
                 [](const PString&) {},
                 [](const PChar&) {},
                 [&](const PAs& a) {
                   names.push_back(a.name);
                   names = bound_pat_vars(a.inner, std::move(names));
                 },
                 [&](const PAnnot& a) { names = bound_pat_vars(a.pat, std::move(names)); },
                 [](const PRecord&) {},
             },
             p->desc);
  return names;
}

SurfaceExpr map_free_vars(const Designate& designate, const std::vector<std::string>& bound, const SurfaceExpr& e) {
  return Free_var_mapper{designate}.expr(bound, e);
}

NotationDecl hygienic(const Designate& designate, const NotationDecl& decl) {
  std::vector<std::string> params;
  for (const NotationPiece& p : decl.pieces)
    if (const auto* s = std::get_if<NSlot>(&p)) params.push_back(s->name);
  return NotationDecl{decl.pieces, map_free_vars(designate, params, decl.rhs)};
}

std::vector<SurfaceDecl> prelude_hygiene(const std::vector<SurfaceDecl>& decls) {
  std::vector<std::string> constructors;
  for (const SurfaceDecl& d : decls)
    if (const auto* data = std::get_if<DData>(&d->desc))
      for (const ConDef& c : data->cons) constructors.push_back(c.name.text);
  const Designate designate = [&](const std::string& name) -> std::optional<ExprDesc> {
    if (has(constructors, name)) return std::nullopt;
    std::optional<Known_names> k = Known_names::of_name("Prelude", name);
    if (!k)
      throw InternalError("bug du compilateur : une notation du Prélude nomme `" + name +
                          "`, que Known_names ne connaît pas");
    return ExprDesc(EKnown{*k});
  };
  std::vector<SurfaceDecl> out;
  out.reserve(decls.size());
  for (const SurfaceDecl& d : decls) {
    if (const auto* n = std::get_if<DNotation>(&d->desc))
      out.push_back(mk_decl(DNotation{hygienic(designate, n->decl)}, d->span));
    else
      out.push_back(d);
  }
  return out;
}

}  // namespace zorv::Notation
