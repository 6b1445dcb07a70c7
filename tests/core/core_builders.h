// Small builders of Core terms, patterns and types for the tests of src/core.
#pragma once

#include <string>
#include <vector>

#include "core/core_term.h"

namespace zorv::core_test {

inline Span line_span(int line) {
  Span s;
  s.file = Sym("t.zorv");
  s.start = {int32_t(int64_t(line) * 10), line, 0};
  s.stop = {int32_t(int64_t(line) * 10 + 1), line, 1};
  return s;
}

inline CoreTerm var(const char* n, Span s = Span::none) { return Core::mk(Kind::Var{Sym(n)}, s); }
inline CoreTerm num(int64_t v) { return Core::mk(Kind::IntLit{Big_int(v)}); }
inline CoreTerm app(CoreTerm f, CoreTerm a) { return Core::mk(Kind::App{std::move(f), std::move(a)}); }
inline CoreTerm lam(const char* x, CoreTerm body) {
  return Core::mk(Kind::Lam{Core::written(Sym(x)), std::nullopt, std::move(body)});
}
inline CoreTerm let(const char* x, CoreTerm rhs, CoreTerm body) {
  return Core::mk(Kind::Let{Sym(x), std::nullopt, std::move(rhs), std::move(body)});
}
// Without arguments this gives a constant constructor, as in con("Nil").
inline CoreTerm con(const char* key, std::vector<CoreTerm> args = {}) {
  return Core::mk(Kind::Con{Sym(key), std::move(args)});
}
inline CoreBinding binding(const char* name, CoreTerm rhs) { return CoreBinding{Sym(name), std::nullopt, std::move(rhs)}; }

inline CorePattern pvar(const char* x, Span s = Span::none) { return Core::mk_pat(Pat::Var{Core::written(Sym(x))}, s); }
inline CorePattern pwild(Span s = Span::none) { return Core::mk_pat(Pat::Wild{}, s); }
inline CorePattern pcon(const char* key, std::vector<CorePattern> args = {}) {
  return Core::mk_pat(Pat::Con{Sym(key), std::move(args)});
}

inline CoreType tnamed(const char* n) { return Core::ty_named(Sym(n)); }
inline CoreType tvar(const char* n) { return Core::ty_var(Sym(n)); }

// 1 :: 2 :: ... :: n :: Nil, built without recursion.
inline CoreTerm long_list(int n) {
  // Grows from the tail: for n = 2 it makes Nil, then 2 :: Nil, then 1 :: 2 :: Nil. An n below 1
  // leaves just Nil.
  CoreTerm t = con("Nil");
  for (int i = n; i >= 1; --i) t = con("::", {num(i), t});
  return t;
}

}  // namespace zorv::core_test
