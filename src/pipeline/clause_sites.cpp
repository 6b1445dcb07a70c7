// Clause groups of multi-equation functions, from the surface tree.
#include "pipeline/clause_sites.h"

#include "surface/walk_depth.h"

#include "desugar/clause_groups.h"

namespace zorv::Clause_sites {

using namespace Surface;

namespace {

struct Clause_sites_state {
  std::vector<ClauseGroup> last;
};
Clause_sites_state& clause_sites_state() {
  static Clause_sites_state s;
  return s;
}

// The immediate sub-expressions of an expression, in source order, and the nested
// declaration lists met on the way (where forms after their body, definition statements).
struct Clause_children {
  std::vector<SurfaceExpr> exprs;
  std::vector<const std::vector<SurfaceDecl>*> decl_lists;  // in order, interleaved by `order`
  std::vector<std::pair<bool, size_t>> order;                // (is decl list, index)
  void expr(const SurfaceExpr& e) {
    order.emplace_back(false, exprs.size());
    exprs.push_back(e);
  }
  void decls(const std::vector<SurfaceDecl>& ds) {
    order.emplace_back(true, decl_lists.size());
    decl_lists.push_back(&ds);
  }
  void stmts(const std::vector<SurfaceStmt>& ss) {
    for (const auto& s : ss)
      std::visit(overloaded{
                     [&](const SDefs& d) { decls(d.decls); },
                     [&](const SBind& b) { expr(b.expr); },
                     [&](const SExpr& x) { expr(x.expr); },
                     [&](const SVar& v) { expr(v.init); },
                     [&](const SAssign& a) { expr(a.value); },
                 },
                 s);
  }
};

Clause_children clause_children(const SurfaceExpr& e) {
  Clause_children c;
  std::visit(overloaded{
                 [&](const ELit&) {},
                 [&](const EVar&) {},
                 [&](const EKnown&) {},
                 [&](const ECon&) {},
                 [&](const EQualVar&) {},
                 [&](const EApp& x) { c.expr(x.fn), c.expr(x.arg); },
                 [&](const ELambda& x) { c.expr(x.body); },
                 [&](const ELet& x) { c.expr(x.bound), c.expr(x.body); },
                 [&](const EOpChain& x) {
                   for (const auto& it : x.items)
                     if (auto* o = std::get_if<COperand>(&it)) c.expr(o->expr);
                 },
                 [&](const EParen& x) { c.expr(x.inner); },
                 [&](const ENeg& x) { c.expr(x.operand); },
                 [&](const ECase& x) {
                   c.expr(x.scrutinee);
                   for (const auto& b : x.branches) c.expr(b.body);
                 },
                 [&](const EAnnot& x) { c.expr(x.expr); },
                 [&](const EKeyword& x) {
                   for (const auto& a : x.args) c.expr(a);
                 },
                 [&](const ETuple& x) {
                   for (const auto& a : x.elems) c.expr(a);
                 },
                 [&](const ESection& x) { c.expr(x.operand); },
                 [&](const EEqualsOp& x) {
                   if (x.eq.left) c.expr(*x.eq.left);
                   if (x.eq.right) c.expr(*x.eq.right);
                 },
                 [&](const EList& x) {
                   for (const auto& a : x.elems) c.expr(a);
                 },
                 [&](const ERange& x) {
                   for (const auto& t : range_terms(x.range)) c.expr(t);
                 },
                 [&](const EMarked& x) { c.expr(x.expr); },
                 [&](const EHole&) {},
                 [&](const EGuarded& x) {
                   for (const auto& [g, b] : x.guards) c.expr(g), c.expr(b);
                 },
                 [&](const EForeign&) {},
                 [&](const ERecord& x) {
                   for (const auto& f : x.fields) c.expr(f.second);
                 },
                 [&](const ERecordUpdate& x) {
                   c.expr(x.target);
                   for (const auto& f : x.fields) c.expr(f.second);
                 },
                 [&](const EBlock& x) { c.stmts(x.stmts); },
                 [&](const EDo& x) { c.stmts(x.stmts); },
                 [&](const EComprehension& x) { c.stmts(x.stmts); },
                 [&](const EWhere& x) {
                   c.expr(x.body);
                   c.decls(x.decls);
                 },
                 [&](const EHandle& x) {
                   c.expr(x.body);
                   for (const auto& cl : x.clauses)
                     std::visit([&](const auto& h) { c.expr(h.body); }, cl);
                 },
                 [&](const EWhile& x) { c.expr(x.cond), c.expr(x.body); },
                 [&](const EFor& x) { c.expr(x.collection), c.expr(x.body); },
             },
             static_cast<const Surface::ExprDesc::Base&>(e->desc));
  return c;
}

void clause_walk_expr(const SurfaceExpr& e, std::vector<ClauseGroup>& out);

void clause_walk_decls(const std::vector<SurfaceDecl>& ds, std::vector<ClauseGroup>& out) {
  for (auto& g : groups_of_decls(ds)) out.push_back(std::move(g));
  for (const auto& d : ds)
    if (auto eq = Clause_groups::equation_of(d)) clause_walk_expr(eq->body, out);
}

void clause_walk_expr(const SurfaceExpr& e, std::vector<ClauseGroup>& out) {
  check_walk_depth(e->span);
  const Clause_children c = clause_children(e);
  for (const auto& [is_decls, i] : c.order) {
    if (is_decls) clause_walk_decls(*c.decl_lists[i], out);
    else clause_walk_expr(c.exprs[i], out);
  }
}

bool clause_guards_fall(const SurfaceExpr& e) {
  if (auto* g = std::get_if<EGuarded>(&e->desc)) return guards_fall(g->guards);
  return false;
}

}  // namespace

bool contains_fall(const SurfaceExpr& e) {
  check_walk_depth(e->span);
  if (clause_guards_fall(e)) return true;
  const Clause_children c = clause_children(e);
  for (const auto& [is_decls, i] : c.order) {
    if (is_decls) {
      for (const auto& d : *c.decl_lists[i])
        if (auto eq = Clause_groups::equation_of(d); eq && contains_fall(eq->body)) return true;
    } else if (contains_fall(c.exprs[i])) {
      return true;
    }
  }
  return false;
}

std::vector<std::pair<std::optional<Span>, Span>> alts_of_body(const SurfaceExpr& body) {
  std::vector<std::pair<std::optional<Span>, Span>> out;
  SurfaceExpr e = body;
  for (;;) {
    if (auto* g = std::get_if<EGuarded>(&e->desc)) {
      if (g->guards.empty()) return out;
      e = guard_chain(g->guards, g->fall);
      continue;
    }
    if (auto* k = std::get_if<EKeyword>(&e->desc); k && k->keyword == "if" && k->args.size() == 3 && contains_fall(e)) {
      out.emplace_back(k->args[0]->span, k->args[1]->span);
      e = k->args[2];
      continue;
    }
    out.emplace_back(std::nullopt, e->span);
    return out;
  }
}

std::vector<ClauseGroup> groups_of_decls(const std::vector<SurfaceDecl>& decls) {
  std::vector<ClauseGroup> out;
  for (const auto& item : Clause_groups::split(decls)) {
    auto* g = std::get_if<Clause_groups::Group>(&item);
    if (!g) continue;
    std::vector<const Clause_groups::ClauseEquation*> kept;
    for (const auto& eq : g->group.equations)
      if (!eq.params.empty()) kept.push_back(&eq);
    if (kept.size() < 2) continue;
    const size_t arity = kept[0]->params.size();
    bool same = true;
    for (const auto* eq : kept) same = same && eq->params.size() == arity;
    if (!same) continue;
    ClauseGroup group{g->group.name, kept[0]->decl->span.file.str(), static_cast<int>(arity), {}};
    int index = 1;
    for (const auto* eq : kept) {
      ClauseSite site;
      site.index = index++;
      site.span = eq->decl->span;
      for (const auto& p : eq->params) site.pattern_spans.push_back(p->span);
      site.alternatives = alts_of_body(eq->body);
      site.falls = contains_fall(eq->body);
      group.clauses.push_back(std::move(site));
    }
    out.push_back(std::move(group));
  }
  return out;
}

std::vector<ClauseGroup> groups_of_program(const SurfaceProgram& program) {
  std::vector<ClauseGroup> out = groups_of_decls(program.decls);
  for (const auto& d : program.decls)
    if (auto eq = Clause_groups::equation_of(d)) clause_walk_expr(eq->body, out);
  if (program.entry) clause_walk_expr(program.entry, out);
  return out;
}

void record(const SurfaceProgram& program) { clause_sites_state().last = groups_of_program(program); }
const std::vector<ClauseGroup>& of_last() { return clause_sites_state().last; }

}  // namespace zorv::Clause_sites
