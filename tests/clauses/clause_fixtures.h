// Hand-made Core terms, patterns and a small data environment for the clause tests.
#pragma once

#include <string>
#include <vector>

#include "core/con_key.h"
#include "core/core_term.h"
#include "core/env.h"

namespace zorv::clause_fixtures {

// Short builders that wrap plain values into shared Core terms and patterns, so that a test can
// write a whole program fragment as one expression. The term builders and the p-prefixed pattern
// builders mirror each other and nest freely. The data environment at the end supplies the
// constructor signatures which typing, value generation and reduction look up by key.
inline CoreTerm var(const std::string& n) { return Core::mk(Kind::Var{Sym(n)}); }
inline CoreTerm num(int64_t n) { return Core::mk(Kind::IntLit{Big_int(n)}); }
inline CoreTerm dbl(double d) { return Core::mk(Kind::DoubleLit{d}); }
inline CoreTerm str(const std::string& s) { return Core::mk(Kind::StringLit{s}); }
inline CoreTerm chr(int32_t c) { return Core::mk(Kind::CharLit{c}); }
inline CoreTerm con(const std::string& key, std::vector<CoreTerm> args = {}) {
  return Core::mk(Kind::Con{Sym(key), std::move(args)});
}
// Application is curried and nests to the left: app(f, {x, y}) gives App{App{f, x}, y}. With no
// arguments f comes back as it is.
inline CoreTerm app(CoreTerm f, std::vector<CoreTerm> args) {
  for (CoreTerm& a : args) f = Core::mk(Kind::App{f, a});
  return f;
}
inline CoreTerm lam(const std::string& b, CoreTerm body) {
  return Core::mk(Kind::Lam{Core::written(Sym(b)), std::nullopt, body});
}
inline CoreTerm prim(Prim::Op op, std::vector<CoreTerm> args) {
  return Core::mk(Kind::Prim{Core::prim(op), std::move(args)});
}
inline CoreTerm case_of(CoreTerm s, std::vector<CaseArm> arms) {
  return Core::mk(Kind::Case{s, std::move(arms), Case_origin::Kind{}});
}

inline CorePattern pwild() { return Core::mk_pat(Pat::Wild{}); }
inline CorePattern pvar(const std::string& n) { return Core::mk_pat(Pat::Var{Core::written(Sym(n))}); }
inline CorePattern pint(int64_t n) { return Core::mk_pat(Pat::IntLit{Big_int(n)}); }
inline CorePattern pzero() { return Core::mk_pat(Pat::Zero{}); }
inline CorePattern psucc(CorePattern p) { return Core::mk_pat(Pat::Succ{p}); }
inline CorePattern pstr(const std::string& s) { return Core::mk_pat(Pat::StringLit{s}); }
inline CorePattern pchr(int32_t c) { return Core::mk_pat(Pat::CharLit{c}); }
inline CorePattern pcons(CorePattern h, CorePattern t) { return Core::mk_pat(Pat::Cons{h, t}); }
inline CorePattern pcon(const std::string& key, std::vector<CorePattern> args = {}) {
  return Core::mk_pat(Pat::Con{Sym(key), std::move(args)});
}
// The name goes in as a bare Sym, while pvar passes its name through Core::written.
inline CorePattern pas(const std::string& n, CorePattern p) { return Core::mk_pat(Pat::As{Sym(n), p}); }

// List a = Nil | :: a (List a); Maybe a = Nothing | Just a; Bool; Unit-free.
inline DataEnv small_env() {
  DataEnv env = Core::empty_data_env();
  const CoreType a = Core::ty_var(Sym("a"));
  const CoreType list_a = Core::ty_app(Core::ty_named(Sym("List")), a);
  auto add = [&](const char* type, const char* name, std::vector<Sym> params, std::vector<CoreType> fields) {
    ConstructorInfo info;
    info.type_name = Sym(type);
    // Terms and patterns must spell this same key to find the constructor, as in "Maybe,Just".
    info.key = Con_key::qualified(type, name);
    // Copied, not moved, because the loop below still reads params.
    info.type_params = params;
    info.fields = std::move(fields);
    // The result is the type applied to its own parameters in order, so matching it against Maybe
    // Int gives a := Int for the fields.
    for (Sym p : params) info.result_args.push_back(Core::ty_var(p));
    Core::register_constructor(env, info);
  };
  add("List", "Nil", {Sym("a")}, {});
  // The tail field is List a again, which makes the type recursive; a generator needs a size limit
  // to end on it.
  add("List", "::", {Sym("a")}, {a, list_a});
  add("Maybe", "Nothing", {Sym("a")}, {});
  add("Maybe", "Just", {Sym("a")}, {a});
  return env;
}

}  // namespace zorv::clause_fixtures
