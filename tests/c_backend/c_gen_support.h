// What the C generator's tests share: switch scopes, a small data environment, Core
// builders, and a translation unit around a generator's registration that gcc can build.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"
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
        "ZORV_C_NO_HUSK_CROSS", "ZORV_C_NO_CLAIM_ARGSITE", "ZORV_C_RC_DIAG", "ZORV_C_NO_DEC_INLINE",
        "ZORV_C_NO_RC_DROP_ELIDE", "ZORV_C_NO_WHNF_ELIDE", "ZORV_C_NO_OPERAND_FORCE_ELIDE", "ZORV_C_NO_RUN_CASE",
        "ZORV_C_NO_BOOL_COND", "ZORV_C_DEBUG_LOOPS", "ZORV_C_NO_MIMALLOC"})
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

// The tables that the unit needs around the runtime, written by the test from the
// generator's registration (the real writers come with the definitions).
inline std::string test_tables(const Generator& g) {
  std::vector<std::tuple<std::string, int, int, std::string, std::string>> tags;  // name, tag, arity, cons, pack
  for (const auto& [key, tag] : g.con_tags) {
    int arity = g.con_arity.at(key);
    if (const Packed_con* p = g.packed_cons.find(key)) {
      for (size_t i = 0; i < p->enum_keys.size(); ++i)
        tags.emplace_back(g.ctag_comb(key, static_cast<int>(i)), tag + static_cast<int>(i), arity - 1,
                          Con_key::display(key.view()), Con_key::display(p->enum_keys[i].view()));
    } else {
      tags.emplace_back(C_emit::ctag(key.view()), tag, arity, Con_key::display(key.view()), "");
    }
  }
  std::sort(tags.begin(), tags.end(), [](const auto& a, const auto& b) { return std::get<1>(a) < std::get<1>(b); });
  std::string e = "enum { ", ar = "const signed char TAG_ARITY[] = { ", cn = "const char* CONS_NAME[] = { ",
              pk = "const char* const ZORV_PACK_ENUM[] = { ";
  for (size_t i = 0; i < tags.size(); ++i) {
    const auto& [name, tag, arity, cons, pack] = tags[i];
    const char* sep = i ? ", " : "";
    e += sep + name + "=" + std::to_string(tag);
    ar += sep + std::to_string(arity);
    cn += sep + ("\"" + C_emit::c_string_lit(cons) + "\"");
    pk += sep + (pack.empty() ? std::string("0") : "\"" + pack + "\"");
  }
  std::string out = e + " };\n" + ar + " };\n" + cn + " };\n";
  if (!g.packed_cons.empty()) out += pk + " };\n";
  if (g.sw.lxr_mode) out += "const int ZORV_NTAGS = " + std::to_string(tags.size()) + ";\n";
  out += "const ConEnt ZORV_CONS[1] = { { \"\", 0, 0 } };\nconst int ZORV_CONS_N = 0;\n";
  out += "const char* const ZORV_LISTLIKE[] = { \"\" };\nconst int ZORV_LISTLIKE_N = 0;\n";
  for (const auto& [key, _] : g.nullary_cons) {
    if (g.sw.sum_unbox_on)
      out += "static const zorv " + C_emit::csing(key.view()) + " = MK_SUM(" + C_emit::ctag(key.view()) + ");\n";
    else
      out += "static zorv " + C_emit::csing(key.view()) + ";\n";
  }
  out += "static const char* zorv_thunk_name(void* p){ (void)p; return 0; }\n";
  if (g.lazy_band_open) out += "static zorv zorv_lazy_whnf(zorv v){ return v; }\n";
  return out;
}

// The unit of a generator whose registration is done, with the test's tables.
inline std::string test_unit(Generator& g) {
  std::string out;
  g.unit_no_mimalloc(out);
  g.unit_error_texts(out);
  g.unit_lazy_defines(out);
  g.unit_strategy_runtime(out);
  g.unit_rc_diag(out);
  g.unit_husk_free(out);
  g.unit_husk_diag(out);
  g.unit_shared_runtime(out);
  g.unit_force_diag(out);
  out += test_tables(g);
  g.entry_code = "S_Unit";
  g.unit_run(out);
  g.unit_main(out);
  return out;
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
