// Declaration grouping: the signature and equations of every name of a declaration list,
// gathered into one DefinitionGroup per name in first-appearance order, and the small
// operations the definition elaborator uses on grouped equations.
// diag-keys: E0099 operator_reads_as_clause duplicate_type_sig.
#include <algorithm>
#include <deque>
#include <optional>
#include <unordered_map>

#include "common/qname.h"
#include "desugar/clause_groups.h"
#include "elaborator/elaborator.h"

namespace zorv::Elaborator {

using namespace Surface;

namespace {


// One name's signature, equations and first span. `listed` once the name has its place in
// the first-appearance order (a `once` marker alone does not give it one).
struct Group_entry {
  Surface::Name name;
  std::optional<SurfaceType> signature;
  std::vector<Equation> equations;
  Span first_span;
  int runs = 0;  // the runs of adjacent equations of the name so far
  bool once = false;
  bool listed = false;
};

// Keyed by the names' interned texts: a lookup hashes an address, not the name's bytes.
struct Grouping_tables {
  std::deque<Group_entry> entries;  // a deque never moves its elements
  std::unordered_map<Sym, Group_entry*> by_name;
  std::vector<Group_entry*> order;  // first appearance first
  bool regrouped = false;           // some name has two runs of adjacent equations

  Group_entry& entry(const Surface::Name& f) {
    auto [it, added] = by_name.try_emplace(f.sym(), nullptr);
    if (!added) return *it->second;
    Group_entry& e = entries.emplace_back();
    e.name = f;
    it->second = &e;
    return e;
  }
  const Group_entry* find(const Surface::Name& f) const {
    auto it = by_name.find(f.sym());
    return it == by_name.end() ? nullptr : it->second;
  }
  void list(Group_entry& e, const Span& span) {
    e.listed = true;
    e.first_span = span;
    order.push_back(&e);
  }
};

// `decl` is the equation `eq` as written, wrappers included; `once` whether they hold a
// `once`; `run_start` whether it opens a run of adjacent equations of its name.
Checked group_equation(Grouping_tables& t, const SurfaceDecl& decl, const DEquation& eq, bool once, bool run_start) {
  const Surface::Name& f = eq.name.text;
  if (once) t.entry(f).once = true;
  if (!Qname::is_operator_name(f) && !eq.params.empty()) {
    if (const auto* v = std::get_if<PVar>(&bare_pat_desc(eq.params.front()))) {
      const Group_entry* other = t.find(v->name);
      if (other && other->signature)
        return elab_error(decl->span, "operator_reads_as_clause", {{"op", f}, {"fn", v->name}});
    }
  }
  Group_entry& e = t.entry(f);
  if (!e.listed) t.list(e, decl->span);
  if (run_start && ++e.runs > 1) t.regrouped = true;
  e.equations.emplace_back(eq.params, eq.body);
  return {};
}

Checked group_single(Grouping_tables& t, const SurfaceDecl& d) {
  if (const auto* once = std::get_if<DOnce>(&d->desc)) {
    if (const auto* sig = std::get_if<DSig>(&once->inner->desc)) t.entry(sig->name.text).once = true;
    return group_single(t, once->inner);
  }
  const auto* sig = std::get_if<DSig>(&d->desc);
  if (!sig) return {};
  const Surface::Name& f = sig->name.text;
  Group_entry& e = t.entry(f);
  if (e.signature) return elab_error(d->span, "duplicate_type_sig", {{"name", f}});
  e.signature = sig->ty;
  if (!e.listed) t.list(e, d->span);
  return {};
}

// The type of `x = foreign "sym" : T`, the one way a foreign import is written.
std::optional<SurfaceType> foreign_signature(const std::vector<Equation>& eqs) {
  if (eqs.size() != 1 || !eqs.front().first.empty()) return std::nullopt;
  const auto* annot = std::get_if<EAnnot>(&eqs.front().second->desc);
  if (!annot || !std::holds_alternative<EForeign>(annot->expr->desc)) return std::nullopt;
  return annot->ty;
}

}  // namespace

// One walk over the declarations, reading each equation in place. The equations of a name
// that stand apart from one another are refused by the clause check, which is only run when
// some name has two runs of adjacent equations (a `variant` marker between two equations of
// one name also makes two runs; the check accepts those).
Elab<std::vector<DefinitionGroup>> group_declarations(const std::vector<SurfaceDecl>& decls) {
  Grouping_tables t;
  const Surface::Name* run_name = nullptr;  // the name of the equation just before, if it was one
  for (const SurfaceDecl& d : decls) {
    bool once = false;
    if (const auto* eq = std::get_if<DEquation>(&Clause_groups::innermost_decl(d, &once)->desc)) {
      const bool run_start = !run_name || *run_name != eq->name.text;
      ZORV_CHECK(group_equation(t, d, *eq, once, run_start));
      run_name = &eq->name.text;
    } else {
      ZORV_CHECK(group_single(t, d));
      run_name = nullptr;
    }
  }
  if (t.regrouped) ZORV_CHECK(Clause_groups::check(decls));
  std::vector<DefinitionGroup> groups;
  groups.reserve(t.order.size());
  for (Group_entry* e : t.order) {
    DefinitionGroup g;
    g.name = e->name;
    g.span = e->first_span;
    g.equations = std::move(e->equations);
    if (e->signature) g.signature = std::move(e->signature);
    else g.signature = foreign_signature(g.equations);
    g.once = e->once;
    groups.push_back(std::move(g));
  }
  return groups;
}

std::pair<std::vector<CoreType>, CoreType> peel_arrow_types(int n, const CoreType& t) {
  std::vector<CoreType> args;
  CoreType rest = t;
  while (n-- > 0) {
    const auto* arrow = std::get_if<Ty::Arrow>(&rest->desc);
    if (!arrow) break;
    args.push_back(arrow->arg);
    rest = arrow->result;
  }
  return {std::move(args), rest};
}

Span equations_span(const DefinitionGroup& group, const std::vector<Equation>& equations) {
  if (equations.empty()) return group.span;
  const Equation& first = equations.front();
  const Span& start = first.first.empty() ? first.second->span : first.first.front()->span;
  return Span::merge(start, equations.back().second->span);
}

std::optional<std::vector<CoreBinder>> simple_params(const std::vector<SurfacePattern>& patterns) {
  std::vector<CoreBinder> out;
  for (const SurfacePattern& p : patterns) {
    const auto* v = std::get_if<PVar>(&bare_pat_desc(p));
    if (!v) return std::nullopt;
    out.push_back(CoreBinder{Sym(v->name), v->origin});
  }
  return out;
}

}  // namespace zorv::Elaborator
