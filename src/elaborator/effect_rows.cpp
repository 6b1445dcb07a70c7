// Effect rows: written effect lists checked against the effects a unit can see and turned
// into Core rows (aliases expanded, repeated system labels dropped); scope positions of
// effects and types and the insertion of elided scope arguments; reachability of effect
// and operation names from a unit.
//
// Diagnostics made here:
// diag-keys: E0099 unknown_effect effect_label_arity unexpanded_notation effect_in_module.
// diag-keys: E0200 effect_ambiguous_label.
// diag-keys: E0030 private_name.

#include <algorithm>

#include "common/effect_labels.h"
#include "common/qname.h"
#include "core/core_term.h"
#include "elaborator/constraints.h"
#include "elaborator/elaborator.h"
#include "elaborator/name_scope.h"
#include "elaborator/surface_ty_map.h"

namespace zorv::Elaborator {
namespace {

using namespace Surface;

// effect_name_reachable asks this just for names without a namespace; a name accepted here passes
// even where the unit cannot reach the empty namespace.
bool builtin_effect(std::string_view name) {
  if (name == "Mut" || name == "Concur" || Effect_labels::is_effect_atomic(name) ||
      Effect_labels::is_effect_alias(name))
    return true;
  for (const auto& [e, n] : registries().prelude_effects)
    if (e == name) return true;
  return false;
}

// The label with the written head replaced by m, its arguments elaborated.
Elab<CoreType> build_label(const Row_settings& s, const std::string& m, const SurfaceType& written) {
  Core::check_depth(written->span);
  SurfaceType t = ungroup_ty(written);
  // The head as written is dropped in favour of m, the resolved name, so a label written `State
  // Int` with m = "A.State" becomes A.State applied to Int.
  if (std::holds_alternative<TCon>(t->desc)) return Core::ty_named(Sym(m));
  if (const auto* a = std::get_if<Surface::TApp>(&t->desc)) {
    ZORV_TRY(f, build_label(s, m, a->head));
    Ty_settings arg;
    arg.known = s.known;
    arg.ifaces = s.ifaces;
    // Skips the kind, laziness and scope checks for the argument; the label's own elided scopes
    // were already filled in by label_with_arity.
    arg.checked = true;
    ZORV_TRY(x, elaborate_ty(arg, a->arg));
    return Core::ty_app(f, x);
  }
  return elab_error(t->span, "unexpanded_notation");
}

// Elided scope arguments go in before the count is taken. With k = 2, scope position 0 and one
// written argument, the scope variable fills the gap and the count is 2; without s.scope the same
// label fails with expected 2, got 1.
Elab<CoreType> label_with_arity(const Row_settings& s, const SurfaceType& label, const std::string& m, int k) {
  SurfaceType t = label;
  if (s.scope) {
    auto [head, args] = peel_surface_ty(label);
    t = with_elided_scopes(*s.scope, k, effect_scopes_of(m), head, args);
  }
  int got = count_args(t);
  if (got != k)
    return elab_error(t->span, "effect_label_arity",
                      {{"name", m}, {"expected", std::to_string(k)}, {"got", std::to_string(got)}});
  return build_label(s, m, t);
}

std::string quoted_available(const std::vector<std::pair<Sym, int>>& decls, const Span& at) {
  std::string out;
  for (const auto& [d, k] : decls) {
    if (!effect_name_reachable(builtin_effect, at, d.view())) continue;
    if (!out.empty()) out += ", ";
    out += "'" + d.str() + "'";
  }
  return out;
}

// Resolves a written label in a fixed order: an exact declared name, then, for a qualified name,
// an associated effect, then, for a bare name, the declared effects it could stand for. A label is
// built only once one name is settled and its argument count fits.
Elab<CoreType> check_label(const Row_settings& s, const SurfaceType& label) {
  const Span& at = label->span;
  const std::vector<std::pair<Sym, int>> decls = declared_effects();
  auto reachable = [&](std::string_view d) { return effect_name_reachable(builtin_effect, at, d); };
  // The first entry of a name wins, so the order in declared_effects decides the arity when a name
  // is listed more than once.
  auto arity_of = [&](Sym d) -> std::optional<int> {
    for (const auto& [name, k] : decls)
      if (name == d) return k;
    return std::nullopt;
  };
  auto unknown = [&](const std::string& m) -> Elab<CoreType> {
    return elab_error(at, "unknown_effect", {{"name", m}, {"available", quoted_available(decls, at)}});
  };
  // Associated effects of interfaces.
  auto associated = [&](const std::string& m) -> Elab<CoreType> {
    const AssocInfo* info = registries().assoc_effects.find(Sym(m));
    if (!info) return unknown(m);
    if (auto modules = Name_scope::interface_out_of_reach(at.file.view(), info->iface.view()))
      if (auto d = Constraints::member_out_of_reach_diag(at, m, info->iface.view(), *modules)) return Err(Diags{*d});
    return label_with_arity(s, label, m, info->arity);
  };
  // Every candidate is private or lies in a module out of reach.
  auto privacy = [&](const std::vector<std::string>& cs, const std::string& m) -> Elab<CoreType> {
    // Gives a diagnostic only when all candidates are private; with a single non-private one the
    // report is about modules out of reach instead.
    if (auto d = private_effect_diag(at, cs)) return Err(Diags{*d});
    std::vector<std::string> modules;
    for (const auto& c : cs) {
      std::string ns = Qname::namespace_of(c);
      modules.push_back(ns.empty() ? std::string() : Name_scope::module_of_qualifier(ns));
    }
    Diagnostic d = Constraints::out_of_reach_diag("effect_in_module", "unknown_effect", at, m, modules);
    // The key falls back to unknown_effect when there is no module to report; the error is then
    // rebuilt through unknown, which adds the list of available effects.
    if (d.key == "unknown_effect") return unknown(m);
    return Err(Diags{d});
  };

  std::optional<std::string> h = head_name(label);
  // No constructor stands at the head, so build_label cannot succeed here and the empty name is
  // never used: it ends in unexpanded_notation.
  if (!h) return build_label(s, "", label);
  if (auto k = arity_of(Sym(*h))) {
    if (reachable(*h)) return label_with_arity(s, label, *h, *k);
    return privacy({*h}, Qname::bare_of(*h));
  }
  if (!Qname::namespace_of(*h).empty()) return associated(*h);
  std::vector<std::pair<Sym, int>> candidates, reached;
  for (const auto& entry : decls)
    if (Qname::qualifies(entry.first.view(), *h)) {
      // Candidates and reached are kept apart so that a name nobody declares (both empty) can be
      // told from one that is declared but not usable here (only reached empty).
      candidates.push_back(entry);
      if (reachable(entry.first.view())) reached.push_back(entry);
    }
  std::vector<std::string> names;
  for (const auto& [d, k] : reached) names.push_back(d.str());
  // Sorting puts equal names side by side, which std::unique needs, and gives the ambiguity
  // message a stable order.
  std::stable_sort(names.begin(), names.end());
  // An effect entered twice under the same full name, say by the Prelude and by the unit, counts
  // once and is not an ambiguity.
  std::vector<std::string> distinct = names;
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  if (distinct.empty() && candidates.empty()) return associated(*h);
  if (distinct.empty()) {
    std::vector<std::string> cs;
    for (const auto& [d, k] : candidates) cs.push_back(d.str());
    return privacy(cs, *h);
  }
  // The lookup cannot come back empty, because every name in distinct was taken from decls.
  if (distinct.size() == 1) return label_with_arity(s, label, distinct[0], *arity_of(Sym(distinct[0])));
  std::string joined;
  for (const auto& n : names) joined += (joined.empty() ? "" : ", ") + n;
  return elab_error(at, "effect_ambiguous_label", {{"name", *h}, {"candidates", joined}}, with_code("E0200"));
}

// Aliases replaced by their atomic labels; a repeated atomic label dropped.
std::vector<CoreType> expand_labels(const std::vector<CoreType>& labels) {
  // Expansion is finished before repeats are dropped, so an atom written next to an alias that
  // contains it is caught too: an alias for X and Y followed by X gives X, Y.
  std::vector<CoreType> expanded;
  for (const CoreType& l : labels) {
    auto head = Core::ty_label_head(l);
    auto atoms = head ? Effect_labels::expand_effect_alias(head->view()) : std::nullopt;
    if (!atoms) {
      expanded.push_back(l);
      continue;
    }
    for (const auto& a : *atoms) expanded.push_back(Core::ty_named(Sym(a)));
  }
  std::vector<CoreType> out;
  std::vector<Sym> seen;
  for (const CoreType& l : expanded) {
    auto head = Core::ty_label_head(l);
    // Only atomic labels are compared. Any other label is kept even when repeated, since its
    // arguments may differ.
    if (head && Effect_labels::is_effect_atomic(head->view())) {
      if (std::find(seen.begin(), seen.end(), *head) != seen.end()) continue;
      seen.push_back(*head);
    }
    out.push_back(l);
  }
  return out;
}

// An application spine rebuilt with its own spans, arguments elided, no insertion.
SurfaceType elide_spine_as_written(std::string_view s, const SurfaceType& t) {
  Core::check_depth(t->span);
  if (const auto* a = std::get_if<Surface::TApp>(&t->desc)) {
    SurfaceType head = elide_spine_as_written(s, a->head);
    SurfaceType arg = elide_type_scopes(s, a->arg);
    // Compares nodes by identity: an untouched subtree is returned as it is, so a type with
    // nothing to elide is not copied.
    if (head.get() == a->head.get() && arg.get() == a->arg.get()) return t;  // nothing elided below
    return mk_type(Surface::TApp{std::move(head), std::move(arg)}, t->span);
  }
  // A bare constructor must stop here. elide_type_scopes sends constructors without recorded
  // scopes back to this function, so passing it on would recurse without end.
  if (std::holds_alternative<TCon>(t->desc)) return t;
  return elide_type_scopes(s, t);
}

}  // namespace

// The first variable becomes the row's tail, a repeat of it is ignored, and a different variable
// joins the labels. Written e, A, f, e gives the labels A, f and the tail e. The first label that
// fails ends the elaboration.
Elab<CoreEffectRow> elaborate_effect_row(const Row_settings& s, const std::vector<SurfaceType>& labels) {
  std::vector<CoreType> acc;
  std::optional<Sym> tail;
  for (const SurfaceType& l : labels) {
    if (const auto* v = std::get_if<TVar>(&l->desc)) {
      Sym name(v->name);
      if (!tail) tail = name;
      else if (*tail != name) acc.push_back(Core::ty_var(name));
      continue;
    }
    ZORV_TRY(label, check_label(s, l));
    acc.push_back(label);
  }
  return CoreEffectRow{expand_labels(acc), tail, false};
}

// Repeats are not removed, and the order counts: check_label takes the arity from the first entry
// of a name, so built-in labels come before the Prelude's effects and those before the unit's.
std::vector<std::pair<Sym, int>> declared_effects() {
  std::vector<std::pair<Sym, int>> out;
  for (const auto& l : Effect_labels::atomic_labels()) out.emplace_back(Sym(l), 0);
  for (const auto& [alias, atoms] : Effect_labels::aliases()) out.emplace_back(Sym(alias), 0);
  for (const auto& e : registries().prelude_effects) out.push_back(e);
  for (const auto& e : registries().effects) out.push_back(e);
  return out;
}

// The span returned is that of the effect declaration itself, not of the pub around it.
std::vector<std::pair<EffectDecl, Span>> effect_decls_of(const std::vector<SurfaceDecl>& decls) {
  std::vector<std::pair<EffectDecl, Span>> out;
  for (const SurfaceDecl& d : decls) {
    const SurfaceDecl* cur = &d;
    while (const auto* p = std::get_if<DPub>(&(*cur)->desc)) cur = &p->inner;
    if (const auto* e = std::get_if<DEffect>(&(*cur)->desc)) out.emplace_back(e->decl, (*cur)->span);
  }
  return out;
}

// Indexes into decl.params, in ascending order: params s, a with region parameter s give {0}.
Positions effect_scope_positions(const EffectDecl& decl) {
  Positions out;
  for (size_t i = 0; i < decl.params.size(); ++i)
    if (std::find(decl.region_params.begin(), decl.region_params.end(), decl.params[i]) != decl.region_params.end())
      out.push_back(static_cast<int>(i));
  return out;
}

// The unit's entry hides a Prelude effect of the same name. An empty result means there is nothing
// to elide, and with_elided_scopes then leaves the arguments as written.
Positions effect_scopes_of(std::string_view effect) {
  for (const auto& [name, ps] : registries().effect_scopes)
    if (name == effect) return ps;
  for (const auto& [name, ps] : registries().prelude_effect_scopes)
    if (name == effect) return ps;
  return {};
}

SurfaceType elide_type_scopes(std::string_view s, const SurfaceType& t) {
  Core::check_depth(t->span);
  auto go = [&](const SurfaceType& x) { return elide_type_scopes(s, x); };
  if (std::holds_alternative<TCon>(t->desc) || std::holds_alternative<Surface::TApp>(t->desc)) {
    auto [head, args] = peel_surface_ty(t);
    if (const auto* c = std::get_if<TCon>(&head->desc)) {
      const Sym name(c->name);
      const Positions* ps = registries().type_scope_positions.find(name);
      const ParamKinds* ks = ps ? registries().type_param_kinds.find(name) : nullptr;
      // Both tables must know the type: one says where the scopes stand, the other how many
      // parameters there are in all.
      if (ps && ks) {
        std::vector<SurfaceType> elided;
        // Arguments are elided first, so a scoped type nested inside another gets its own scope
        // variable as well.
        for (const auto& a : args) elided.push_back(go(a));
        return with_elided_scopes(s, static_cast<int>(ks->size()), *ps, head, elided);
      }
    }
    // No scope is inserted at this head, but its arguments are still walked.
    return elide_spine_as_written(s, t);
  }
  if (const auto* w = std::get_if<TWith>(&t->desc)) {
    // Effect labels get their scope arguments when the row is elaborated.
    std::vector<SurfaceType> effects;
    for (const auto& e : w->effects) effects.push_back(elide_spine_as_written(s, e));
    return mk_type(TWith{go(w->ty), std::move(effects)}, t->span);
  }
  return map_surface_ty_parts(t, go);
}

SurfaceType with_elided_scopes(std::string_view s, int arity, const Positions& ps, const SurfaceType& head,
                               const std::vector<SurfaceType>& args) {
  std::vector<SurfaceType> filled = args;
  // Filling is all or nothing: it happens only when exactly the scope arguments are missing. With
  // arity 3, scope position 1, scope r and arguments a, b the result is a, r, b. Any other count
  // is kept as written, for the caller's arity check to judge.
  if (!ps.empty() && static_cast<int>(args.size()) == arity - static_cast<int>(ps.size())) {
    filled.clear();
    size_t next = 0;
    for (int i = 0; i < arity; ++i) {
      if (std::find(ps.begin(), ps.end(), i) != ps.end())
        filled.push_back(mk_type(TVar{std::string(s)}, head->span));
      else
        filled.push_back(args[next++]);
    }
  }
  SurfaceType out = head;
  // Each application's span runs from the head to its last argument; with no arguments the head
  // itself is returned.
  for (const auto& a : filled) out = mk_type(Surface::TApp{out, a}, Span::merge(out->span, a->span));
  return out;
}

std::optional<std::string> head_name(const SurfaceType& label) {
  SurfaceType t = ungroup_ty(label);
  if (const auto* c = std::get_if<TCon>(&t->desc)) return c->name;
  if (const auto* a = std::get_if<Surface::TApp>(&t->desc)) return head_name(a->head);
  return std::nullopt;
}

int count_args(const SurfaceType& t) {
  int n = 0;
  SurfaceType u = ungroup_ty(t);
  // Parentheses are stripped at each step, so `(F a) b` counts 2 just like `F a b`.
  while (const auto* a = std::get_if<Surface::TApp>(&u->desc)) {
    ++n;
    u = ungroup_ty(a->head);
  }
  return n;
}

bool effect_name_reachable(const std::function<bool(std::string_view)>& builtin, const Span& span,
                           std::string_view name) {
  std::string ns = Qname::namespace_of(name);
  std::string_view unit = span.file.view();
  // The builtin test applies to unqualified names alone; a qualified name depends on whether the
  // unit reaches its namespace. Being private to another file rules a name out in both cases.
  bool reach = ns.empty() ? (builtin(name) || Name_scope::unit_reachable(unit, "")) : Name_scope::unit_reachable(unit, ns);
  return reach && !Name_scope::private_outside_file(unit, name);
}

std::optional<Diagnostic> private_effect_diag(const Span& span, const std::vector<std::string>& names) {
  if (names.empty()) return std::nullopt;
  // One name that is not private to another file is enough to give no diagnostic; otherwise the
  // message names just the first.
  for (const auto& n : names)
    if (!Name_scope::private_outside_file(span.file.view(), n)) return std::nullopt;
  return elab_diag(span, "private_name",
                   {{"name", names.front()}, {"module", Name_scope::module_of_qualifier(Qname::namespace_of(names.front()))}},
                   with_code("E0030"));
}

}  // namespace zorv::Elaborator
