// Structural equality: tolerance, numbers across kinds, incomparable values, long lists.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "eval/spec_equal.h"
#include "eval_fixture.h"
#include "support/big_stack.h"

namespace zorv {
namespace {

using namespace eval_test;
using namespace Spec_equal;

// Same and Different are ruled out first, so std::get cannot throw. An incomparable outcome is
// named by the same key its diagnostic carries, with _inside added when the opaque value sits
// within a larger one.
std::string outcome_text(const Outcome& o) {
  if (std::holds_alternative<Same>(o)) return "same";
  if (std::holds_alternative<Different>(o)) return "different";
  const auto& i = std::get<Incomparable>(o);
  return diagnostic_variant(i.kind, i.inside);
}

TEST(SpecEqual, Outcomes) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  Value f = Value::closure(nullptr, Eval::empty_env());
  Value g = Value::closure(nullptr, Eval::empty_env());
  Value lazy = Value::thunk(nullptr, Eval::empty_env(), ThunkState::Delay_idle);
  // A finished cell: its value is set by hand below, and the comparison looks through it to the 5.
  // The idle cell above has no value and must be reported as waiting, not evaluated.
  Value done = Value::thunk(nullptr, Eval::empty_env(), ThunkState::Done);
  done.thunk()->value = I(5);
  struct Row {
    const char* name;
    Value a, b;
    const char* expected;
  };
  // The tolerance grows with the numbers: 100 on 1e12 is a relative 1e-10 and passes, 10000 is
  // 1e-8 and fails, as does 1.00000001 against 1. Near zero an absolute bound applies, so 1e-10
  // equals 0. Two NaNs count as the same. A function is incomparable even with itself, but a
  // definite difference elsewhere wins, as with 1 and 2 in the lists holding f and g.
  const Row rows[] = {
      {"Int 3 Nat 3", I(3), N(3), "same"},
      {"Int 3 ~3.0", I(3), D(3.0000000001), "same"},
      {"1.0 1.00000001", D(1.0), D(1.00000001), "different"},
      {"1e-10 0", D(1e-10), D(0.0), "same"},
      {"1e12 +100", D(1e12), D(1e12 + 100), "same"},
      {"1e12 +10000", D(1e12), D(1e12 + 10000), "different"},
      {"nan nan", D(nan), D(nan), "same"},
      {"nan 1", D(nan), D(1.0), "different"},
      {"0 -0", D(0.0), D(-0.0), "same"},
      {"inf inf", D(inf), D(inf), "same"},
      {"inf 1", D(inf), D(1.0), "different"},
      {"1 inf", D(1.0), D(inf), "different"},
      {"inf -inf", D(inf), D(-inf), "different"},
      {"inf nan", D(inf), D(nan), "different"},
      {"keys differ", con("A,Just", {I(1)}), con("B,Just", {I(1)}), "different"},
      {"arity differs", con("Just", {I(1)}), con("Just", {I(1), I(2)}), "different"},
      {"closure", f, I(1), "incomparable_function"},
      {"closure inside", list({f}), list({f}), "incomparable_function_inside"},
      {"difference wins", list({f, I(1)}), list({g, I(2)}), "different"},
      {"ref vs int", Value::ref(I(1)), I(1), "incomparable_cell"},
      {"waiting", lazy, I(5), "incomparable_waiting"},
      {"done cell", done, I(5), "same"},
      {"done cell right", lazy, done, "incomparable_waiting"},
      {"string char", S("a"), Value::chr('a'), "different"},
      {"int string", I(1), S("1"), "different"},
      {"array lengths", Value::array_of(std::vector<Value>{I(1), I(2)}), Value::array_of(std::vector<Value>{I(1), I(2), I(3)}),
       "different"},
      {"array vs list", Value::array_of(std::vector<Value>{I(1)}), list({I(1)}), "different"},
  };
  for (const Row& r : rows) EXPECT_EQ(outcome_text(val_equal(r.a, r.b)), r.expected) << r.name;

  Diagnostic d = diagnostic("≡", Span::none, Opaque_kind::Function, true);
  EXPECT_EQ(d.code, "T0001");
  EXPECT_EQ(d.key, "incomparable_function_inside");
  EXPECT_EQ(Diagnostic::slot(d.slots, "conn"), "≡");
  EXPECT_TRUE(is_diagnostic(d));
  // Other diagnostics share the code T0001, so is_diagnostic cannot go by the code alone.
  EXPECT_FALSE(is_diagnostic(Diagnostic::make("T0001", "pending_hole", Severity::Error, Span::none, {})));
}

TEST(SpecEqual, MillionElementListsOnASmallStack) {
  Value xs = Value::nil(), ys = Value::nil(), zs = Value::nil();
  for (int i = 0; i < 1000000; ++i) {
    xs = Value::cons(I(i), xs);
    ys = Value::cons(N(i), ys);
    // The element for i == 0 is consed first and so ends up last. The comparison has to pass
    // 999999 equal elements before it meets -1 against 0.
    zs = Value::cons(I(i == 0 ? -1 : i), zs);
  }
  std::string same, different;
  // The lambda gets 1 MiB of stack, too little for one nested call per element. Only the texts
  // leave it, through the captured strings.
  Big_stack::run(
      [&] {
        Gc_heap::Thread_scope gc;
        same = outcome_text(val_equal(xs, ys));
        different = outcome_text(val_equal(xs, zs));
        return 0;
      },
      size_t(1) << 20);
  EXPECT_EQ(same, "same");
  EXPECT_EQ(different, "different");
}

}  // namespace
}  // namespace zorv
