// Small builders shared by the interpreter's tests: values from text, primitive calls.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/prim.h"
#include "eval/pp_value.h"
#include "eval/prims.h"
#include "eval/value.h"

namespace zorv::eval_test {

inline Value I(int64_t n) { return Value::int_(n); }
inline Value N(int64_t n) { return Value::nat(n); }
inline Value D(double d) { return Value::dbl(d); }
inline Value S(std::string_view s) { return Value::str(s); }

// The Int written in decimal (any size).
inline Value big(const std::string& decimal) {
  auto r = Prims::exec_prim(Span::none, Core::prim(Prim::Op::readInt), std::vector<Value>{Value::str(decimal)});
  Value just = r.value();
  EXPECT_EQ(just.con_key().view(), "Just") << decimal;
  return just.con_args()[0];
}

inline Value list(const std::vector<Value>& xs) {
  return Value::list_of(xs, [](Value v) { return v; });
}
inline Value con(const char* key, std::vector<Value> args = {}) { return Value::con(Sym(key), args); }

inline Prims::Prim_result call(const CorePrim& p, std::vector<Value> args) {
  return Prims::exec_prim(Span::none, p, args);
}
inline Prims::Prim_result call(Prim::Op op, std::vector<Value> args) { return call(Core::prim(op), std::move(args)); }

// The untyped text of a successful result, or "error:<key>[:<first slot>]".
inline std::string show(const Prims::Prim_result& r) {
  if (r.ok()) return Pp_value::to_string(r.value());
  const Diagnostic& d = r.error();
  std::string s = "error:" + d.key;
  if (!d.slots.empty()) s += ":" + d.slots.front().second;
  return s;
}

}  // namespace zorv::eval_test
