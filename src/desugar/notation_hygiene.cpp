// Notation hygiene: what each free name of a notation body designates is fixed where the
// notation is declared, so that a definition at a use site cannot capture it.
#include <algorithm>

#include "desugar/desugar_depth.h"
#include "desugar/notation_expand.h"
#include "support/failure.h"
#include "surface/surface_children.h"

namespace zorv::Notation {

using namespace Surface;

namespace {

// A linear search on exact text. It only tests membership, so duplicates in a bound list do not
// matter, and neither does the order in which names were added.
bool has(const std::vector<std::string>& names, const std::string& n) {
  return std::find(names.begin(), names.end(), n) != names.end();
}

// Walks an expression while carrying the list of names bound around the current node. For a lambda
// binding x whose body uses x and f, x is found in the list and kept, while f goes to designate.
// The mapper holds designate by reference, so the function must outlive the walk.
struct Free_var_mapper {
  const Designate& designate;

  // The cases that bind names, and the free names themselves; every other node is rebuilt
  // from its children, seen with the same names bound.
  SurfaceExpr expr(const std::vector<std::string>& bound, const SurfaceExpr& e) const {
    // Runs at each expression node before any recursion, so a very deep body ends in Too_deep
    // instead of exhausting the stack.
    Desugar_depth::check(e->span);
    const Span& span = e->span;
    auto at = [&](ExprDesc d) { return mk_expr(std::move(d), span); };
    // Works on a copy: the names added for one subtree are not seen by its siblings.
    auto with = [&](std::vector<std::string> more) {
      std::vector<std::string> b = bound;
      b.insert(b.end(), more.begin(), more.end());
      return b;
    };
    if (const auto* v = std::get_if<EVar>(&e->desc)) {
      // The bound test comes before designate, which is therefore never asked about a local name
      // or a notation parameter. A variable that stays as it is gives back the same node.
      if (has(bound, v->name)) return e;
      std::optional<ExprDesc> k = designate(v->name);
      return k ? at(std::move(*k)) : e;
    }
    if (const auto* l = std::get_if<ELambda>(&e->desc))
      return at(ELambda{l->binder, l->annot, expr(with({l->binder.text}), l->body)});
    if (const auto* l = std::get_if<ELet>(&e->desc)) {
      // A let is treated as recursive: its name is in scope in the bound value as well as in the
      // body, so a use of it in its own definition is not taken for a free name.
      const auto inner = with({l->binder.text});
      SurfaceExpr bound_value = expr(inner, l->bound);
      SurfaceExpr body = expr(inner, l->body);
      return at(ELet{l->binder, l->annot, bound_value, body});
    }
    if (const auto* c = std::get_if<ECase>(&e->desc)) {
      // The scrutinee stands outside the branches, so it is walked without their pattern
      // variables.
      SurfaceExpr scrutinee = expr(bound, c->scrutinee);
      std::vector<Branch> branches;
      // Each branch starts again from the outer list, so the variables of one pattern stay unknown
      // to the next branch.
      for (const Branch& b : c->branches) branches.push_back(Branch{b.pat, expr(bound_pat_vars(b.pat, bound), b.body)});
      return at(ECase{scrutinee, std::move(branches), c->origin});
    }
    if (const auto* b = std::get_if<EBlock>(&e->desc)) return at(EBlock{stmts(bound, b->stmts)});
    if (const auto* d = std::get_if<EDo>(&e->desc)) return at(EDo{stmts(bound, d->stmts)});
    if (const auto* c = std::get_if<EComprehension>(&e->desc)) return at(EComprehension{stmts(bound, c->stmts)});
    if (const auto* w = std::get_if<EWhere>(&e->desc)) {
      std::vector<std::string> inner = bound;
      // Must run before the body is walked: the call adds the group's names to inner, and the body
      // needs them in scope.
      std::vector<SurfaceDecl> decls = where_group(inner, w->decls);
      return at(EWhere{expr(inner, w->body), std::move(decls)});
    }
    if (const auto* h = std::get_if<EHandle>(&e->desc)) {
      SurfaceExpr body = expr(bound, h->body);
      std::vector<SurfaceHandlerClause> clauses;
      for (const SurfaceHandlerClause& c : h->clauses)
        clauses.push_back(std::visit(overloaded{
                                         [&](const HOp& op) { return SurfaceHandlerClause(op_clause(bound, op)); },
                                         [&](const HReturn& r) {
                                           return SurfaceHandlerClause(
                                               HReturn{r.pat, expr(bound_pat_vars(r.pat, bound), r.body)});
                                         },
                                     },
                                     c));
      return at(EHandle{body, std::move(clauses)});
    }
    // Patterns and types hold no expression, and declarations are met only through the
    // cases above.
    return map_children(e, overloaded{
                               [&](const SurfaceExpr& x) { return expr(bound, x); },
                               [](const auto& other) { return other; },
                           });
  }

