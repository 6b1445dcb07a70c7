// Interfaces compiled to dictionary records: the record type "$Dict_I" with its one
// constructor "$MkDict_I" (one field per method), a selector binding per method, the
// default methods as surface definitions for the driver to elaborate, the interface's
// entries in the environments and registries, the associated families and effects of a
// unit, and the rule an implementation that leaves methods to their defaults must satisfy.
// diag-keys: E0099 assoc_family_equation_in_interface duplicate_assoc_family assoc_family_type_clash assoc_family_params.
// diag-keys: E0099 assoc_effect_definition_in_interface duplicate_assoc_effect assoc_effect_effect_clash assoc_effect_multiparam assoc_effect_params.
// diag-keys: E0099 incomplete_implementation.
#include <algorithm>

#include "common/qname.h"
#include "core/core_term.h"
#include "core/dict_resolve.h"
#include "desugar/clause_groups.h"
#include "elaborator/constraints.h"
#include "elaborator/elaborator.h"

namespace zorv::Elaborator {

using namespace Surface;

namespace {

std::vector<CoreType> iface_param_vars(const std::vector<Sym>& params) {
  std::vector<CoreType> out;
  for (Sym p : params) out.push_back(Core::ty_var(p));
  return out;
}

// The interface declarations of a list, directly or under `pub`, with their spans.
std::vector<const InterfaceDecl*> iface_decls_of(const std::vector<SurfaceDecl>& decls) {
  // The pointers refer into `decls`, so the result must not outlive that vector or survive a
  // change to it.
  std::vector<const InterfaceDecl*> out;
  for (const SurfaceDecl& d : decls) {
    const DeclDesc* desc = &d->desc;
    // One `pub` layer is looked through; what lies directly under it decides whether the item
    // counts.
    if (const auto* pub = std::get_if<DPub>(desc)) desc = &pub->inner->desc;
    if (const auto* i = std::get_if<DInterface>(desc)) out.push_back(&i->decl);
  }
  return out;
}

// Argument i is the type variable spelled as parameter i, for every i.
bool args_are_params(const std::vector<SurfaceType>& args, const std::vector<std::string>& params) {
  // Equal lengths are settled first because the loop indexes `params` by the position in `args`.
  // With parameters `a b`, the arguments `a b` pass, while `b a`, `a` and `a Int` fail.
  if (args.size() != params.size()) return false;
  for (size_t i = 0; i < args.size(); ++i) {
    const auto* v = std::get_if<TVar>(&ungroup_ty(args[i])->desc);
    if (!v || v->name != params[i]) return false;
  }
  return true;
}

// Leading constraints of a method signature, peeled off every qualified layer in order.
std::pair<std::vector<Constraint>, SurfaceType> peel_qualified(const SurfaceType& t) {
  std::vector<Constraint> cs;
  SurfaceType cur = t;
  // Outer constraints come first: `C a => D b => t` yields the list `C a, D b` and the body `t`. A
  // type with no qualified layer comes back unchanged with an empty list.
  while (const auto* q = std::get_if<TQual>(&cur->desc)) {
    cs.insert(cs.end(), q->constraints.begin(), q->constraints.end());
    cur = q->body;
  }
  return {cs, cur};
}

// Builds a lambda over `$dict` whose single case arm picks field `k` out of the record. For `k` =
// 1 of 3 methods the pattern is `$MkDict_I _ $m1 _` and the arm returns `$m1`. `k` must be below
// `methods`, or the body would name a variable that no pattern binds.
CoreTerm selector_rhs(Sym iface, const std::vector<Sym>& params, size_t methods, size_t k, const Span& span) {
  const Sym dict("$dict");
  const Sym field(std::string("$m") + std::to_string(k));
  std::vector<CorePattern> subs;
  for (size_t i = 0; i < methods; ++i) {
    if (i == k)
      subs.push_back(Core::mk_pat(Pat::Var{CoreBinder{field, Binder_origin{Binder_origin::Kind::Fabricated, 0}}}, span));
    else
      subs.push_back(Core::mk_pat(Pat::Wild{}, span));
  }
  CorePattern pat = Core::mk_pat(Pat::Con{Sym("$MkDict_" + iface.str()), std::move(subs)}, span);
  CoreTerm body = Core::mk(Kind::Var{field}, span);
  CoreTerm scrut = Core::mk(Kind::Var{dict}, span);
  CoreTerm cas = Core::mk(Kind::Case{scrut, {CaseArm{pat, body}}, CaseOrigin::Fabricated}, span);
  CoreType dict_ty = Core::ty(Ty::Dict{iface, iface_param_vars(params)});
  return Core::mk(Kind::Lam{CoreBinder{dict, Binder_origin{Binder_origin::Kind::Evidence, 0}}, dict_ty, cas}, span);
}

}  // namespace

// Works in a fixed order: elaborate the signatures, register the interface, build the default
// definitions, then add the dictionary constructor and the selectors. A bad superclass constraint
// or signature returns before the interface is entered in `ifaces`, `data` or the registries. The
// defaults are returned unelaborated, each with a full signature of its own.
Elab<std::pair<std::vector<TopBinding>, std::vector<DefinitionGroup>>> process_interface(DataEnv& data,
                                                                                        IfaceEnv& ifaces,
                                                                                        const InterfaceDecl& decl,
                                                                                        const Span& span) {
  Elab_registries& regs = registries();
  const Sym iface(decl.name.text);
  ZORV_CHECK(Constraints::check_constraints(nullptr, span, decl.supers));

  // One table serves all the signatures, so what each reveals about a parameter's kind collects
  // here and is read once the loop is done.
  Kind_table kinds;
  kinds.reserve(8);
  const Known_types known = known_types_of_data(data);
  std::vector<MethodEntry> methods;
  std::vector<std::pair<std::string, SurfaceType>> signatures;
  for (const SurfaceDecl& item : decl.body) {
    const auto* sig = std::get_if<DSig>(&item->desc);
    if (!sig) continue;
    Ty_settings s;
    s.known = &known;
    s.ifaces = &ifaces;
    s.kinds = &kinds;
    s.scope = std::string(Core::region_var);
    ZORV_TRY(type, elaborate_ty(s, sig->ty));
    // The index is the position among signatures, not among body items: the first signature gets 0
    // even when an associated type precedes it. `default_fn_name` builds on it for operator
    // methods, as in `$dm_I_op2`.
    methods.push_back(MethodEntry{Sym(sig->name.text), type, std::nullopt, static_cast<int>(methods.size())});
    // Pushed in step with `methods`, so that a position found in one list is valid in the other;
    // the default loop relies on this.
    signatures.emplace_back(sig->name.text, sig->ty);
  }

  std::vector<Sym> params;
  for (const std::string& p : decl.params) params.push_back(Sym(p));
  InterfaceInfo info{iface, params, {}, methods, {}, {}};
  for (const Constraint& c : decl.supers) {
    info.superclasses.push_back(Sym(c.class_name.text));
    std::vector<Sym> written;
    for (const auto& a : c.args)
      if (const auto* v = std::get_if<Surface::CAVar>(&a)) written.push_back(Sym(v->var));
    // The argument list is kept whole or not at all. `C a Int` gives one variable for two
    // arguments and so is stored as empty, which stops a partial list from being matched to the
    // wrong positions. An entry is pushed either way, keeping `superclass_args` parallel to
    // `superclasses`.
    if (written.size() != c.args.size()) written.clear();
    info.superclass_args.push_back(std::move(written));
  }
  for (const SurfaceDecl& item : decl.body) {
    // Items carrying a default are left out here; `register_assoc_families` and
    // `register_assoc_effects` report them as errors.
    if (const auto* fam = std::get_if<DAssocType>(&item->desc); fam && !fam->decl.default_)
      info.families.emplace_back(Sym(fam->decl.name), static_cast<int>(fam->decl.args.size()));
    if (const auto* eff = std::get_if<DAssocEffect>(&item->desc); eff && !eff->decl.default_)
      info.effects.emplace_back(Sym(eff->decl.name), static_cast<int>(eff->decl.args.size()));
  }
  ifaces.interfaces.set(iface, info);
  Constraints::declare_interface(iface, static_cast<int>(params.size()));
  ParamKinds param_kinds;
  for (const std::string& p : decl.params) {
    auto it = kinds.find(p);
    // A parameter that no signature gave a kind is recorded as 0, so the list still has one entry
    // per parameter.
    param_kinds.push_back(it == kinds.end() ? 0 : it->second);
  }
  regs.iface_param_kinds.set(iface, param_kinds);
  for (const MethodEntry& m : methods) ifaces.methods.set(m.name, iface);
  // Drops entries left under the same keys by earlier processing of an interface with this name.
  // Otherwise a method that no longer has a default would still look defaulted to
  // `check_impl_minimal`. This has to precede the loop below, which sets the current entries.
  for (const MethodEntry& m : methods) regs.default_methods.erase(Sym(default_key(iface.view(), m.name.view())));

  ZORV_CHECK(Clause_groups::check(decl.body));

  std::vector<DefinitionGroup> defaults;
  for (const Clause_groups::ClauseItem& item : Clause_groups::split(decl.body)) {
    const auto* group = std::get_if<Clause_groups::Group>(&item);
    if (!group) continue;
    const std::string& name = group->group.name;
    auto sig = std::find_if(signatures.begin(), signatures.end(), [&](const auto& s) { return s.first == name; });
    // Clauses whose name has no signature in this body yield neither a definition nor a
    // `default_methods` entry.
    if (sig == signatures.end()) continue;
    const MethodEntry& method = methods[static_cast<size_t>(sig - signatures.begin())];
    auto [peeled, rest] = peel_qualified(sig->second);
    Constraint own{decl.name, {}};
    for (const std::string& p : decl.params) own.args.push_back(CAVar{p});
    std::vector<Constraint> cs{own};
    cs.insert(cs.end(), peeled.begin(), peeled.end());
    SurfaceType signature = mk_type(TQual{cs, rest}, sig->second->span);

    DefinitionGroup def;
    def.name = default_fn_name(iface.view(), method);
    // A group without equations falls back to the interface's span, since `front()` on an empty
    // vector is undefined.
    def.span = group->group.equations.empty() ? span : group->group.equations.front().decl->span;
    def.signature = signature;
    // Union of the variables in all the equations' bodies, unfiltered: it can hold names that are
    // not methods, which `check_impl_minimal` discards.
    NameSet mentions;
    for (const Clause_groups::ClauseEquation& eq : group->group.equations) {
      def.equations.emplace_back(eq.params, eq.body);
      NameSet more = collect_surface_vars(eq.body);
      mentions.insert(more.begin(), more.end());
    }
    regs.default_methods.set(Sym(default_key(iface.view(), method.name.view())),
                             DefaultMethod{Sym(def.name), std::move(mentions)});
    if (!decl.note.empty()) ifaces.library_defaults.set(Sym(def.name), Sym(decl.note));
    // The move comes last because the registrations above still read `def.name`.
    defaults.push_back(std::move(def));
  }

  const Sym dict_type("$Dict_" + iface.str());
  // Must be spelled exactly as in `selector_rhs`, whose pattern finds the constructor by this
  // name.
  const Sym dict_con("$MkDict_" + iface.str());
  ConstructorInfo con;
  con.type_name = dict_type;
  con.key = dict_con;
  con.type_params = params;
  // Fields follow the order of `methods`, which is also the slot order the selectors match on.
  // Variables that are not interface parameters are quantified inside the field, so each use of a
  // method can choose them anew: with parameter `f`, a type mentioning `f`, `a` and `b` is wrapped
  // in a `Forall` over `a` and `b`. Without such variables the type is stored bare, not under an
  // empty `Forall`.
  for (const MethodEntry& m : methods) {
    std::vector<Sym> extra;
    for (Sym v : Dict_resolve::free_ty_vars(m.type))
      if (std::find(params.begin(), params.end(), v) == params.end()) extra.push_back(v);
    con.fields.push_back(extra.empty() ? m.type : Core::ty(Ty::Forall{extra, m.type}));
  }
  con.result_args = iface_param_vars(params);
  con.dict_of = iface;
  data.constructors_by_name.set(dict_con, {con});
  data.constructors_by_key.set(dict_con, con);
  data.type_constructors.set(dict_type, {dict_con});
  data.type_params.set(dict_type, params);

  std::vector<TopBinding> selectors;
  CoreType dict_ty = Core::ty(Ty::Dict{iface, iface_param_vars(params)});
  for (size_t k = 0; k < methods.size(); ++k) {
    // The selector takes the method's own name, so an ordinary reference to the method is a
    // function from the dictionary to the implementation.
    selectors.push_back(TopBinding{methods[k].name, Core::ty_arrow(dict_ty, methods[k].type),
                                   selector_rhs(iface, params, methods.size(), k, span), span});
  }
  return std::pair{std::move(selectors), std::move(defaults)};
}

// Rebuilds `assoc_families` from `decls` alone and stops at the first error, leaving the families
// accepted so far registered. `type_param_kinds` is added to but not cleared, so names from a
// previous run must be gone from it before the same declarations are registered again.
Checked register_assoc_families(const std::vector<SurfaceDecl>& decls) {
  Elab_registries& regs = registries();
  regs.assoc_families.clear();
  for (const InterfaceDecl* iface : iface_decls_of(decls)) {
    for (const SurfaceDecl& item : iface->body) {
      const auto* fam = std::get_if<DAssocType>(&item->desc);
      if (!fam) continue;
      const AssocTypeDecl& f = fam->decl;
      const Sym name(f.name);
      if (f.default_) return elab_error(item->span, "assoc_family_equation_in_interface", {{"name", f.name}});
      // Tested before the type clash because an accepted family is also entered in
      // `type_param_kinds`; in the other order a repeated family would be reported as clashing
      // with a type.
      if (regs.assoc_families.contains(name)) return elab_error(item->span, "duplicate_assoc_family", {{"name", f.name}});
      if (regs.type_param_kinds.contains(name))
        return elab_error(item->span, "assoc_family_type_clash", {{"name", f.name}});
      if (!args_are_params(f.args, iface->params))
        return elab_error(item->span, "assoc_family_params", {{"name", f.name}, {"interface", iface->name.text}});
      regs.assoc_families.set(name, AssocInfo{Sym(iface->name.text), static_cast<int>(f.args.size())});
      // Gives the family one kind entry of 0 per argument, so two arguments store `{0, 0}`.
      regs.type_param_kinds.set(name, ParamKinds(f.args.size(), 0));
    }
  }
  return {};
}

// Must run before `process_interface` has entered this unit's interfaces in `ifaces`. Their
// effects would otherwise be seeded by the first loop and then rejected as duplicates of
// themselves.
Checked register_assoc_effects(const IfaceEnv& ifaces, const std::vector<SurfaceDecl>& decls) {
  Elab_registries& regs = registries();
  regs.assoc_effects.clear();
  // Effects of interfaces already in the environment are seeded first, so a new declaration
  // reusing one of their names is a duplicate.
  for (const auto& [name, info] : ifaces.interfaces)
    for (const auto& [effect, arity] : info.effects) regs.assoc_effects.set(effect, AssocInfo{name, arity});
  const std::vector<std::pair<Sym, int>> declared = declared_effects();
  for (const InterfaceDecl* iface : iface_decls_of(decls)) {
    for (const SurfaceDecl& item : iface->body) {
      const auto* eff = std::get_if<DAssocEffect>(&item->desc);
      if (!eff) continue;
      const AssocEffectDecl& e = eff->decl;
      const Sym name(e.name);
      if (e.default_) return elab_error(item->span, "assoc_effect_definition_in_interface", {{"name", e.name}});
      if (regs.assoc_effects.contains(name)) return elab_error(item->span, "duplicate_assoc_effect", {{"name", e.name}});
      if (std::any_of(declared.begin(), declared.end(), [&](const auto& d) { return d.first == name; }))
        return elab_error(item->span, "assoc_effect_effect_clash", {{"name", e.name}});
      // Comes before the parameter comparison so that `E a b` gets the more specific message.
      // Together the two checks admit an associated effect only in an interface with exactly one
      // parameter, which is why the arity stored below is a constant 1.
      if (e.args.size() != 1)
        return elab_error(item->span, "assoc_effect_multiparam", {{"name", e.name}, {"interface", iface->name.text}});
      if (!args_are_params(e.args, iface->params))
        return elab_error(item->span, "assoc_effect_params", {{"name", e.name}, {"interface", iface->name.text}});
      regs.assoc_effects.set(name, AssocInfo{Sym(iface->name.text), 1});
    }
  }
  return {};
}

// Gathers the inputs for `check_minimal_definition` from the registry that `process_interface`
// filled. A method with neither an implementation nor a default is not reported by this check, as
// it never enters `defaulted`.
Checked check_impl_minimal(const InterfaceInfo& info, std::string_view iface, const OrderedMap<Sym, CoreTerm>& methods,
                           const Span& span) {
  NameSet defined;
  for (const auto& entry : methods) defined.insert(entry.first);
  std::vector<Sym> defaulted;
  NameSet all;
  for (const MethodEntry& m : info.methods) all.insert(m.name);
  Name_graph deps;
  for (const MethodEntry& m : info.methods) {
    const DefaultMethod* dm = registries().default_methods.find(Sym(default_key(iface, m.name.view())));
    if (!dm) continue;
    defaulted.push_back(m.name);
    NameSet mentioned;
    // Keeps only the interface's own methods, so the edges of the graph run between methods and
    // ordinary functions or locals drop out.
    for (Sym n : dm->mentions)
      if (all.count(n)) mentioned.insert(n);
    deps[m.name] = std::move(mentioned);
  }
  return check_minimal_definition(iface, defaulted, defined, deps, span);
}

// Groups the defaulted methods into strongly connected components and rejects the first cyclic one
// in which the implementation defines nothing. If `eq` defaults to `ne` and `ne` to `eq`, defining
// either is accepted, while defining neither gives an error naming both.
Checked check_minimal_definition(std::string_view iface, const std::vector<Sym>& defaulted, const NameSet& defined,
                                 const Name_graph& deps, const Span& span) {
  for (const std::vector<Sym>& component : tarjan_scc(defaulted, deps)) {
    bool cyclic = component.size() >= 2;
    // A component of one is cyclic only when the method's default mentions itself. A method
    // without an entry in `deps` counts as having no edges.
    if (!cyclic) {
      auto it = deps.find(component.front());
      cyclic = it != deps.end() && it->second.count(component.front()) != 0;
    }
    if (!cyclic) continue;
    if (std::any_of(component.begin(), component.end(), [&](Sym n) { return defined.count(n) != 0; })) continue;
    std::string names;
    for (Sym n : component) names += (names.empty() ? "" : ", ") + n.str();
    return elab_error(span, "incomplete_implementation", {{"interface", std::string(iface)}, {"methods", names}});
  }
  return {};
}

}  // namespace zorv::Elaborator
