// Implementations compiled to dictionaries: one binding "$dict_I_<heads>" whose value is the
// interface's dictionary constructor applied to the methods (defaults filled in), a function
// of one dictionary per context constraint. The implementation is recorded in the interface
// environment, its associated family equations and effects are checked, duplicates are
// refused and overrides of earlier implementations noted.
// diag-keys: E0099 unknown_interface duplicate_instance missing_method.
// diag-keys: E0099 assoc_family_declaration_in_instance assoc_family_unknown assoc_family_head_mismatch assoc_family_rhs_computation assoc_family_coverage.
// diag-keys: E0099 assoc_family_duplicate_equation assoc_family_missing_equation assoc_family_consistency.
// diag-keys: E0099 assoc_effect_declaration_in_instance assoc_effect_unknown assoc_effect_head_args assoc_effect_rhs_row_var assoc_effect_rhs_computation assoc_effect_rhs_param_label duplicate_assoc_effect.
#include <algorithm>

#include "common/list_util.h"
#include "common/qname.h"
#include "core/core_term.h"
#include "core/dict_resolve.h"
#include "elaborator/constraints.h"
#include "elaborator/elaborator.h"

namespace zorv::Elaborator {

using namespace Surface;

namespace {

std::string impl_heads_text(const std::vector<CoreType>& heads) {
  std::string out;
  for (const CoreType& h : heads) out += (out.empty() ? "" : ", ") + Core::pp_ty(h);
  return out;
}

// `kinds` may be null or shorter than the list of heads; the expected kind is then 0.
Elab<CoreType> impl_head_ty(const Known_types& known, const ParamKinds* kinds, size_t i, const SurfaceType& head) {
  Ty_settings s;
  s.known = &known;
  s.expected_kind = (kinds && i < kinds->size()) ? (*kinds)[i] : 0;
  return elaborate_ty(s, head);
}

// Every type variable renamed apart from the implementation being checked.
CoreType impl_apart(const CoreType& t) {
  // A variable a becomes a#o, so two implementations that both use the name a do not have their
  // variables confused when their heads are unified.
  return Dict_resolve::map_tvars([](Sym v) -> std::optional<CoreType> { return Core::ty_var(Sym(v.str() + "#o")); },
                                 t);
}

// These items are read by process_instance_families and process_instance_assoc_effects;
// process_implementation leaves them out of the method definitions.
bool family_item(const SurfaceDecl& d) {
  return std::holds_alternative<DAssocType>(d->desc) || std::holds_alternative<DAssocEffect>(d->desc);
}

// The one equation `m $dmarg0 ... = $dm_... $dmarg0 ...` that fills a method from its default.
DefinitionGroup default_call(const MethodEntry& m, Sym default_fn, const Span& span) {
  // The arity comes from the method's type. For 2 the equation takes $dmarg0 and $dmarg1 and its
  // body applies the default to the first, then that result to the second; for 0 it has no
  // parameters and the body is just the default's name.
  const int n = value_arity(m.type);
  std::vector<SurfacePattern> pats;
  SurfaceExpr call = mk_expr(EVar{default_fn.str()}, span);
  for (int i = 0; i < n; ++i) {
    std::string arg = "$dmarg" + std::to_string(i);
    pats.push_back(mk_pat(PVar{arg, Binder_origin{Binder_origin::Kind::Fabricated, 0}}, span));
    call = mk_expr(EApp{call, mk_expr(EVar{arg}, span)}, span);
  }
  DefinitionGroup def;
  def.name = m.name.str();
  def.span = span;
  def.equations.emplace_back(std::move(pats), call);
  return def;
}

}  // namespace

// Groupings and applications are peeled down to the head, so `List a` gives List. It cannot fail:
// whatever has no named head, such as a variable, gives "_", which lets process_implementation use
// it for a head that did not elaborate.
std::string type_head_name(const SurfaceType& t) {
  SurfaceType u = ungroup_ty(t);
  if (const auto* c = std::get_if<TCon>(&u->desc)) return c->name;
  if (const auto* a = std::get_if<Surface::TApp>(&u->desc)) return type_head_name(a->head);
  if (std::holds_alternative<TArrow>(u->desc)) return "->";
  return "_";
}

// The registry is asked about each named type, so a family of any interface counts, not just one
// of the interface being implemented. Application heads and the labels of effect rows are searched
// as well.
bool mentions_family(const CoreType& t) {
  return std::visit(overloaded{
                        [](const Ty::Int&) { return false; },
                        [](const Ty::Double&) { return false; },
                        [](const Ty::Char&) { return false; },
                        [](const Ty::String&) { return false; },
                        [](const Ty::Lazy& x) { return mentions_family(x.type); },
                        [](const Ty::Named& x) { return registries().assoc_families.contains(x.name); },
                        [](const Ty::Var&) { return false; },
                        [](const Ty::TApp& x) { return mentions_family(x.head) || mentions_family(x.arg); },
                        [](const Ty::Dict& x) { return std::any_of(x.args.begin(), x.args.end(), mentions_family); },
                        [](const Ty::Arrow& x) { return mentions_family(x.arg) || mentions_family(x.result); },
                        [](const Ty::Forall& x) { return mentions_family(x.body); },
                        [](const Ty::Comp& x) {
                          return mentions_family(x.result) ||
                                 std::any_of(x.row.labels.begin(), x.row.labels.end(), mentions_family);
                        },
                    },
                    t->desc);
}

// Returns the equations in the order written. Each is checked alone first, then the set for
// duplicates and gaps, and last against the implementations already recorded. The caller runs this
// before it records the new one, so the implementation is not compared with itself.
Elab<std::vector<std::pair<Sym, CoreType>>> process_instance_families(const IfaceEnv& ifaces,
                                                                     const InterfaceInfo& info,
                                                                     const ImplDecl& decl,
                                                                     const std::vector<CoreType>& heads,
                                                                     const Known_types* known, const Span& span) {
  std::vector<std::pair<const AssocTypeDecl*, Span>> items;
  for (const SurfaceDecl& d : decl.body) {
    const auto* fam = std::get_if<DAssocType>(&d->desc);
    if (!fam) continue;
    if (!fam->decl.default_)
      return elab_error(d->span, "assoc_family_declaration_in_instance", {{"name", fam->decl.name}});
    items.emplace_back(&fam->decl, d->span);
  }
  // These are the only variables a right side may use.
  std::vector<Sym> head_var_names = free_tvars_core(heads);
  const std::string iface = info.name.str();
  std::vector<std::pair<Sym, CoreType>> kept;
  for (const auto& [item, at] : items) {
    const std::string& name = item->name;
    if (std::none_of(info.families.begin(), info.families.end(), [&](const auto& f) { return f.first.view() == name; }))
      return elab_error(at, "assoc_family_unknown", {{"name", name}, {"interface", iface}});
    std::vector<CoreType> args;
    for (const SurfaceType& a : item->args) {
      Ty_settings s;
      s.known = known;
      ZORV_TRY(arg, elaborate_ty(s, a));
      args.push_back(arg);
    }
    // The equation must repeat the implementation's own heads in order. Lengths are compared
    // first, which also keeps the loop within both lists.
    bool same = args.size() == heads.size();
    for (size_t i = 0; same && i < args.size(); ++i) same = Core::ty_equal(args[i], heads[i]);
    if (!same) return elab_error(at, "assoc_family_head_mismatch", {{"name", name}});
    // A new table for each equation, so kinds found for the variables of one do not carry over to
    // the next.
    Kind_table fresh;
    ZORV_CHECK(kind_check_surface_ty(&fresh, 0, *item->default_));
    Ty_settings s;
    s.known = known;
    ZORV_TRY(rhs, elaborate_ty(s, *item->default_));
    // With families barred from right sides, replacing a family by its equation never brings in
    // another family from the equation itself.
    if (mentions_family(rhs)) return elab_error(at, "assoc_family_rhs_computation", {{"name", name}});
    // With the head `Box a`, the right side `a` is accepted and `b` is refused, since knowing the
    // heads would leave b without a value.
    for (Sym v : Dict_resolve::free_ty_vars(rhs))
      if (std::find(head_var_names.begin(), head_var_names.end(), v) == head_var_names.end())
        return elab_error(at, "assoc_family_coverage", {{"name", name}, {"var", v.str()}});
    kept.emplace_back(Sym(name), rhs);
  }
  for (size_t i = 0; i < kept.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (kept[j].first == kept[i].first)
        return elab_error(span, "assoc_family_duplicate_equation", {{"name", kept[i].first.str()}});
  // Every family the interface declares needs its own equation here; unlike an associated effect,
  // a missing one is an error.
  for (const auto& family_arity : info.families) {
    const Sym& family = family_arity.first;
    if (std::none_of(kept.begin(), kept.end(), [&](const auto& k) { return k.first == family; }))
      return elab_error(span, "assoc_family_missing_equation", {{"name", family.str()}, {"interface", iface}});
  }

  // Only the unit's own equations are compared: without any, the table is not walked (it
  // holds every implementation so far, and this runs once per implementation).
  if (kept.empty()) return kept;
  // Only implementations of the same interface with the same number of heads can clash.
  for (const auto& [key, other] : ifaces.impls) {
    if (other.iface != info.name || other.head_types.size() != heads.size()) continue;
    std::vector<CoreType> apart;
    for (const CoreType& h : other.head_types) apart.push_back(impl_apart(h));
    // Variables on both sides may be bound. If the heads do not unify, no type fits both
    // implementations and their equations are free to differ.
    auto subst = Dict_resolve::ty_unify_lists([](Sym) { return true; }, {}, apart, heads);
    if (!subst) continue;
    for (const auto& family_rhs : kept) {
      const Sym& family = family_rhs.first;
      const CoreType& rhs = family_rhs.second;
      auto theirs = std::find_if(other.family_eqs.begin(), other.family_eqs.end(),
                                 [&](const auto& e) { return e.first == family; });
      if (theirs == other.family_eqs.end()) continue;
      // Both right sides are brought under the unifier before they are compared. The other one is
      // renamed exactly as its heads were, or the substitution would miss its variables. Take an
      // earlier `Box a` with right side a and a new `Box Int`: a#o becomes Int, so a right side of
      // Int agrees and Bool is refused.
      CoreType mine = Dict_resolve::apply_ty_subst(*subst, rhs);
      CoreType other_rhs = Dict_resolve::apply_ty_subst(*subst, impl_apart(theirs->second));
      if (!Core::ty_equal(mine, other_rhs))
        return elab_error(span, "assoc_family_consistency", {{"name", family.str()}, {"interface", iface}});
    }
  }
  return kept;
}

// The result has one row for each effect the interface declares, in the interface's order,
// whatever the order in the body.
Elab<std::vector<std::pair<Sym, std::vector<CoreType>>>> process_instance_assoc_effects(
    const InterfaceInfo& info, const ImplDecl& decl, const std::vector<Sym>& head_vars) {
  std::vector<std::pair<const AssocEffectDecl*, Span>> items;
  for (const SurfaceDecl& d : decl.body) {
    const auto* eff = std::get_if<DAssocEffect>(&d->desc);
    if (!eff) continue;
    if (!eff->decl.default_)
      return elab_error(d->span, "assoc_effect_declaration_in_instance", {{"name", eff->decl.name}});
    items.emplace_back(&eff->decl, d->span);
  }
  const std::string iface = info.name.str();
  std::vector<std::pair<Sym, std::vector<CoreType>>> kept;
  for (const auto& [item, at] : items) {
    const std::string& name = item->name;
    if (std::none_of(info.effects.begin(), info.effects.end(), [&](const auto& e) { return e.first.view() == name; }))
      return elab_error(at, "assoc_effect_unknown", {{"name", name}, {"interface", iface}});
    if (!item->args.empty()) return elab_error(at, "assoc_effect_head_args", {{"name", name}});
    ZORV_TRY(row, elaborate_effect_row(Row_settings{}, *item->default_));
    // Only a closed row is accepted; a row ending in a variable is refused before its labels are
    // looked at.
    if (row.tail) return elab_error(at, "assoc_effect_rhs_row_var", {{"name", name}, {"var", row.tail->str()}});
    for (const CoreType& label : row.labels) {
      // The label's arguments are peeled off so that an associated effect is recognised when it is
      // applied to types too.
      CoreType head = peel_ty_app(label).first;
      if (const auto* n = std::get_if<Ty::Named>(&head->desc); n && registries().assoc_effects.contains(n->name))
        return elab_error(at, "assoc_effect_rhs_computation", {{"name", name}, {"label", n->name.str()}});
      // As with families, a label may mention only variables that occur in the implementation's
      // heads.
      for (Sym v : Dict_resolve::free_ty_vars(label))
        if (std::find(head_vars.begin(), head_vars.end(), v) == head_vars.end())
          return elab_error(at, "assoc_effect_rhs_param_label", {{"name", name}, {"var", v.str()}});
    }
    kept.emplace_back(Sym(name), row.labels);
  }
  for (size_t i = 0; i < kept.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (kept[j].first == kept[i].first)
        return elab_error(Span::none, "duplicate_assoc_effect", {{"name", kept[i].first.str()}});
  // An effect the body leaves out gets the empty row rather than an error.
  std::vector<std::pair<Sym, std::vector<CoreType>>> rows;
  for (const auto& effect_arity : info.effects) {
    const Sym& effect = effect_arity.first;
    auto it = std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return k.first == effect; });
    rows.emplace_back(effect, it == kept.end() ? std::vector<CoreType>{} : it->second);
  }
  return rows;
}

// The implementation is recorded before its methods are elaborated, so its entry is there when
// their bodies are. Nothing is undone on failure: a fault found after that point leaves the entry
// in `ifaces` and the key in `keys`.
Elab<std::vector<TopBinding>> process_implementation(const PrimTable& prims, const DataEnv& data, IfaceEnv& ifaces,
                                                     std::unordered_set<Sym>& keys, const ImplDecl& decl,
                                                     const Span& span) {
  Elab_registries& regs = registries();
  if (auto d = Constraints::interface_out_of_reach(decl.iface)) return Err(Diags{*d});
  const std::string iface = decl.iface.text;
  const Sym iface_sym(iface);
  const InterfaceInfo* found = ifaces.interfaces.find(iface_sym);
  if (!found) return elab_error(span, "unknown_interface", {{"name", iface}});
  // A copy, so the methods, families and effects read below do not depend on the table's entry
  // staying in place.
  const InterfaceInfo info = *found;
  ZORV_CHECK(Constraints::check_constraints(nullptr, span, decl.constraints));
  // This one list, superclasses included, gives the recorded context, the dictionary's parameters
  // and their entry in `constraints`. All of them keep its order.
  const std::vector<Constraint> context = Constraints::expand_superclasses(ifaces, decl.constraints);

  const ParamKinds* kinds = regs.iface_param_kinds.find(iface_sym);
  const Known_types known = known_types_of_data(data);
  // Each head is elaborated once; a faulty one stands as its bare name until its fault is
  // reported, after the checks of the families and effects.
  std::vector<Elab<CoreType>> elaborated_heads;
  std::vector<CoreType> heads;
  for (size_t i = 0; i < decl.types.size(); ++i) {
    // The result is kept, fault included, in step with decl.types, and is read again once the
    // methods are grouped.
    const Elab<CoreType>& h = elaborated_heads.emplace_back(impl_head_ty(known, kinds, i, decl.types[i]));
    heads.push_back(h.ok() ? h.value() : Core::ty_named(Sym(type_head_name(decl.types[i]))));
  }
  ZORV_TRY(family_eqs, process_instance_families(ifaces, info, decl, heads, &known, span));
  ZORV_TRY(effect_rows, process_instance_assoc_effects(info, decl, free_tvars_core(heads)));

  std::vector<std::string> sigs;
  std::vector<Sym> sig_syms;
  for (const CoreType& h : heads) {
    sigs.push_back(Core::impl_sig(h));
    sig_syms.push_back(Sym(sigs.back()));
  }
  // The key is built from the interface and the heads' signatures, and decides what counts as the
  // same implementation. The dictionary's name uses the same parts: interface Show with the
  // signature Int gives $dict_Show_Int.
  const Sym key(Core::impl_key(iface, sigs));
  std::string dict_name = "$dict_" + iface;
  for (const std::string& s : sigs) dict_name += "_" + s;
  const ImplInfo* existing = ifaces.impls.find(key);
  // `keys` holds the keys added by calls sharing that set. An entry found in the table but not in
  // the set therefore came from elsewhere and is overridden; the suffix $ovr keeps the new
  // dictionary's name apart from the old one.
  const bool overrides = existing && !keys.count(key);
  if (overrides) dict_name += "$ovr";
  const std::string heads_text = impl_heads_text(heads);
  // `existing` points into the table, so its name and origin have to be read here, before the new
  // entry is set under the same key. The override map leads from the new dictionary to the one it
  // replaces.
  if (existing && existing->dict_name.view() != dict_name) {
    note_override(OverrideNote{span, iface, heads_text, existing->origin.str()});
    ifaces.overrides.set(Sym(dict_name), existing->dict_name);
  }

  const Sym dict_sym(dict_name);
  ImplInfo impl;
  impl.iface = iface_sym;
  impl.head_sigs = sig_syms;
  impl.dict_name = dict_sym;
  impl.overrides = overrides;
  // Each constraint is stored as its class and the type variables of all its arguments, flattened
  // into one list.
  for (const Constraint& c : context) {
    std::vector<Sym> vars;
    for (const ConstraintArg& a : c.args)
      for (const std::string& v : con_arg_vars(a)) vars.push_back(Sym(v));
    impl.context.emplace_back(Sym(c.class_name.text), std::move(vars));
  }
  impl.head_types = heads;
  impl.origin = Sym(decl.note);
  impl.family_eqs = family_eqs;
  impl.effect_rows = effect_rows;
  // An override passes, because its key is not in the set yet; a second implementation with the
  // same key in the same set is refused.
  if (keys.count(key)) return elab_error(span, "duplicate_instance", {{"iface", iface}, {"head", heads_text}});
  keys.insert(key);
  ifaces.impls.set(key, impl);

  std::vector<SurfaceDecl> body;
  for (const SurfaceDecl& d : decl.body)
    if (!family_item(d)) body.push_back(d);
  ZORV_TRY(defs, group_declarations(body));
  // A method may be written by its bare name while the interface registers it under a qualified
  // one. The definition takes the registered name, since the lookups below go by that. The first
  // matching method wins, and a name that matches none stays as written.
  for (DefinitionGroup& def : defs) {
    for (const MethodEntry& m : info.methods) {
      if (def.name == m.name.view() || def.name == Qname::bare_of(m.name.view())) {
        def.name = m.name.str();
        break;
      }
    }
  }
  // Faults of the heads come out here, so those of families, effects and grouping are reported
  // first. Past this loop each head is a properly elaborated type.
  std::vector<CoreType> final_heads;
  for (const Elab<CoreType>& h : elaborated_heads) {
    if (!h.ok()) return Err(h.error());
    final_heads.push_back(h.value());
  }

  CoreTerm dict;
  // The hook may be unset. When it accepts the span, the dictionary becomes a hole carrying its
  // name, and neither the method bodies nor missing methods are checked.
  if (regs.kept_impl && regs.kept_impl(span)) {
    dict = Core::mk(Kind::Hole{Holes::Kept{dict_name}}, span);
  } else {
    OrderedMap<Sym, CoreTerm> methods;
    for (const DefinitionGroup& def : defs) {
      ZORV_TRY(rhs, elaborate_def(prims, data, def, &ifaces));
      methods.set(Sym(def.name), rhs);
    }
    // Run before defaults are filled in, so it sees just the methods the implementation defines
    // itself.
    ZORV_CHECK(check_impl_minimal(info, iface, methods, span));
    std::vector<CoreTerm> fields;
    // The constructor's fields are positional, so they follow the interface's method order and not
    // the body's. If the interface has eq then neq and the body defines only neq, the first field
    // comes from eq's default and the second from the body.
    for (const MethodEntry& m : info.methods) {
      if (const CoreTerm* rhs = methods.find(m.name)) {
        fields.push_back(Constraints::wrap_method_dicts(span, m, *rhs));
      } else if (const DefaultMethod* dm = regs.default_methods.find(Sym(default_key(iface, m.name.view())))) {
        // A default is not copied in: a small definition calling the default function is
        // elaborated like a written method, so it is elaborated for this implementation. A method
        // with neither a definition nor a default is an error.
        ZORV_TRY(rhs, elaborate_def(prims, data, default_call(m, dm->fn_name, span), &ifaces));
        fields.push_back(Constraints::wrap_method_dicts(span, m, rhs));
      } else {
        return elab_error(span, "missing_method", {{"iface", iface}, {"method", m.name.str()}});
      }
    }
    dict = Core::mk(Kind::Con{Sym("$MkDict_" + info.name.str()), std::move(fields)}, span);
  }

  CoreType type = Core::ty(Ty::Dict{iface_sym, final_heads});
  CoreTerm rhs = dict;
  // The context is walked backwards so that its first constraint ends up as the outermost
  // parameter. For constraints C then D, the term takes C's dictionary, then D's, and yields the
  // dictionary. Type and term are wrapped in the same step, which keeps them matched.
  for (auto it = context.rbegin(); it != context.rend(); ++it) {
    CoreType dom = Constraints::constraint_dict_type(*it);
    type = Core::ty_arrow(dom, type);
    CoreBinder b{Sym(Constraints::constraint_dict_param(*it)), Binder_origin{Binder_origin::Kind::Evidence, 0}};
    rhs = Core::mk(Kind::Lam{b, dom, rhs}, span);
  }
  // The parameters are recorded in the order the lambdas take them. A dictionary without context
  // takes none and gets no entry.
  if (!context.empty()) {
    std::vector<std::pair<Sym, Sym>> params;
    for (const Constraint& c : context)
      params.emplace_back(Sym(c.class_name.text), Sym(Constraints::constraint_dict_param(c)));
    ifaces.constraints.set(dict_sym, std::move(params));
  }
  return std::vector<TopBinding>{TopBinding{dict_sym, type, rhs, span}};
}

}  // namespace zorv::Elaborator
