// What ties the compiled functions of a unit together: the nullary constructors' singletons,
// the forward declarations, the function texts, the names of thunk code for the self-read
// error, and the loop that steps a lazy-band cell to weak head normal form.
#include <algorithm>

#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"

namespace zorv::C_backend {

namespace {

std::string zorvs(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += i ? ",zorv" : "zorv";
  return out;
}

}  // namespace

// A function of no parameter is declared "(void)": "()" would leave its parameters unchecked.
std::string Generator::decl_plain(std::string_view name, int arity) {
  return fill("static zorv %s(%s);\n", {name, arity == 0 ? "void" : zorvs(arity)});
}

// Under reference counting a function takes the husk first, and its closure entry does not.
std::string Generator::decl(std::string_view name, int arity) const {
  if (!sw.rc_mode || arity == 0) return decl_plain(name, arity);
  return fill("static zorv %s(%s);\nstatic zorv %s_clos(%s);\n", {name, zorvs(arity + 1), name, zorvs(arity)});
}

// With sum immediates a singleton is a constant; otherwise a cell that main allocates.
void Generator::unit_singletons(std::string& out) {
  for (const auto& [key, _] : nullary_cons) {
    const std::string s = C_emit::csing(key.view());
    if (sw.sum_unbox_on) out += fill("static const zorv %s = MK_SUM(%s);\n", {s, C_emit::ctag(key.view())});
    else out += fill("static zorv %s;\n", {s});
  }
}

void Generator::unit_declarations(std::string& out) {
  for (const Compiled_def& d : compiled) out += decl(d.cname, d.arity);
  for (const std::string& t : decl_texts) out += t;
  for (const Lifted_def& l : lifted) out += decl_plain(l.name, l.params);
  unit_direct_sites(out);
}

// A site's macros: zorv_kN_want, the list of the clause functions whose answers the site may
// keep (0: any), and zorv_kN(site, arguments...), what a hit calls. Every function of the list
// is a compilation of the same clause, whose direct form any of them stands for.
void Generator::unit_direct_sites(std::string& out) {
  for (const auto& [key, site] : direct_sites) {
    const auto* fns = answering_fns.find(key);
    const int n = site.number, arity = site.arity;
    std::string params = "s", args;
    for (int i = 0; i < arity; ++i) {
      params += fill(",a%d", {num(i)});
      args += fill("a%d,", {num(i)});
    }
    const bool one = fns && std::all_of(fns->begin(), fns->end(), [&](const Answering_fn& a) {
      return a.clause == fns->front().clause && !a.direct.empty();
    });
    if (one) {
      std::string wants;
      for (const Answering_fn& a : *fns) wants += a.fn + ",";
      out += fill("static zorv (*const zorv_k%d_wants[])(zorv,zorv)={%s0};\n", {num(n), wants});
      out += fill("#define zorv_k%d_want zorv_k%d_wants\n", {num(n), num(n)});
      out += fill("#define zorv_k%d(%s) ZORV_K_DIRECT%d(%s,%s(s)->box)\n",
                  {num(n), params, num(arity), fns->front().direct, args});
    } else {
      out += fill("#define zorv_k%d_want 0\n", {num(n)});
      out += fill("#define zorv_k%d(%s) ZORV_K_CACHED%d(%s)\n", {num(n), params, num(arity), params});
    }
  }
}

void Generator::unit_functions(std::string& out) {
  for (const Compiled_def& d : compiled) out += d.code;
  for (const Lifted_def& l : lifted) out += l.code;
}

void Generator::unit_thunk_name(std::string& out) {
  out += "static const char* zorv_thunk_name(void* fp){\n";
  for (const auto& [fn, shown] : thunk_names)
    out += fill("  if(fp==(void*)&%s) return \"%s\";\n", {fn, C_emit::c_string_lit(shown)});
  out += "  (void)fp; return 0;\n}\n";
}

// The loop owns v: each step consumes the reference it is given and holds one on its result.
// A chain of two indirections loses a link at each pass; a site cell found busy is being
// computed, so reading it is a self-read; any other band tag means corrupted memory. Only a
// site's step makes an indirection, so a program without sites has no indirection case.
void Generator::unit_lazy_whnf(std::string& out) {
  if (!lazy_band_open) return;
  out += "static zorv zorv_lazy_whnf(zorv v){\n  for(;;){\n    switch(CELL(v)->tag){\n";
  if (!lazy_sites.empty())
    out +=
        "      case TAG_IND: { Cell* c=CELL(v); zorv r=c->f[0];\n"
        "        if(IS_HEAP(r)&&CELL(r)->tag==TAG_IND){ zorv t=zorv_inc(CELL(r)->f[0]); c->f[0]=t; "
        "ZORV_LXR_WRITE_BARRIER(c,0,t); zorv_dec(r); r=t; }\n"
        "        zorv_inc(r); zorv_dec(v); v=r; break; }\n";
  out +=
      "#if ZORV_REACHED(ZORV_NEW_THUNK)\n"
      "      case TAG_THUNK: { zorv w=zorv_inc(zorv_force_slow(v)); zorv_dec(v); v=w; break; }\n"
      "#endif\n";
  for (const Lazy_site& s : lazy_sites) {
    out += fill("      case %s: v=%s(v); break;\n", {C_emit::ctag(s.site_tag.view()), s.step_fn});
    out += fill("      case %s: zorv_self_read(0);\n", {C_emit::ctag(s.busy_tag.view())});
  }
  out += "      default: __builtin_trap();\n    }\n    if(!(IS_HEAP(v)&&CELL(v)->tag>=ZORV_LAZY_BASE)) return v;\n  }\n}\n";
}

}  // namespace zorv::C_backend
