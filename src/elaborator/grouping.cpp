// Declaration grouping: the signature and equations of every name of a declaration list,
// gathered into one DefinitionGroup per name in first-appearance order, and the small
// operations the definition elaborator uses on grouped equations.
// diag-keys: E0099 operator_reads_as_clause duplicate_type_sig.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "common/qname.h"
#include "desugar/clause_groups.h"
#include "elaborator/elaborator.h"

namespace zorv::Elaborator {

using namespace Surface;

namespace {

// `once` directly or under `pub` wrappers.
bool is_once_decl(const SurfaceDecl& d) {
  SurfaceDecl cur = d;
  while (true) {
    if (std::holds_alternative<DOnce>(cur->desc)) return true;
    const auto* pub = std::get_if<DPub>(&cur->desc);
    if (!pub) return false;
    cur = pub->inner;
  }
}

struct Grouping_tables {
  std::unordered_map<std::string, SurfaceType> signatures;
  std::unordered_map<std::string, std::vector<Equation>> equations;
  std::unordered_map<std::string, Span> first_spans;
  std::unordered_set<std::string> once_names;
  std::vector<std::string> order;  // first appearance first
};

Checked group_equation(Grouping_tables& t, const Clause_groups::ClauseEquation& eq) {
  const std::string& f = eq.name.text;
  if (is_once_decl(eq.decl)) t.once_names.insert(f);
  if (!Qname::is_operator_name(f) && !eq.params.empty()) {
    if (const auto* v = std::get_if<PVar>(&ungroup_pat(eq.params.front())->desc); v && t.signatures.count(v->name))
      return elab_error(eq.decl->span, "operator_reads_as_clause", {{"op", f}, {"fn", v->name}});
  }
  auto it = t.equations.find(f);
  if (it != t.equations.end()) {
    it->second.emplace_back(eq.params, eq.body);
  } else {
    t.order.push_back(f);
    t.equations[f] = {Equation{eq.params, eq.body}};
    t.first_spans[f] = eq.decl->span;
  }
  return {};
}

Checked group_single(Grouping_tables& t, const SurfaceDecl& d) {
  if (const auto* once = std::get_if<DOnce>(&d->desc)) {
    if (const auto* sig = std::get_if<DSig>(&once->inner->desc)) t.once_names.insert(sig->name.text);
    return group_single(t, once->inner);
  }
  const auto* sig = std::get_if<DSig>(&d->desc);
  if (!sig) return {};
  const std::string& f = sig->name.text;
  if (t.signatures.count(f)) return elab_error(d->span, "duplicate_type_sig", {{"name", f}});
  t.signatures.emplace(f, sig->ty);
  if (!t.equations.count(f)) {
    t.order.push_back(f);
    t.equations[f] = {};
    t.first_spans[f] = d->span;
  }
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

Elab<std::vector<DefinitionGroup>> group_declarations(const std::vector<SurfaceDecl>& decls) {
  Grouping_tables t;
  // The clause check can only complain of a name with two groups; without one it is skipped.
  bool regrouped = false;
  for (const Clause_groups::ClauseItem& item : Clause_groups::split(decls)) {
    if (const auto* g = std::get_if<Clause_groups::Group>(&item)) {
      regrouped = regrouped || g->group.variant.index > 1;
      for (const Clause_groups::ClauseEquation& eq : g->group.equations) ZORV_CHECK(group_equation(t, eq));
    } else {
      ZORV_CHECK(group_single(t, std::get<Clause_groups::Single>(item).decl));
    }
  }
  if (regrouped) ZORV_CHECK(Clause_groups::check(decls));
  std::vector<DefinitionGroup> groups;
  groups.reserve(t.order.size());
  for (const std::string& name : t.order) {
    DefinitionGroup g;
    g.name = name;
    g.span = t.first_spans.at(name);
    g.equations = std::move(t.equations.at(name));
    if (auto s = t.signatures.find(name); s != t.signatures.end()) g.signature = s->second;
    else g.signature = foreign_signature(g.equations);
    g.once = t.once_names.count(name) != 0;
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
    const auto* v = std::get_if<PVar>(&ungroup_pat(p)->desc);
    if (!v) return std::nullopt;
    out.push_back(CoreBinder{Sym(v->name), v->origin});
  }
  return out;
}

}  // namespace zorv::Elaborator
