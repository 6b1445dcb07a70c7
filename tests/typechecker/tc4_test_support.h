// Helpers of the tests of case typing, exhaustiveness, do-blocks, primitives and rank-N
// checking: hand-built data environments, patterns and rows, and the skip of a test whose
// path reaches an operation another part of the checker has not built yet.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/core_term.h"
#include "core/env.h"
#include "support/failure.h"

namespace zorv::tc4_test {

// The test body runs; an operation still missing elsewhere skips the test with its name.
#define TC4_SKIP_STUBS(...)                                                        \
  try {                                                                            \
    __VA_ARGS__                                                                    \
  } catch (const InternalError& e) {                                               \
    if (std::string(e.what()).find("not built yet") == std::string::npos) throw;   \
    GTEST_SKIP() << "needs " << e.what();                                          \
  }

inline void add_type(DataEnv& env, const char* name, const std::vector<const char*>& params,
                     const std::vector<std::pair<const char*, std::vector<CoreType>>>& cons,
                     std::optional<CoreType> view = std::nullopt) {
  std::vector<Sym> keys;
  for (const auto& [c, fields] : cons) {
    ConstructorInfo info;
    info.type_name = Sym(name);
    info.key = Sym(c);
    for (const char* p : params) {
      info.type_params.push_back(Sym(p));
      info.result_args.push_back(Core::ty_var(Sym(p)));
    }
    info.fields = fields;
    info.view_type = view;
    env.constructors_by_key.set(info.key, info);
    Core::add_constructor_by_name(env, info);
    keys.push_back(info.key);
  }
  env.type_constructors.set(Sym(name), keys);
  std::vector<Sym> ps;
  for (const char* p : params) ps.push_back(Sym(p));
  env.type_params.set(Sym(name), ps);
}

// A one-parameter type whose constructors (no fields) each fix the index.
inline void add_gadt(DataEnv& env, const char* name, const std::vector<std::pair<const char*, CoreType>>& cons) {
  std::vector<Sym> keys;
  for (const auto& [c, index] : cons) {
    ConstructorInfo info;
    info.type_name = Sym(name);
    info.key = Sym(c);
    info.result_args = {index};
    env.constructors_by_key.set(info.key, info);
    Core::add_constructor_by_name(env, info);
    keys.push_back(info.key);
  }
  env.type_constructors.set(Sym(name), keys);
  env.type_params.set(Sym(name), {Sym("a")});
}

inline CorePattern pat(PatDesc d) { return Core::mk_pat(std::move(d)); }
inline PatDesc con(const char* key, const std::vector<PatDesc>& subs = {}) {
  Pat::Con c{Sym(key), {}};
  for (const PatDesc& s : subs) c.args.push_back(pat(s));
  return c;
}
inline PatDesc int_lit(int64_t n) { return Pat::IntLit{Big_int(n)}; }

inline Span line_span(int line, int col = 0) {
  Span s;
  s.file = Sym("t.zorv");
  s.start = Position{line * 100 + col, line, col};
  s.stop = Position{line * 100 + col + 1, line, col + 1};
  return s;
}

// Row i's patterns lie on line i + 1; a guarded row's body may fall through.
inline std::vector<CaseRow> rows_of(const std::vector<std::vector<PatDesc>>& rows,
                                    const std::vector<bool>& guarded = {}) {
  std::vector<CaseRow> out;
  for (size_t i = 0; i < rows.size(); ++i) {
    CaseRow r;
    for (size_t j = 0; j < rows[i].size(); ++j)
      r.patterns.push_back(Core::mk_pat(rows[i][j], line_span(static_cast<int>(i) + 1, static_cast<int>(j) * 4)));
    bool falls = i < guarded.size() && guarded[i];
    r.body = falls ? Core::mk(Kind::Hole{Holes::Fall{}}, line_span(static_cast<int>(i) + 1, 40))
                   : Core::mk(Kind::IntLit{Big_int(int64_t(i))}, line_span(static_cast<int>(i) + 1, 40));
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace zorv::tc4_test
