// Building the typing context, its scoped copies, and the checker's process-wide state.
#include "typechecker/tcx.h"

#include "typechecker/explain.h"
#include "typechecker/resolve.h"

#include <cstdlib>

namespace zorv {

// Builds a typing context around one shared Tcx_state and derives from it the lookup tables and
// flags that later steps consult. The scoped helpers copy the context and change the namespace,
// scope or variable lists of the copy, so the caller's context keeps its own. Apart from contexts,
// a single Engine_globals object holds the process-wide hook, counter and trace name. init() has
// to run before a check that relies on wake_obligations, since the default hook does nothing.
Tcx Tcx::create(DataEnv data_env, IfaceEnv iface_env) {
  Tcx ctx;
  ctx.state = make_rc<Tcx_state>();
  Tcx_state& s = *ctx.state;
  s.data_env = std::move(data_env);
  s.iface_env = std::move(iface_env);
  // Reads the environment through s, because the iface_env parameter has been moved from by now.
  s.binding_homes = Core::binding_homes(s.iface_env);
  for (const auto& [name, info] : s.iface_env.interfaces) {
    for (const auto& [family, arity] : info.families) s.associated_types.set(family, {name, arity});
    for (const auto& [effect, arity] : info.effects) s.associated_effects.set(effect, name);
  }
  // The key is the interface, not the impl, so several overriding impls of one interface leave a
  // single entry.
  for (const auto& [key, impl] : s.iface_env.impls)
    if (impl.overrides) s.overriding_methods.set(impl.iface, Unit{});
  // Both flags are taken after the loops have filled the tables. zonk_row_with uses
  // has_assoc_effects to skip label reduction altogether.
  s.has_families = !s.associated_types.empty();
  s.has_assoc_effects = !s.associated_effects.empty();
  Typechecker::install_family_hooks(ctx);
  return ctx;
}

namespace Typechecker {

Tcx at_unit(const Tcx& ctx, std::string_view ns, std::string_view unit) {
  Tcx copy = ctx;
  // An empty namespace means "keep the current one", whereas an empty unit does replace the scope.
  if (!ns.empty()) copy.current_namespace = std::string(ns);
  copy.current_scope = std::string(unit);
  return copy;
}

Tcx in_namespace(const Tcx& ctx, std::string_view ns) {
  Tcx copy = ctx;
  if (!ns.empty()) copy.current_namespace = std::string(ns);
  return copy;
}

Tcx with_type_vars(const Tcx& ctx, const std::vector<std::pair<Sym, Ity>>& tvars,
                   const std::vector<std::pair<Sym, Irow>>& rvars) {
  Tcx copy = ctx;
  // Pushed from last to first: for {a, b}, b goes on first and a last, so a ends up as the newest
  // entry. The row variables follow the same order.
  for (auto it = tvars.rbegin(); it != tvars.rend(); ++it) copy.type_var_scope = copy.type_var_scope.push(*it);
  for (auto it = rvars.rbegin(); it != rvars.rend(); ++it) copy.row_var_scope = copy.row_var_scope.push(*it);
  return copy;
}

namespace {
Engine_globals& engine_globals_instance() {
  // Created on first use and never deleted, so it stays valid during the destruction of other
  // statics. The reset() inside gives bind_hook a value even before init() has run.
  static Engine_globals* g = [] {
    auto* fresh = new Engine_globals();
    fresh->reset();
    return fresh;
  }();
  return *g;
}
}  // namespace

void Engine_globals::reset() {
  bind_hook = [](const Tcx&, const Span&, bool, const std::optional<TypeCell>&, int, const Ity&) -> TcResult<Unit> {
    return Unit{};
  };
  eta_counter = 0;
  trace_name.clear();
}

Engine_globals& globals() { return engine_globals_instance(); }

void init() {
  Engine_globals& g = globals();
  // Must come before the hook is set, since reset() would put the accepting default back. It also
  // clears the trace name, which then stays empty unless the environment variable exists.
  g.reset();
  g.bind_hook = &wake_obligations;
  if (const char* name = std::getenv("ZORV_DEBUG_RESOLVE")) g.trace_name = name;
}

}  // namespace Typechecker

}  // namespace zorv
