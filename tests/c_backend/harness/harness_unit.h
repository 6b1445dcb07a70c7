// The translation unit around what the expression compiler makes, written by the tests until
// the generator writes its definitions and tables itself: the constructor tables, the
// singletons, every reachable top-level definition as a plain function returning its
// compiled body (the Boehm form, no memoised values, no workers), the lifted functions, the
// thunk names, the lazy band's loop, zorv_run and main. Shared by the unit tests and the
// cc-harness tool.
#pragma once

#include <algorithm>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"
#include "c_backend/c_runtime.h"
#include "c_backend/unicode_tables.h"
#include "core/con_key.h"

namespace zorv::C_backend::Harness {

// "static zorv NAME(zorv,...);" or "(void)".
inline std::string decl_plain(const std::string& name, int arity) {
  if (arity == 0) return "static zorv " + name + "(void);\n";
  std::string ps;
  for (int i = 0; i < arity; ++i) ps += i ? ",zorv" : "zorv";
  return "static zorv " + name + "(" + ps + ");\n";
}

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

// "static zorv o_f(zorv o_x,...){ return BODY; }", a value "static zorv o_v(void){ ... }".
inline std::vector<Compiled_def> compile_defs(Generator& g) {
  std::vector<Compiled_def> out;
  each_def(g, [&](Sym name, int n, const std::vector<Sym>& params, const CoreTerm& body) {
    std::string ps;
    for (size_t i = 0; i < params.size(); ++i) ps += (i ? ",zorv " : "zorv ") + cname_of(params[i]);
    const std::string c = cname_of(name);
    out.push_back({c, n, "static zorv " + c + "(" + (n ? ps : "void") + "){ return " + g.cc(body) + "; }\n"});
  });
  return out;
}

// The definitions in the statement form, bodies compiled in tail position, as the definition
// compiler writes a function that is no worker: under reference counting a leading husk
// parameter and a closure entry "o_f_clos" (returned in `decls` with every prototype). A top-level
// value returns its compiled body on every call (no memoised values).
inline std::vector<Compiled_def> compile_defs_tail(Generator& g, std::string& decls) {
  std::vector<Compiled_def> out;
  each_def(g, [&](Sym name, int n, const std::vector<Sym>& params, const CoreTerm& body) {
    const std::string c = cname_of(name);
    if (n == 0) {
      decls += decl_plain(c, 0);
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
      decls += decl_plain(c + "_clos", n) + decl_plain(c, n + 1);
      ps = "zorv _hk," + ps;
      const int t = g.fn_target_arity(body);
      g.target_arity[name] = t;
      Tokens husk;
      if (g.sw.reuse_ext_on && t > 0) husk.emplace_back("_hk", t);
      stmts = g.cc_tail_tok(husk, owned, body);
    } else {
      decls += decl_plain(c, n);
      stmts = g.cc_tail(owned, body);
    }
    out.push_back({c, n, wrapper + "static zorv " + c + "(" + ps + "){ " + stmts + " }\n"});
  });
  return out;
}

// The tag enumeration, TAG_ARITY, the tag count under lxr, CONS_NAME, ZORV_PACK_ENUM when a
// constructor is packed, no constructor descriptors and no list-like types (the typed
// printer prints structurally), and the Unicode tables when the program reads them.
inline std::string tables(const Generator& g) {
  std::vector<std::tuple<std::string, int, int, std::string, std::string>> tags;  // name, tag, arity, cons, pack
  for (const auto& [key, tag] : g.con_tags) {
    const int arity = g.con_arity.at(key);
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
  std::string out = e + " };\n" + ar + " };\n";
  if (g.sw.lxr_mode) out += "const int ZORV_NTAGS = " + std::to_string(tags.size()) + ";\n";
  out += cn + " };\n";
  if (!g.packed_cons.empty()) out += pk + " };\n";
  out += "const ConEnt ZORV_CONS[1] = { { \"\", 0, 0 } };\nconst int ZORV_CONS_N = 0;\n";
  out += "const char* const ZORV_LISTLIKE[] = { \"\" };\nconst int ZORV_LISTLIKE_N = 0;\n";
  if (g.needs_unicode) out += unicode_tables() + std::string(C_runtime::unicode_text());
  return out;
}

// The singletons, the declarations, the definitions, the lifted functions, the thunk names
// and, with the lazy band, its loop over the program's lazy sites.
inline std::string functions(const Generator& g, const std::vector<Compiled_def>& defs, const std::string* decls = nullptr) {
  std::string out;
  for (const auto& [key, _] : g.nullary_cons) {
    if (g.sw.sum_unbox_on)
      out += "static const zorv " + C_emit::csing(key.view()) + " = MK_SUM(" + C_emit::ctag(key.view()) + ");\n";
    else
      out += "static zorv " + C_emit::csing(key.view()) + ";\n";
  }
  if (decls) out += *decls;
  else
    for (const Compiled_def& d : defs) out += decl_plain(d.cname, d.arity);
  for (const Lifted_def& l : g.lifted) out += decl_plain(l.name, l.params);
  for (const Compiled_def& d : defs) out += d.code;
  for (const Lifted_def& l : g.lifted) out += l.code;
  out += "static const char* zorv_thunk_name(void* fp){\n";
  for (const auto& [fn, shown] : g.thunk_names)
    out += "  if(fp==(void*)&" + fn + ") return \"" + C_emit::c_string_lit(shown) + "\";\n";
  out += "  (void)fp; return 0;\n}\n";
  if (g.lazy_band_open) {
    out +=
        "static zorv zorv_lazy_whnf(zorv v){\n  for(;;){\n    switch(CELL(v)->tag){\n"
        "      case TAG_IND: { Cell* c=CELL(v); zorv r=c->f[0];\n"
        "        if(IS_HEAP(r)&&CELL(r)->tag==TAG_IND){ zorv t=zorv_inc(CELL(r)->f[0]); c->f[0]=t; "
        "ZORV_LXR_WRITE_BARRIER(c,0,t); zorv_dec(r); r=t; }\n"
        "        zorv_inc(r); zorv_dec(v); v=r; break; }\n"
        "      case TAG_THUNK: { zorv w=zorv_inc(zorv_force_slow(v)); zorv_dec(v); v=w; break; }\n";
    for (const Lazy_site& s : g.lazy_sites) {
      out += "      case " + C_emit::ctag(s.site_tag.view()) + ": v=" + s.step_fn + "(v); break;\n";
      out += "      case " + C_emit::ctag(s.busy_tag.view()) + ": zorv_self_read(0);\n";
    }
    out += "      default: __builtin_trap();    }\n    if(!(IS_HEAP(v)&&CELL(v)->tag>=ZORV_LAZY_BASE)) return v;\n  }\n}\n";
  }
  return out;
}

// The whole unit of a generator whose preparation is done, with the definitions compiled by
// `compile_defs` and the entry's C expression.
inline std::string unit(Generator& g, const std::vector<Compiled_def>& defs, const std::string& entry,
                        const std::string* decls = nullptr) {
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
  out += tables(g);
  out += functions(g, defs, decls);
  g.entry_code = entry;
  g.unit_run(out);
  g.unit_main(out);
  return out;
}

}  // namespace zorv::C_backend::Harness
