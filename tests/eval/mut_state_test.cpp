// The mutable-state runner: references, arrays, index and size checks.
#include <gtest/gtest.h>

#include "eval/mut_state.h"
#include "eval_fixture.h"

namespace zorv {
namespace {

using namespace eval_test;

// Runs mutable-state operations by name through Eval::exec_mut_op and compares the values or
// diagnostics that come back. Tests chain calls by passing one result's value into the next, so a
// reference or array carries its changes from step to step. Successes and error keys are compared
// as rendered text, while slots exposes the details inside a diagnostic.
Result<Value, Diagnostic> mut(std::string_view op, std::vector<Value> args) {
  return Eval::exec_mut_op(Span::none, op, args);
}
std::string mut_show(std::string_view op, std::vector<Value> args) { return show(mut(op, std::move(args))); }
// Reads r.error() unchecked, so the result must be a failure. Each pair ends in a space, hence the
// trailing space in expected strings.
std::string slots(const Result<Value, Diagnostic>& r) {
  std::string s;
  for (const auto& [k, v] : r.error().slots) s += k + "=" + v + " ";
  return s;
}

TEST(MutState, ReferencesAndArrays) {
  Value r = mut("newRef", {I(1)}).value();
  EXPECT_EQ(mut_show("writeRef", {r, I(2)}), "()");
  EXPECT_EQ(mut_show("readRef", {r}), "2");

  // The initial value is shared, not cloned: slots 0 and 2 hold the same reference.
  Value shared = mut("newArr", {I(3), r}).value();
  EXPECT_EQ(shared.array()->elems[0].ref(), shared.array()->elems[2].ref());
  Value a = mut("newArr", {I(3), I(0)}).value();
  EXPECT_EQ(mut_show("setArr", {a, I(1), I(7)}), "()");
  Value frozen = mut("freeze", {a}).value();
  // Writing 8 after the freeze must not reach the frozen copy, which still shows 7.
  EXPECT_EQ(mut_show("setArr", {a, I(1), I(8)}), "()");
  EXPECT_EQ(Pp_value::to_string(frozen), "[0, 7, 0]");
  EXPECT_EQ(mut_show("swapArr", {a, I(0), I(1)}), "()");
  // Swapping a slot with itself changes nothing; the earlier swap alone turns [0, 8, 0] into [8,
  // 0, 0].
  EXPECT_EQ(mut_show("swapArr", {a, I(2), I(2)}), "()");
  EXPECT_EQ(Pp_value::to_string(a), "[8, 0, 0]");
  EXPECT_EQ(mut_show("swapArr", {a, I(0), I(3)}), "error:array_index_out_of_bounds:3");
  // Index 0 was valid but 3 was not, and the failed swap must leave no partial write.
  EXPECT_EQ(Pp_value::to_string(a), "[8, 0, 0]");
  Value len = mut("lenArr", {a}).value();
  EXPECT_TRUE(len.is(VKind::Int));
  EXPECT_EQ(len.small(), 3);
  EXPECT_EQ(mut_show("getArr", {a, N(0)}), "error:prim_type_error:runMut");
  EXPECT_EQ(mut_show("dropArr", {a}), "error:prim_type_error:runMut");
}

TEST(MutState, IndexAndSizeChecks) {
  Value empty = mut("newArr", {I(0), I(0)}).value();
  EXPECT_EQ(slots(mut("getArr", {empty, I(0)})), "index=0 length=0 ");
  // A negative size is reported through index and length slots, unlike an oversized one, which
  // fills size.
  EXPECT_EQ(slots(mut("newArr", {I(-1), I(0)})), "index=-1 length=0 ");
  // This index exceeds 64 bits, yet the diagnostic must keep every digit.
  EXPECT_EQ(slots(mut("getArr", {empty, big("99999999999999999999")})), "index=99999999999999999999 length=0 ");
  // 2^31 - 1 is one past the largest size accepted.
  auto over = mut("newArr", {I(2147483647), I(0)});
  EXPECT_EQ(over.error().key, "array_size_too_large");
  EXPECT_EQ(slots(over), "size=2147483647 ");
}

TEST(MutState, TheLargestArrayIsBuiltOrRefusedNeverACrash) {
  // 2^31 - 2 elements need 32 GiB: built where memory allows, otherwise refused cleanly.
  auto r = mut("newArr", {I(2147483646), I(0)});
  // Either outcome passes, since it depends on the machine's memory.
  if (r.ok()) {
    EXPECT_EQ(r.value().array()->n, 2147483646u);
  } else {
    EXPECT_EQ(r.error().key, "array_size_too_large");
    EXPECT_EQ(slots(r), "size=2147483646 ");
  }
}

}  // namespace
}  // namespace zorv
