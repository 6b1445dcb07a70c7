// The elaboration entry points: a program, the declaration driver and its phases, blocks of
// local definitions, the Prelude, and the wrapping of binding groups around a body.

#include <algorithm>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "common/qname.h"
#include "elaborator/constraints.h"
#include "elaborator/elaborator.h"
#include "elaborator/expr_elab.h"
#include "elaborator/literals.h"
#include "elaborator/pattern_shapes.h"
#include "elaborator/type_memo.h"
#include "support/failure.h"

namespace zorv::Elaborator {
namespace {

using namespace Surface;

bool driver_is_library(const IsLibraryFile& is_library_file, const Span& span) {
  return is_library_file && is_library_file(span.file.view());
}

// Looks through pub wrappers (not once).
const DeclDesc& through_pub(const SurfaceDecl& d) {
  const SurfaceDecl* cur = &d;
  while (const auto* p = std::get_if<DPub>(&(*cur)->desc)) cur = &p->inner;
  return (*cur)->desc;
}

// Where-blocks and handle expressions reach their elaborators through the expression hooks.
void install_driver_hooks() {
  Expr_hooks& hooks = expr_hooks();
  if (!hooks.local_defs) hooks.local_defs = elaborate_local_defs;
  if (!hooks.handle_clauses) hooks.handle_clauses = elaborate_handle_clauses;
}

// A signature's declared type, as every definition group gets it.
Elab<std::optional<CoreType>> group_signature_ty(const Known_types& known, const IfaceEnv& ifaces,
                                                 const DefinitionGroup& group, Type_memo* memo = nullptr) {
  if (!group.signature) return std::optional<CoreType>{};
  if (memo)
    if (const CoreType* kept = memo->find(*group.signature)) return std::optional<CoreType>(*kept);
  Ty_settings settings;
  settings.known = &known;
  settings.ifaces = &ifaces;
  settings.scope = "$region";
  ZORV_TRY(t, elaborate_ty(settings, *group.signature));
  if (memo) memo->keep(t);
  return std::optional<CoreType>(t);
}

bool span_before(const Span& a, const Span& b) {
  if (a.start.offset != b.start.offset) return a.start.offset < b.start.offset;
  return false;
}

// A definition named like an effect operation of the unit, or one operation declared by
// two effects, would leave two bindings of one name: refused before the bindings are
// sorted, at the later of the two (an operation at its effect's declaration).
// `effects` are the unit's effect declarations (effect_decls_of).
Checked check_duplicate_bindings(const std::vector<TopBinding>& defs,
                                 const std::vector<std::pair<Surface::EffectDecl, Span>>& effects) {
  if (effects.empty()) return {};
  // Operations are few: the first definition of each operation's name is found in one pass
  // over the definitions, and the names seen so far are the operations' alone.
  std::unordered_map<Sym, const Span*> first_def;
  for (const auto& [effect, span] : effects)
    for (const auto& op : effect.ops) first_def.emplace(Sym(op.first), nullptr);
  for (const TopBinding& b : defs)
    if (auto it = first_def.find(b.name); it != first_def.end() && !it->second) it->second = &b.span;
  std::unordered_map<Sym, Span> seen_ops;
  for (const auto& [effect, span] : effects)
    for (const auto& op : effect.ops) {
      Sym name(op.first);
      const Span* earlier = first_def.at(name);
      if (!earlier)
        if (auto it = seen_ops.find(name); it != seen_ops.end()) earlier = &it->second;
      if (earlier) {
        Span at = span_before(span, *earlier) ? *earlier : span;
        return elab_error(at, "duplicate_definition", {{"name", op.first}});
      }
      seen_ops.emplace(name, span);
    }
  return {};
}

// Phase 2.5: the aliases of the list, their spans and checks.
Checked alias_phase(const std::vector<SurfaceDecl>& decls, const Declaration_options& options,
                    OrderedMap<Sym, Span>& alias_spans) {
  auto& regs = registries();
  regs.aliases.clear();
  for (const auto& a : options.previous.aliases) {
    regs.aliases.set(a.name, a.def);
    alias_spans.set(a.name, a.span);
  }
  for (const SurfaceDecl& d : decls) {
    const auto* alias = std::get_if<DTypeAlias>(&through_pub(d));
    if (!alias) continue;
    Sym name(alias->name.text);
    if (const Span* earlier = alias_spans.find(name)) {
      if (!driver_is_library(options.is_library_file, *earlier) && !driver_is_library(options.is_library_file, d->span)) {
        Error_extras extras;
        extras.secondary.push_back(
            Diagnostic::labelled(*earlier, "", "first_type_decl", Slots{{"type", alias->name.text}}));
        return elab_error(d->span, "duplicate_type_decl", {{"type", alias->name.text}}, extras);
      }
    }
    alias_spans.set(name, d->span);
    regs.aliases.set(name, AliasDef{alias->params, alias->body});
    ZORV_CHECK(lazy_position_check(Lazy_pos::Elsewhere, alias->body));
    ZORV_CHECK(closed_type_check(Closed_context::Alias_body, alias->name.text, alias->params, {}, alias->body));
  }
  return {};
}

}  // namespace

std::unordered_set<Sym> collect_user_def_names(const std::vector<SurfaceDecl>& decls) {
  std::unordered_set<Sym> out;
  for (const SurfaceDecl& d : decls) {
    if (const auto* s = std::get_if<DSig>(&d->desc)) out.insert(Sym(s->name.text));
    if (const auto* e = std::get_if<DEquation>(&d->desc)) out.insert(Sym(e->name.text));
  }
  return out;
}

Checked register_constrained_fns(IfaceEnv& ifaces, const std::vector<DefinitionGroup>& groups) {
  for (const DefinitionGroup& g : groups) {
    if (g.signature)
      ZORV_CHECK(Constraints::check_constraints(family_arity, g.span, Constraints::extract_constraints(*g.signature)));
    std::vector<Constraint> cs;
    if (g.signature) cs = Constraints::extract_constraints(*g.signature, &ifaces);
    Sym name(g.name);
    if (!cs.empty()) {
      std::vector<std::pair<Sym, Sym>> pairs;
      for (const Constraint& c : cs) pairs.emplace_back(Sym(c.class_name.text), Sym(Constraints::constraint_dict_param(c)));
      ifaces.constraints.set(name, pairs);
    } else if (ifaces.constraints.contains(name)) {
      // An unconstrained definition drops its name's constraints when the Prelude's name of
      // it is constrained (no entry, nothing to drop: the text is not built then).
      if (auto prelude_name = Sym::find("Prelude." + g.name); prelude_name && ifaces.constraints.contains(*prelude_name))
        ifaces.constraints.erase(name);
    }
  }
  return {};
}

std::vector<SurfaceDecl> type_level_decls(const std::vector<SurfaceDecl>& decls) {
  std::vector<SurfaceDecl> out;
  for (const SurfaceDecl& d : decls)
    if (!std::holds_alternative<DSig>(d->desc) && !std::holds_alternative<DEquation>(d->desc)) out.push_back(d);
  return out;
}

Elab<std::pair<DataEnv, TopGroups>> elaborate_declarations(const DataEnv& data, const PrimTable& prims,
                                                           IfaceEnv& ifaces, const std::vector<SurfaceDecl>& all_decls,
                                                           const Declaration_options& options) {
  install_driver_hooks();
  auto& regs = registries();
  const UnitState& prev = options.previous;
  // Every phase up to the grouping reads the type-level declarations alone.
  std::optional<std::vector<SurfaceDecl>> sieved;
  if (!options.type_level) sieved = type_level_decls(all_decls);
  const std::vector<SurfaceDecl>& decls = options.type_level ? *options.type_level : *sieved;
  // 1. Registries.
  recharge_table(regs.type_param_kinds, regs.type_param_kinds_snapshot);
  deverse_table(regs.type_param_kinds, data.type_param_kinds);
  recharge_table(regs.type_scope_positions, regs.type_scope_snapshot);
  deverse_table(regs.type_scope_positions, data.type_scope_params);
  recharge_table(regs.iface_param_kinds, ifaces.iface_param_kinds);
  // 2. Interface names.
  Constraints::register_interface_names(ifaces, decls);
  // 3. Effects.
  auto effects = effect_decls_of(decls);
  regs.effects.clear();
  regs.effect_scopes.clear();
  for (const auto& [e, span] : effects) {
    regs.effects.emplace_back(Sym(e.name.text), static_cast<int>(e.params.size()));
    Positions ps = effect_scope_positions(e);
    if (!ps.empty()) regs.effect_scopes.emplace_back(Sym(e.name.text), ps);
  }
  for (const auto& e : prev.effects) regs.effects.push_back(e);
  for (const auto& e : prev.effect_scopes) regs.effect_scopes.push_back(e);
  for (const auto& [name, ps] : regs.effect_scopes) ifaces.effect_scope_params.set(name, ps);
  // 4. Scoped effects are reserved to library files.
  for (const SurfaceDecl& d : decls) {
    const auto* e = std::get_if<DEffect>(&through_pub(d));
    if (e && !e->decl.region_params.empty() && !driver_is_library(options.is_library_file, d->span))
      return elab_error(d->span, "scope_effect_reserved", {{"name", e->decl.name.text}});
  }
  // 5. Type aliases.
  OrderedMap<Sym, Span> alias_spans;
  ZORV_CHECK(alias_phase(decls, options, alias_spans));
  // 6. Data environment.
  Data_env_options data_options;
  data_options.base = data;
  data_options.prelude = options.prelude;
  data_options.ifaces = &ifaces;
  data_options.alias_spans = alias_spans;
  data_options.is_library_file = options.is_library_file;
  ZORV_TRY(fresh, build_data_env(decls, data_options));
  DataEnv merged = merge_data_env(data, fresh);
  for (const auto& [name, span] : alias_spans)
    if (data.type_constructors.contains(name) && regs.aliases.contains(name)) merged.type_decls.set(name, span);
  for (const auto& [name, alias] : regs.aliases) {
    Kind_table kinds;
    ZORV_CHECK(kind_check_surface_ty(&kinds, std::nullopt, alias.body));
  }
  // 7. Families and associated effects.
  ZORV_CHECK(register_assoc_families(decls));
  for (const auto& [name, info] : prev.families)
    if (!regs.assoc_families.contains(name)) regs.assoc_families.set(name, info);
  recharge_table(regs.alias_spans, alias_spans);
  ZORV_CHECK(register_assoc_effects(ifaces, decls));
  // 8. Interfaces.
  std::vector<TopBinding> selectors;
  std::vector<DefinitionGroup> defaults;
  for (const SurfaceDecl& d : decls)
    if (const auto* i = std::get_if<DInterface>(&d->desc)) {
      ZORV_TRY(made, process_interface(merged, ifaces, i->decl, d->span));
      for (TopBinding& b : made.first) selectors.push_back(std::move(b));
      for (DefinitionGroup& g : made.second) defaults.push_back(std::move(g));
    }
  // 9. Grouping.
  ZORV_TRY(groups, group_declarations(all_decls));
  // The groups hold what the definitions need of the list; the names the user defined are
  // taken before it goes.
  std::optional<std::unordered_set<Sym>> user_defs;
  if (options.let_go_of) {
    // Only a definition named like a method asks for them (steps 14-15), and most programs
    // have none.
    auto method_named = [&](const DefinitionGroup& g) { return ifaces.methods.contains(Sym(g.name)); };
    if (options.user_decls && (std::any_of(groups.begin(), groups.end(), method_named) ||
                               std::any_of(defaults.begin(), defaults.end(), method_named)))
      user_defs = collect_user_def_names(*options.user_decls);
    *options.let_go_of = std::vector<SurfaceDecl>();
  }
  for (DefinitionGroup& g : defaults) groups.push_back(std::move(g));
  // 10. Constrained functions.
  ZORV_CHECK(register_constrained_fns(ifaces, groups));
  // 11. Implementations.
  Impl_table dict_table;
  std::unordered_set<Sym> keys;
  std::vector<TopBinding> impl_bindings;
  for (const SurfaceDecl& d : decls)
    if (const auto* i = std::get_if<DImpl>(&d->desc)) {
      ZORV_TRY(made, process_implementation(prims, merged, ifaces, keys, i->decl, d->span));
      Sym iface(i->decl.iface.text);
      for (TopBinding& b : made) {
        std::vector<Sym>& names = dict_table[iface];
        names.insert(names.begin(), b.name);
        impl_bindings.push_back(std::move(b));
      }
    }
  // 12. Implementations of earlier units that mention a replaced type are hidden.
  if (!merged.type_decls.empty()) {
    std::vector<Sym> hidden;
    for (const auto& [key, info] : ifaces.impls) {
      if (keys.count(key)) continue;
      std::optional<Sym> hit;
      for (const auto& decl : merged.type_decls) {
        const Sym& t = decl.first;
        for (const CoreType& h : info.head_types)
          if (Core::ty_mentions([&](Sym n) { return n == t; }, h)) hit = t;
        if (hit) break;
      }
      if (hit) hidden.push_back(key), ifaces.hidden_impls.set(key, *hit);
    }
    for (Sym key : hidden) ifaces.impls.erase(key);
  }
  // 13. Known types.
  Known_types known = known_types_of_data(merged);
  // 14-15. Definitions.
  std::vector<TopBinding> defs;
  // Room for every binding of step 17, so that the list is never moved as it grows.
  size_t op_count = 0;
  for (const auto& [effect, span] : effects) op_count += effect.ops.size();
  defs.reserve(groups.size() + impl_bindings.size() + op_count);
  // Number literals are rewritten in each definition while its Core is fresh, and its free
  // names taken from the result (the dependency order needs them; a large program's Core no
  // longer fits the caches by then). The literals' holes are numbered once every
  // definition is made, as if the rewrite ran over the bindings then.
  const bool ints = ifaces.methods.contains(Sym("fromNat"));
  const bool floats = ifaces.methods.contains(Sym("fromDecimal"));
  std::vector<CoreTerm> literal_holes;
  std::vector<std::optional<std::vector<Sym>>> free_names;
  free_names.reserve(defs.capacity());
  Free_names_walk free_walk;
  Diags collected;
  // Signatures written alike are elaborated once (not the Prelude's: its image keeps the
  // sharing of its nodes, and it is made once).
  Type_memo signature_memo;
  Type_memo* const signatures = options.prelude ? nullptr : &signature_memo;
  for (DefinitionGroup& g : groups) {
    Sym name(g.name);
    if (ifaces.methods.contains(name)) {
      if (!user_defs)
        user_defs = options.user_decls ? collect_user_def_names(*options.user_decls) : std::unordered_set<Sym>{};
      if (!user_defs->count(name)) continue;
    }
    auto one = [&]() -> Elab<TopBinding> {
      ZORV_TRY(declared, group_signature_ty(known, ifaces, g, signatures));
      ZORV_TRY(rhs, elaborate_def(prims, merged, g, &ifaces, declared ? &*declared : nullptr));
      if (g.signature) {
        std::vector<Constraint> cs = Constraints::extract_constraints(*g.signature, &ifaces);
        for (size_t i = cs.size(); i-- > 0;)
          rhs = Core::mk(Kind::Lam{Core::fabricated(Binder_origin{Binder_origin::Kind::Evidence, 0},
                                                    Sym(Constraints::constraint_dict_param(cs[i]))),
                                   Constraints::constraint_dict_type(cs[i]), rhs},
                         g.span);
      }
      return TopBinding{name, declared, rhs, g.span};
    };
    auto made = one();
    if (made.ok()) {
      defs.push_back(std::move(made).value());
      CoreTerm& rhs = defs.back().rhs;
      std::vector<Sym> names;
      rhs = desugar_number_literals_deferred(rhs, ints, floats, literal_holes, &names, &free_walk);
      free_names.emplace_back(std::move(names));
      // The group is not read again: its written parts are let go while they are near.
      g.equations = {};
      g.signature.reset();
      continue;
    }
    if (!options.collect) return Err(made.error());
    for (const Diagnostic& d : made.error()) collected.push_back(d);
    if (g.signature && !group_signature_ty(known, ifaces, g).ok())
      for (const Equation& eq : g.equations) {
        auto shapes = Pattern_shapes::check(merged, std::nullopt, eq.first);
        if (!shapes.ok()) {
          for (const Diagnostic& d : shapes.error()) collected.push_back(d);
          break;
        }
      }
  }
  if (!collected.empty()) return Err(std::move(collected));
  // 16. Effect operation bindings.
  ZORV_TRY(op_bindings, effect_op_bindings(&known, &ifaces, effects));
  // 17. All bindings: the definitions' literal holes are numbered first, as they come first.
  const size_t def_count = defs.size();
  std::vector<TopBinding> all = std::move(defs);
  for (TopBinding& b : impl_bindings) all.push_back(std::move(b));
  ZORV_CHECK(check_duplicate_bindings(all, effects));
  for (TopBinding& b : op_bindings) all.push_back(std::move(b));
  number_deferred_holes(literal_holes);
  literal_holes = {};
  // The bindings after the definitions have no free names yet: the ordering walks them.
  free_names.resize(all.size());
  for (size_t i = def_count; i < all.size(); ++i) all[i].rhs = desugar_number_literals(all[i].rhs, ints, floats);
  // 18. Order.
  OrderedMap<Sym, Sym> homes = Core::binding_homes(ifaces);
  ZORV_TRY(sorted, topo_sort_bindings(std::move(all), &ifaces, &dict_table, &homes, &free_names));
  // 19. Registries back.
  deverse_table(merged.type_param_kinds, regs.type_param_kinds);
  deverse_table(merged.type_scope_params, regs.type_scope_positions);
  deverse_table(ifaces.iface_param_kinds, regs.iface_param_kinds);
  // 20. Result groups.
  TopGroups out;
  out.reserve(selectors.size() + sorted.size());
  for (TopBinding& b : selectors) {
    out.emplace_back();
    out.back().push_back(std::move(b));
  }
  for (auto& g : sorted) out.push_back(std::move(g));
  for (auto& g : out)
    for (TopBinding& b : g)
      if (!Provenance::is_user_file(b.span.file)) Wrapper_body::mark_bodies(b.rhs);
  return std::make_pair(std::move(merged), std::move(out));
}

Elab<CoreTerm> elaborate_local_defs(const IfaceEnv* ifaces, const PrimTable& prims, const DataEnv& data,
                                    const Span& span, const SurfaceExpr& body, const std::vector<SurfaceDecl>& decls) {
  ZORV_TRY(groups, group_declarations(decls));
  Known_types known = known_types_of_data(data);
  std::vector<TopBinding> bindings;
  const IfaceEnv empty_ifaces;
  for (const DefinitionGroup& g : groups) {
    ZORV_TRY(declared, group_signature_ty(known, ifaces ? *ifaces : empty_ifaces, g));
    ZORV_TRY(rhs, elaborate_def(prims, data, g, ifaces));
    Span at = rhs->span;
    bindings.push_back(TopBinding{Sym(g.name), declared, rhs, at});
  }
  ZORV_TRY(inner, elaborate(prims, data, body, ifaces));
  ZORV_TRY(sorted, topo_sort_bindings(std::move(bindings), ifaces));
  CoreTerm out = inner;
  for (size_t i = sorted.size(); i-- > 0;) {
    std::vector<CoreBinding> bs;
    for (const TopBinding& b : sorted[i]) bs.push_back(CoreBinding{b.name, b.type, b.rhs});
    out = Core::mk(Kind::LetRec{std::move(bs), out}, span);
  }
  return out;
}

namespace elab_driver_detail {

// "Prelude.x = x", the alias a program outside the Prelude reaches x by.
BindingGroup prelude_alias(Sym name, const std::optional<CoreType>& type, const CoreTerm& rhs, const Span& span) {
  CoreTerm var = Core::mk(Kind::Var{name}, span);
  if (Core::binding_is_fn(type, rhs)) var->node_type = type;
  return BindingGroup{false, {CoreBinding{Sym("Prelude." + name.str()), type, var}}};
}

}  // namespace elab_driver_detail

namespace {

// The groups as one LetTop around body. From a mutable list the bindings' types and
// right-hand sides are moved out rather than shared.
template <typename Groups>
CoreTerm wrap_groups(Groups& groups, const CoreTerm& body, bool aliases) {
  std::vector<BindingGroup> out;
  for (auto& g : groups) {
    if (g.empty()) continue;
    BindingGroup group;
    group.bindings.reserve(g.size());
    for (auto& b : g) {
      if constexpr (std::is_const_v<Groups>) group.bindings.push_back(CoreBinding{b.name, b.type, b.rhs});
      else group.bindings.push_back(CoreBinding{b.name, std::move(b.type), std::move(b.rhs)});
    }
    const std::optional<bool>& known = g.front().self_recursive;
    group.recursive = g.size() > 1 || (known ? *known : is_self_recursive_binding(group.bindings.front()));
    std::vector<BindingGroup> alias_groups;
    if (aliases)
      for (size_t i = 0; i < g.size(); ++i) {
        const CoreBinding& b = group.bindings[i];
        alias_groups.push_back(elab_driver_detail::prelude_alias(b.name, b.type, b.rhs, g[i].span));
      }
    out.push_back(std::move(group));
    for (BindingGroup& a : alias_groups) out.push_back(std::move(a));
  }
  if (out.empty()) return body;
  return Core::mk(Kind::LetTop{std::move(out), body}, body->span);
}

}  // namespace

Elab<std::pair<CoreTerm, DataEnv>> elaborate_program(const DataEnv& data, IfaceEnv& ifaces, const PrimTable& prims,
                                                     const SurfaceProgram& program, const Program_options& options) {
  install_driver_hooks();
  auto& regs = registries();
  const std::vector<SurfaceDecl> type_level = type_level_decls(program.decls);
  register_effect_ops(type_level);
  for (const auto& [op, effect] : options.previous.effect_ops) regs.effect_ops.set(op, effect);
  Declaration_options decl_options;
  decl_options.collect = options.collect;
  decl_options.user_decls = &program.decls;
  decl_options.type_level = &type_level;
  decl_options.previous = options.previous;
  decl_options.is_library_file = options.is_library_file;
  if (options.let_go_of && options.let_go_of != &program.decls)
    throw InternalError("elaborate_program: the list to let go of is not the program's");
  decl_options.let_go_of = options.let_go_of;
  ZORV_TRY(declared, elaborate_declarations(data, prims, ifaces, program.decls, decl_options));
  UnitState state;
  for (const auto& [name, def] : regs.aliases) {
    const Span* s = regs.alias_spans.find(name);
    state.aliases.push_back(UnitState::Alias{name, def, s ? *s : Span::none});
  }
  std::reverse(state.aliases.begin(), state.aliases.end());
  state.effects = regs.effects;
  state.effect_scopes = regs.effect_scopes;
  for (const auto& entry : regs.assoc_families) state.families.push_back(entry);
  std::reverse(state.families.begin(), state.families.end());
  for (const auto& entry : regs.effect_ops) state.effect_ops.push_back(entry);
  std::reverse(state.effect_ops.begin(), state.effect_ops.end());
  regs.last_unit = std::move(state);

  auto& [merged, groups] = declared;
  ZORV_TRY(body, elaborate_entry(merged, ifaces, prims, program.entry));
  return std::make_pair(wrap_groups(groups, body, false), std::move(merged));
}

Elab<CoreTerm> elaborate_entry(const DataEnv& data, const IfaceEnv& ifaces, const PrimTable& prims,
                               const SurfaceExpr& entry) {
  ZORV_TRY(body, elaborate(prims, data, entry, &ifaces));
  return desugar_number_literals(body, ifaces.methods.contains(Sym("fromNat")),
                                 ifaces.methods.contains(Sym("fromDecimal")));
}

Elab<std::pair<DataEnv, TopGroups>> elaborate_prelude(const PrimTable& prims, IfaceEnv& ifaces,
                                                      const std::vector<SurfaceDecl>& decls) {
  auto& regs = registries();
  auto effects = effect_decls_of(decls);
  regs.prelude_effect_scopes.clear();
  regs.prelude_effects.clear();
  regs.prelude_effect_ops.clear();
  for (const auto& [e, span] : effects) {
    Positions ps = effect_scope_positions(e);
    if (!ps.empty()) {
      regs.prelude_effect_scopes.emplace_back(Sym(e.name.text), ps);
      ifaces.effect_scope_params.set(Sym(e.name.text), ps);
    }
    regs.prelude_effects.emplace_back(Sym(e.name.text), static_cast<int>(e.params.size()));
    for (const auto& op : e.ops) regs.prelude_effect_ops.emplace_back(Sym(op.first), Sym(e.name.text));
  }
  Declaration_options options;
  options.prelude = true;
  // A Prelude author fixes every faulty definition in one pass: all of them are reported.
  options.collect = true;
  options.is_library_file = [](std::string_view) { return true; };
  return elaborate_declarations(Core::empty_data_env(), prims, ifaces, decls, options);
}

CoreTerm wrap_prelude_bindings(const TopGroups& groups, const CoreTerm& body, bool aliases) {
  return wrap_groups(groups, body, aliases);
}

CoreTerm wrap_lowered_prelude(const std::vector<BindingGroup>& groups, const CoreTerm& body) {
  std::vector<BindingGroup> out;
  for (const BindingGroup& g : groups) {
    if (g.bindings.empty()) continue;
    out.push_back(g);
    for (const CoreBinding& b : g.bindings)
      out.push_back(elab_driver_detail::prelude_alias(b.name, b.type, b.rhs, b.rhs->span));
  }
  if (out.empty()) return body;
  return Core::mk(Kind::LetTop{std::move(out), body}, body->span);
}

}  // namespace zorv::Elaborator
