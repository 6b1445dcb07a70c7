// Building the typing context, its scoped copies, and the checker's process-wide state.
#include "typechecker/engine/tcx.h"

#include "typechecker/explanations/explain.h"
#include "typechecker/resolution/resolve.h"

#include <cstdlib>

namespace zorv {

Tcx Tcx::create(DataEnv data_env, IfaceEnv iface_env) {
  Tcx ctx;
  ctx.state = make_rc<Tcx_state>();
  Tcx_state& s = *ctx.state;
  s.data_env = std::move(data_env);
  s.iface_env = std::move(iface_env);
  s.binding_homes = Core::binding_homes(s.iface_env);
  for (const auto& [name, info] : s.iface_env.interfaces) {
    for (const auto& [family, arity] : info.families) s.associated_types.set(family, {name, arity});
    for (const auto& [effect, arity] : info.effects) s.associated_effects.set(effect, name);
  }
  for (const auto& [key, impl] : s.iface_env.impls)
    if (impl.overrides) s.overriding_methods.set(impl.iface, Unit{});
  s.has_families = !s.associated_types.empty();
  s.has_assoc_effects = !s.associated_effects.empty();
  Typechecker::install_family_hooks(ctx);
  return ctx;
}

namespace {

// Empties a table front to back. Letting go of an entry touches what its key and value point
// to (their counts, and what they alone hold); `fetch` asks for those a few entries ahead,
// so that the misses of several entries overlap instead of coming one after another, as
// they would in the table's own destructor.
template <typename Table, typename Fetch, typename Fetch_inner>
void release_ahead(Table& table, Fetch fetch, Fetch_inner fetch_inner) {
  constexpr size_t ahead = 8;
  const size_t n = table.size();
  auto at = [&](size_t i) -> auto& { return *(table.begin() + static_cast<std::ptrdiff_t>(i)); };
  for (size_t i = 0; i < n; ++i) {
    if (i + ahead < n) fetch(at(i + ahead));
    if (i + ahead / 2 < n) fetch_inner(at(i + ahead / 2));
    at(i) = {};
  }
  table.clear();
}

}  // namespace

Tcx_state::~Tcx_state() {
  release_ahead(
      calls,
      [](const auto& entry) {
        __builtin_prefetch(entry.first.get());
        __builtin_prefetch(entry.second.photo.get());
      },
      [](const auto& entry) {
        if (const CallPhoto* photo = entry.second.photo.get()) {
          __builtin_prefetch(photo->params.data());
          __builtin_prefetch(photo->obligations.data());
        }
      });
  release_ahead(
      node_types, [](const auto& entry) { __builtin_prefetch(entry.second.get()); },
      [](const auto& entry) {
        if (!entry.second) return;
        if (const auto* v = std::get_if<It::IVar>(&entry.second->desc)) __builtin_prefetch(v->cell.get());
      });
}

namespace Typechecker {

Tcx at_unit(const Tcx& ctx, std::string_view ns, std::string_view unit) {
  Tcx copy = ctx;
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
  for (auto it = tvars.rbegin(); it != tvars.rend(); ++it) copy.type_var_scope = copy.type_var_scope.push(*it);
  for (auto it = rvars.rbegin(); it != rvars.rend(); ++it) copy.row_var_scope = copy.row_var_scope.push(*it);
  return copy;
}

namespace {
Engine_globals& engine_globals_instance() {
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
  g.reset();
  g.bind_hook = &wake_obligations;
  if (const char* name = std::getenv("ZORV_DEBUG_RESOLVE")) g.trace_name = name;
}

}  // namespace Typechecker

}  // namespace zorv
