// Core terms built by hand for the C generator's tests (beside c_gen_support.h), and a
// generator's switches with some variables set.
#pragma once

#include <string>
#include <vector>

#include "c_backend/c_gen.h"
#include "c_backend/c_gen_support.h"

namespace zorv::C_backend::gen_kit {

using gen_test::Env_scope;
using gen_test::Vars;

inline CoreTerm var(const char* x) { return Core::mk(Kind::Var{Sym(x)}); }
// f applied to the arguments one at a time.
inline CoreTerm app(CoreTerm f, const std::vector<CoreTerm>& args) {
  for (const CoreTerm& a : args) f = Core::mk(Kind::App{f, a});
  return f;
}
inline CoreTerm call(const char* f, const std::vector<CoreTerm>& args) { return app(var(f), args); }
inline CoreTerm lam(const std::vector<const char*>& xs, CoreTerm body) {
  for (auto it = xs.rbegin(); it != xs.rend(); ++it) body = Core::mk(Kind::Lam{Core::fab(Sym(*it)), {}, body});
  return body;
}
inline CoreTerm let_in(const char* x, CoreTerm rhs, CoreTerm body) {
  return Core::mk(Kind::Let{Sym(x), {}, std::move(rhs), std::move(body)});
}
inline CoreTerm prim(const CorePrim& p, std::vector<CoreTerm> args) { return Core::mk(Kind::Prim{p, std::move(args)}); }
inline CoreTerm prim(const char* name, std::vector<CoreTerm> args) {
  return prim(Prim::Basic{*Core::prim_op_of_name(name)}, std::move(args));
}
inline CoreTerm delay(CoreTerm t) { return Core::mk(Kind::Delay{std::move(t)}); }
inline CoreTerm force(CoreTerm t) { return Core::mk(Kind::Force{std::move(t)}); }
inline CoreTerm annot(CoreTerm t) { return Core::mk(Kind::Annot{std::move(t), Core::ty_int()}); }
inline CorePattern pvar(const char* x) { return Core::mk_pat(Pat::Var{Core::fab(Sym(x))}); }
inline CorePattern pwild() { return Core::mk_pat(Pat::Wild{}); }
inline CoreTerm case_of(CoreTerm scrutinee, std::vector<CaseArm> arms) {
  return Core::mk(Kind::Case{std::move(scrutinee), std::move(arms), CaseOrigin{}});
}
// A program of top-level definitions in one group, then its entry.
inline CoreTerm program(std::vector<CoreBinding> defs, CoreTerm entry) {
  BindingGroup group;
  group.bindings = std::move(defs);
  return Core::mk(Kind::LetTop{{group}, std::move(entry)});
}

// The switches of the strategy with the given variables set (every other one unset).
inline void set_switches(Generator& g, const std::string& mem, const Vars& more) {
  Env_scope clear(gen_test::all_unset());
  Env_scope set(Vars{{"ZORV_C_MEM", mem}});
  Env_scope extra(more);
  g.sw = Switches::read();
  g.bool_cond_on = g.sw.bool_cond_on;
}

}  // namespace zorv::C_backend::gen_kit