  // The head of an operation clause is a plain string, not an expression, so it is looked up here
  // by hand under the same rule as a variable: a bound name is kept, a free one goes to designate.
  HOp op_clause(const std::vector<std::string>& bound, const HOp& op) const {
    std::string head = op.op;
    if (!has(bound, head)) {
      if (std::optional<ExprDesc> k = designate(head)) {
        const auto* v = std::get_if<EVar>(&*k);
        // Only a name can be stored back as a clause head, so any other kind, EKnown included,
        // raises InternalError. No answer from designate leaves the head unchanged.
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
    // Names are gathered in a first pass, so that an equation may refer to one declared after it.
    // A function written as several equations pushes its name several times, without effect.
    for (const SurfaceDecl& d : decls)
      if (const auto* q = std::get_if<DEquation>(&d->desc)) bound.push_back(q->name.text);
    std::vector<SurfaceDecl> out;
    for (const SurfaceDecl& d : decls) {
      const auto* q = std::get_if<DEquation>(&d->desc);
      // A local declaration that is not an equation is passed on unwalked, in its original
      // position.
      if (!q) {
        out.push_back(d);
        continue;
      }
      // Parameters go into a copy made for this equation, while bound, shared with the caller,
      // receives only the equation names.
      std::vector<std::string> inner = bound;
      for (const SurfacePattern& p : q->params) inner = bound_pat_vars(p, std::move(inner));
      out.push_back(mk_decl(DEquation{q->name, q->params, expr(inner, q->body)}, d->span));
    }
    return out;
  }

  // Scope grows from one statement to the next: a name bound by a statement is seen by those after
  // it, and disappears at the end of the list because bound is a local copy.
  std::vector<SurfaceStmt> stmts(const std::vector<std::string>& outer, const std::vector<SurfaceStmt>& ss) const {
    std::vector<std::string> bound = outer;
    std::vector<SurfaceStmt> out;
    for (const SurfaceStmt& s : ss) {
      out.push_back(std::visit(overloaded{
                                   [&](const SDefs& d) { return SurfaceStmt(SDefs{where_group(bound, d.decls)}); },
                                   [&](const SBind& b) {
                                     // The expression is walked before the pattern's names are
                                     // added, so in a bind of x to f x, the x on the right is
                                     // still the outer one.
                                     SurfaceExpr x = expr(bound, b.expr);
                                     bound = bound_pat_vars(b.pat, std::move(bound));
                                     return SurfaceStmt(SBind{b.pat, x});
                                   },
                                   [&](const SExpr& x) { return SurfaceStmt(SExpr{expr(bound, x.expr)}); },
                                   [&](const SVar& v) {
                                     // As for a bind, the initial value is walked before the
                                     // variable comes into scope.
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

// Adds the variables of p to names and gives back the longer list. With names holding a, an
// as-pattern p around the variable x gives a, p, x. Duplicates are kept.
std::vector<std::string> bound_pat_vars(const SurfacePattern& p, std::vector<std::string> names) {
  if (const auto* v = std::get_if<PVar>(&p->desc)) {
    names.push_back(v->name);
  } else if (const auto* a = std::get_if<PAs>(&p->desc)) {
    names.push_back(a->name);
    names = bound_pat_vars(a->inner, std::move(names));
  } else if (!std::holds_alternative<PRecord>(p->desc)) {  // records are gone by the time notations are
    each_child(p, overloaded{
                      [&](const SurfacePattern& c) { names = bound_pat_vars(c, std::move(names)); },
                      [](const auto&) {},
                  });
  }
  return names;
}

SurfaceExpr map_free_vars(const Designate& designate, const std::vector<std::string>& bound, const SurfaceExpr& e) {
  return Free_var_mapper{designate}.expr(bound, e);
}

// The slot names start out as bound, so the parameters survive for later substitution and only the
// other names of the right-hand side are designated. The pieces themselves are unchanged.
NotationDecl hygienic(const Designate& designate, const NotationDecl& decl) {
  std::vector<std::string> params;
  for (const NotationPiece& p : decl.pieces)
    if (const auto* s = std::get_if<NSlot>(&p)) params.push_back(s->name);
  return NotationDecl{decl.pieces, map_free_vars(designate, params, decl.rhs)};
}

// Constructors are collected from the whole list before any notation is treated, so a notation may
// use one whose data declaration comes later. The result keeps the length and order of decls.
std::vector<SurfaceDecl> prelude_hygiene(const std::vector<SurfaceDecl>& decls) {
  std::vector<std::string> constructors;
  for (const SurfaceDecl& d : decls)
    if (const auto* data = std::get_if<DData>(&d->desc))
      for (const ConDef& c : data->cons) constructors.push_back(c.name.text);
  const Designate designate = [&](const std::string& name) -> std::optional<ExprDesc> {
    // Tested before the known names: a constructor declared in this list stays an ordinary
    // variable node, even if Known_names also has an entry for it.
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
    // Other declarations are passed on as the same node; only notations are rebuilt, at their own
    // span.
    if (const auto* n = std::get_if<DNotation>(&d->desc))
      out.push_back(mk_decl(DNotation{hygienic(designate, n->decl)}, d->span));
    else
      out.push_back(d);
  }
  return out;
}

}  // namespace zorv::Notation
