// Helpers of the checker's tests on hand-built Core: a context with no evicted values, spans,
// variables, monomorphic schemes and a diagnostic's slots.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "typechecker/checking/checker.h"

namespace zorv::checker_test {

using namespace Typechecker;

inline const OrderedMap<Sym, std::shared_ptr<const Eviction>> chk_no_evictions;
inline Tcx chk_ctx(DataEnv data = Core::empty_data_env()) {
  Tcx ctx = Tcx::create(std::move(data), Core::empty_iface_env());
  ctx->evicted_values = &chk_no_evictions;
  return ctx;
}
// A context whose one interface declares the given associated types (name, arity).
inline Tcx chk_ctx_with_families(Sym iface, std::vector<std::pair<Sym, int>> families) {
  IfaceEnv ifaces = Core::empty_iface_env();
  InterfaceInfo info;
  info.name = iface;
  info.families = std::move(families);
  ifaces.interfaces.set(info.name, info);
  return Tcx::create(Core::empty_data_env(), ifaces);
}
// A context as the checker creates it, evicted values unset.
inline Tcx new_ctx(DataEnv data = Core::empty_data_env()) { return Tcx::create(std::move(data), Core::empty_iface_env()); }
inline Ity named(const char* n) { return Itys::con(Sym(n)); }
// "ok", or the key of the first diagnostic.
inline std::string key_of(const TcResult<Unit>& r) { return r.ok() ? "ok" : r.error()[0].key; }
inline Span chk_span(int64_t start, int64_t stop, int line = 1, int64_t fabricated = 0) {
  Span s;
  s.file = Sym("t.zv");
  s.start = Position{int32_t(start), line, 1};
  s.stop = Position{int32_t(stop), line, 1};
  s.fabricated = fabricated;
  return s;
}
inline CoreTerm chk_var(const char* n, Span s = Span::none) { return Core::mk(Kind::Var{Sym(n)}, s); }
inline Scheme chk_mono(Ity t) { return mono(std::move(t)); }
inline std::string chk_slot(const Diagnostic& d, std::string_view name) {
  for (const auto& [k, v] : d.slots)
    if (k == name) return v;
  return "<none>";
}

}  // namespace zorv::checker_test
