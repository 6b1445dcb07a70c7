// Clause groups of multi-equation functions, from the surface tree.
#include "pipeline/clause_sites.h"

#include "surface/surface_children.h"
#include "surface/walk_depth.h"

#include "desugar/clause_groups.h"

namespace zorv::Clause_sites {

using namespace Surface;

namespace {

struct Clause_sites_state {
  std::vector<ClauseGroup> last;
};
// One instance serves the whole process, built on first use; record, forget and of_last all work
// on it.
Clause_sites_state& clause_sites_state() {
  static Clause_sites_state s;
  return s;
}

// Calls on_expr on each sub-expression of e and on_decls on each declaration list it holds
// (a where's, after its body; a definition statement's), in source order: the lists are seen
// whole, for the clause groups they hold.
template <typename On_expr, typename On_decls>
void each_part(const SurfaceExpr& e, On_expr&& on_expr, On_decls&& on_decls) {
  // Children of other kinds that each_child hands over are ignored.
  auto exprs = overloaded{
      [&](const SurfaceExpr& x) { on_expr(x); },
      [](const auto&) {},
  };
  // Definition statements are taken out before each_child sees them, so that their declarations
  // arrive as one list and not piecemeal.
  auto stmts = [&](const std::vector<SurfaceStmt>& ss) {
    for (const SurfaceStmt& s : ss) {
      if (const auto* d = std::get_if<SDefs>(&s)) on_decls(d->decls);
      else each_child(s, exprs);
    }
  };
  if (const auto* w = std::get_if<EWhere>(&e->desc)) {
    on_expr(w->body);
    on_decls(w->decls);
  } else if (const auto* b = std::get_if<EBlock>(&e->desc)) {
    stmts(b->stmts);
  } else if (const auto* d = std::get_if<EDo>(&e->desc)) {
    stmts(d->stmts);
  } else if (const auto* c = std::get_if<EComprehension>(&e->desc)) {
    stmts(c->stmts);
  } else {
    each_child(e, exprs);
  }
}

// Declared ahead because expressions hold declaration lists whose equations hold expressions
// again.
void clause_walk_expr(const SurfaceExpr& e, std::vector<ClauseGroup>& out);

// Adds the groups of this list first, then those nested in its equations' bodies, since
// groups_of_decls does not descend by itself.
void clause_walk_decls(const std::vector<SurfaceDecl>& ds, std::vector<ClauseGroup>& out) {
  for (auto& g : groups_of_decls(ds)) out.push_back(std::move(g));
  for (const auto& d : ds)
    if (auto eq = Clause_groups::equation_of(d)) clause_walk_expr(eq->body, out);
}

void clause_walk_expr(const SurfaceExpr& e, std::vector<ClauseGroup>& out) {
  check_walk_depth(e->span);
  each_part(
      e, [&](const SurfaceExpr& x) { clause_walk_expr(x, out); },
      [&](const std::vector<SurfaceDecl>& ds) { clause_walk_decls(ds, out); });
}

// Looks at the node's own guards only; contains_fall does the search below it.
bool clause_guards_fall(const SurfaceExpr& e) {
  if (auto* g = std::get_if<EGuarded>(&e->desc)) return guards_fall(g->guards);
  return false;
}

}  // namespace

bool contains_fall(const SurfaceExpr& e) {
  check_walk_depth(e->span);
  if (clause_guards_fall(e)) return true;
  bool found = false;
  // Once `found` is set, the remaining siblings are still visited but no longer searched.
  each_part(
      e, [&](const SurfaceExpr& x) { found = found || contains_fall(x); },
      [&](const std::vector<SurfaceDecl>& ds) {
        for (const auto& d : ds)
          if (auto eq = Clause_groups::equation_of(d); !found && eq && contains_fall(eq->body)) found = true;
      });
  return found;
}

// Lists pairs of condition span and result span, in the order tried. An `if c then x else y` with
// a falling guard somewhere inside gives (c, x), then (none, y) if y is no further choice; without
// one it stays whole, as a single pair with no condition.
std::vector<std::pair<std::optional<Span>, Span>> alts_of_body(const SurfaceExpr& body) {
  std::vector<std::pair<std::optional<Span>, Span>> out;
  SurfaceExpr e = body;
  for (;;) {
    if (auto* g = std::get_if<EGuarded>(&e->desc)) {
      // An empty guard list adds nothing, not even the closing pair without a condition.
      if (g->guards.empty()) return out;
      // The guards are rewritten as a chain and the loop examines that in their place.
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
    // Pointers into the current item, which lives as long as the loop over the split; they must
    // not be kept beyond this iteration.
    std::vector<const Clause_groups::ClauseEquation*> kept;
    for (const auto& eq : g->group.equations)
      if (!eq.params.empty()) kept.push_back(&eq);
    // Equations without parameters were left out, so a name needs two with parameters to form a
    // group.
    if (kept.size() < 2) continue;
    const size_t arity = kept[0]->params.size();
    bool same = true;
    // One differing count drops the whole group: equations with 1, 1 and 2 parameters yield
    // nothing.
    for (const auto* eq : kept) same = same && eq->params.size() == arity;
    if (!same) continue;
    ClauseGroup group{g->group.name, kept[0]->decl->span.file.str(), static_cast<int>(arity), {}};
    // Numbers the kept equations from 1; those left out take no number.
    int index = 1;
    for (const auto* eq : kept) {
      ClauseSite site;
      site.index = index++;
      site.span = eq->decl->span;
      for (const auto& p : eq->params) site.pattern_spans.push_back(p->span);
      site.alternatives = alts_of_body(eq->body);
      // Covers the whole body, local definitions included, so it can be true even when no listed
      // alternative falls at its top level.
      site.falls = contains_fall(eq->body);
      group.clauses.push_back(std::move(site));
    }
    out.push_back(std::move(group));
  }
  return out;
}

// Order of the result: top-level groups, then those nested in each equation's body, then those
// inside the entry expression, if there is one.
std::vector<ClauseGroup> groups_of_program(const SurfaceProgram& program) {
  std::vector<ClauseGroup> out = groups_of_decls(program.decls);
  for (const auto& d : program.decls)
    if (auto eq = Clause_groups::equation_of(d)) clause_walk_expr(eq->body, out);
  if (program.entry) clause_walk_expr(program.entry, out);
  return out;
}

void record(const SurfaceProgram& program) { clause_sites_state().last = groups_of_program(program); }
void forget() { clause_sites_state().last.clear(); }
// Hands out the stored list itself, so the next record or forget changes what a holder of this
// reference sees.
const std::vector<ClauseGroup>& of_last() { return clause_sites_state().last; }

}  // namespace zorv::Clause_sites
