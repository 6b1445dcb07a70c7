// What the C generator's tests share: switch scopes, a small data environment, Core
// builders, a translation unit around a generator's registration that gcc can build, and the
// text of an internal error.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"
#include "c_backend/harness/harness_unit.h"
#include "core/con_key.h"

namespace zorv::C_backend::gen_test {

using Vars = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Sets environment variables for one scope and puts the previous values back.
class Env_scope {
 public:
  explicit Env_scope(const Vars& vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  ~Env_scope() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
      else unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Every switch the generator reads, unset.
inline std::vector<std::pair<std::string, std::optional<std::string>>> all_unset() {
  std::vector<std::pair<std::string, std::optional<std::string>>> v;
  for (const char* n :
       {"ZORV_C_MEM", "ZORV_C_NO_TRMC", "ZORV_C_NO_BUILDER_TRMC", "ZORV_C_NO_LAZYCONS", "ZORV_C_NO_LAZYSPEC",
        "ZORV_C_NO_NATIVE_LOOPS", "ZORV_C_NO_RAW_LOOPS", "ZORV_C_NO_GUARD_MEMO", "ZORV_C_NO_ARR_IMM_GUARD",
        "ZORV_C_NO_BOOLCOND_VERSION", "ZORV_C_NO_FIX_LANE", "ZORV_NO_FIX64", "ZORV_C_NO_LANE_BORROW_ARG",
        "ZORV_C_NO_RC_BOOL_SCRUT_ELIDE", "ZORV_C_NO_RC_BOOL_CELL_ELIDE", "ZORV_C_NO_MATCH_TREE",
        "ZORV_C_NO_SUM_UNBOX", "ZORV_C_NO_ENUM_FIELD_UNBOX", "ZORV_C_NO_REUSE_EXT", "ZORV_C_NO_REUSE_LETREC_MOVE",
        "ZORV_C_NO_HUSK_CROSS", "ZORV_C_NO_CLAIM_ARGSITE", "ZORV_C_NO_BORROW", "ZORV_C_RC_DIAG",
        "ZORV_C_NO_DEC_INLINE", "ZORV_C_NO_RC_DROP_ELIDE", "ZORV_C_NO_WHNF_ELIDE", "ZORV_C_NO_OPERAND_FORCE_ELIDE",
        "ZORV_C_NO_RUN_CASE", "ZORV_C_NO_STATE_HANDLERS", "ZORV_C_NO_TAIL_BLOCK", "ZORV_C_NO_TAIL_RESUME", "ZORV_C_NO_DIRECT_CLAUSE", "ZORV_C_NO_BOOL_COND", "ZORV_C_DEBUG_LOOPS", "ZORV_C_NO_MIMALLOC"})
    v.emplace_back(n, std::nullopt);
  return v;
}

inline errors::Catalog catalog() { return errors::Catalog::load(errors::Locale::En).value(); }

inline DataEnv shapes() {
  DataEnv env = Core::empty_data_env();
  auto con = [&](const char* type, const char* name, std::vector<CoreType> fields) {
    ConstructorInfo info;
    info.type_name = Sym(type);
    info.key = Con_key::qualified(type, name);
    info.fields = std::move(fields);
    Core::register_constructor(env, info);
  };
  con("Color", "Red", {});
  con("Color", "Green", {});
  con("Color", "Blue", {});
  con("Shape", "Circle", {Core::ty_named(Sym("Color")), Core::ty_int()});
  con("Shape", "Dot", {Core::ty_named(Sym("Color"))});
  return env;
}

inline CoreTerm con(const char* key, std::vector<CoreTerm> args = {}) { return Core::mk(Kind::Con{Sym(key), std::move(args)}); }
inline CorePattern pcon(const char* key, std::vector<CorePattern> args = {}) {
  return Core::mk_pat(Pat::Con{Sym(key), std::move(args)});
}
inline CoreTerm int_lit(int n) { return Core::mk(Kind::IntLit{Big_int(n)}); }

// A generator whose switches are those of the given strategy with everything else on.
inline void set_strategy(Generator& g, const std::string& mem) {
  Env_scope clear(all_unset());
  Env_scope set(Vars{{"ZORV_C_MEM", mem}});
  g.sw = Switches::read();
}

// The unit of a generator whose registration is done, around a zorv_run returning S_Unit
// (harness/harness_unit.h writes the tables, the singletons and the lazy band's loop).
inline std::string test_unit(Generator& g) { return Harness::unit(g, {}, "S_Unit"); }

// The text of the internal error that f raises, or "no failure".
inline std::string ice_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const Backend_ice& e) {
    return e.text;
  }
  return "no failure";
}

inline std::string run_command(const std::string& cmd, int& status) {
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  if (!p) {
    status = -1;
    return out;
  }
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  status = pclose(p);
  return out;
}
}  // namespace zorv::C_backend::gen_test
