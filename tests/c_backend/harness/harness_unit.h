// Translation units around functions a test writes: the generator's own unit (tables,
// descriptors, singletons, declarations, zorv_run and main) with the given definitions, extra
// lifted functions and entry. Shared by the unit tests and the cc-harness tool, whose --tail
// form writes every function in the statement form under any strategy (the generator itself
// writes a Boehm function that is no worker as one expression).
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "c_backend/c_gen.h"

namespace zorv::C_backend::Harness {

// f (name, arity, parameters, body) for every reachable top-level definition, first of its
// name, in program order. A worker needs the lane compilers, which the harness forms do not
// have: Backend_ice.
template <class F>
void each_def(Generator& g, F f) {
  std::unordered_set<Sym> emitted;
  for (const auto& [name, rhs] : g.defs) {
    if (!g.is_reachable(name) || !emitted.insert(name).second) continue;
    if (g.worker_of(name)) spike_fail("harness: " + std::string(name.view()) + " has lanes (a worker)");
    const int n = C_ownership::arity_of(rhs);
    auto [params, body] = C_ownership::strip_lams(n, rhs);
    f(name, n, params, body);
  }
}

// The definitions in the statement form, bodies compiled in tail position, as the definition
// compiler writes a function that is no worker under reference counting (a leading husk
// parameter and a closure entry "o_f_clos"), under every strategy. A top-level value returns
// its compiled body on every call (no memoised values).
inline std::vector<Compiled_def> compile_defs_tail(Generator& g) {
  std::vector<Compiled_def> out;
  each_def(g, [&](Sym name, int n, const std::vector<Sym>& params, const CoreTerm& body) {
    const std::string c = cname_of(name);
    if (n == 0) {
      out.push_back({c, 0, "static zorv " + c + "(void){ return " + g.cc(body) + "; }\n"});
      return;
    }
    std::string ps, wrapper, stmts;
    std::vector<std::string> owned;
    for (size_t i = 0; i < params.size(); ++i) {
      ps += (i ? ",zorv " : "zorv ") + cname_of(params[i]);
      if (g.param_owned(name, static_cast<int>(i))) owned.push_back(cname_of(params[i]));
    }
    if (g.sw.rc_mode) {
      std::string as, bs;
      for (int i = 0; i < n; ++i) {
        as += (i ? ",zorv _a" : "zorv _a") + std::to_string(i);
        bs += ",_a" + std::to_string(i);
      }
      wrapper = "static zorv " + c + "_clos(" + as + "){ return " + c + "(0" + bs + "); }\n";
      ps = "zorv _hk," + ps;
      const int t = g.fn_target_arity(body);
      g.target_arity[name] = t;
      Tokens husk;
      if (g.sw.reuse_ext_on && t > 0) husk.emplace_back("_hk", t);
      stmts = g.cc_tail_tok(husk, owned, body);
    } else {
      stmts = g.cc_tail(owned, body);
    }
    out.push_back({c, n, wrapper + "static zorv " + c + "(" + ps + "){ " + stmts + " }\n"});
  });
  return out;
}

// The unit of a generator whose preparation (or registration) is done, with these
// definitions, the extra functions among the lifted ones, and the entry's C expression.
inline std::string unit(Generator& g, std::vector<Compiled_def> defs, const std::string& entry,
                        const std::vector<Lifted_def>& extra = {}) {
  g.compiled = std::move(defs);
  for (const Lifted_def& f : extra) g.lifted.push_back(f);
  g.entry_code = entry;
  return g.assemble();
}

}  // namespace zorv::C_backend::Harness
