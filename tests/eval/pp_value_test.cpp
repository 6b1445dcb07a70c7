// Value printing: the untyped and typed texts of the same values, list-like user types,
// and a million-element list printed on a small stack.
#include <gtest/gtest.h>

#include <cmath>

#include "core/env.h"
#include "eval/pp_value.h"
#include "eval_fixture.h"
#include "support/big_stack.h"

namespace zorv {
namespace {

using namespace eval_test;

// Stands for a type by its bare name, without arguments. app adds the arguments, so the type of a
// list of Int is written app(named("List"), {Core::ty_int()}).
CoreType named(const char* n) { return Core::ty_named(Sym(n)); }
CoreType app(CoreType h, std::vector<CoreType> args) { return Core::ty_apps(std::move(h), args); }

// Both vectors are taken by value and moved into the record, so callers can pass braced lists. A
// field refers to a type parameter by its symbol: "L,::" lists the parameter a and has ty_var(a)
// as its first field, so the symbols in params and fields must match.
void add_con(DataEnv& env, const char* type, const char* name, std::vector<Sym> params, std::vector<CoreType> fields) {
  ConstructorInfo info;
  info.type_name = Sym(type);
  info.key = Sym(name);
  info.type_params = std::move(params);
  info.fields = std::move(fields);
  Core::register_constructor(env, info);
}

// type T = E | Int :+ T;  type U = E | U :* Int;  type L a = Nil | a :: L a (list-like);
// type M a = Nil | a :: M a | Other.
DataEnv test_env() {
  DataEnv env;
  add_con(env, "T", "E", {}, {});
  add_con(env, "T", ":+", {}, {Core::ty_int(), named("T")});
  add_con(env, "U", ":*", {}, {named("U"), Core::ty_int()});
  add_con(env, "Maybe", "Just", {Sym("a")}, {Core::ty_var(Sym("a"))});
  add_con(env, "Maybe", "Nothing", {Sym("a")}, {});
  // The part of the key before the comma keeps this Nil apart from the one in M. It is not
  // printed: the key "M,Nil" comes out as Nil in the typed text "1 :: Nil".
  add_con(env, "L", "L,Nil", {Sym("a")}, {});
  add_con(env, "L", "L,::", {Sym("a")}, {Core::ty_var(Sym("a")), app(named("L"), {Core::ty_var(Sym("a"))})});
  add_con(env, "M", "M,Nil", {Sym("a")}, {});
  add_con(env, "M", "M,::", {Sym("a")}, {Core::ty_var(Sym("a")), app(named("M"), {Core::ty_var(Sym("a"))})});
  // This third constructor is the whole difference between M and L, and it is what makes list_like
  // refuse M.
  add_con(env, "M", "M,Other", {Sym("a")}, {});
  return env;
}

// Gives the printer a cell that is already evaluated, with no code run. The thunk starts out as
// Done and its value is filled in by hand right after, so it must not be read between these two
// steps.
Value done_cell(Value v) {
  Value t = Value::thunk(nullptr, Eval::empty_env(), ThunkState::Done);
  t.thunk()->value = v;
  return t;
}

TEST(PpValue, UntypedAndTypedTexts) {
  DataEnv env = test_env();
  CoreType maybe_list_int = app(named("Maybe"), {app(named("List"), {Core::ty_int()})});
  CoreType pair_ii = app(named("Pair"), {Core::ty_int(), Core::ty_int()});
  // An unevaluated cell with nothing behind it to run. Printing has to show it as <lazy> and must
  // not try to evaluate it.
  Value lazy = Value::thunk(nullptr, Eval::empty_env(), ThunkState::Delay_idle);
  Value natadd = Value::builtin(Core::prim(Prim::Op::natAdd), {});
  Value closure = Value::closure(nullptr, Eval::empty_env());
  struct Row {
    const char* name;
    Value v;
    CoreType ty;
    std::string untyped, typed;
  };
  // The two texts differ in their use of parentheses and infix form. A list under Just is "Just
  // ([1, 2])" untyped and "Just [1, 2]" typed, while a space character is bare untyped and
  // parenthesised typed. Only the typed text puts :+ between its operands, and it wraps a nested
  // infix value on either side. A change to one printer therefore needs its own column checked.
  const Row rows[] = {
      {"int", I(-3), Core::ty_int(), "(-3)", "(-3)"},
      {"just double", con("Just", {D(-1.5)}), app(named("Maybe"), {Core::ty_double()}), "Just -1.5", "Just -1.5"},
      {"2.0", D(2.0), Core::ty_double(), "2.0", "2.0"},
      {"1e20", D(1e20), Core::ty_double(), "1e+20", "1e+20"},
      {"-0.0", D(-0.0), Core::ty_double(), "0.0", "0.0"},
      {"nan", D(std::nan("")), Core::ty_double(), "nan", "nan"},
      {"chars", list({Value::chr('a'), Value::chr('\''), Value::chr(' '), Value::chr('\t')}),
       app(named("List"), {Core::ty_char()}), "['a', '\\'', ' ', '\\t']", "['a', '\\'', ' ', '\\t']"},
      {"string", S("a\"b\tc\x01"), Core::ty_string(), "\"a\\\"b\\tc\\x01\"", "\"a\\\"b\\tc\\x01\""},
      {"just list", con("Just", {list({I(1), I(2)})}), maybe_list_int, "Just ([1, 2])", "Just [1, 2]"},
      {"just pair", con("Just", {Prims::pair(I(1), I(2))}), app(named("Maybe"), {pair_ii}), "Just ((1, 2))", "Just (1, 2)"},
      {"triple", Prims::pair(I(1), Prims::pair(I(2), I(3))),
       app(named("Pair"), {Core::ty_int(), pair_ii}), "(1, 2, 3)", "(1, 2, 3)"},
      {"unit", Value::unit(), named("Unit"), "()", "()"},
      {"nil", Value::nil(), app(named("List"), {Core::ty_int()}), "[]", "[]"},
      {"just just", con("Just", {con("Just", {I(5)})}), app(named("Maybe"), {app(named("Maybe"), {Core::ty_int()})}),
       "Just (Just 5)", "Just (Just 5)"},
      {"just space", con("Just", {Value::chr(' ')}), app(named("Maybe"), {Core::ty_char()}), "Just ' '", "Just (' ')"},
      {"infix right", con(":+", {I(1), con(":+", {I(2), con("E")})}), named("T"), ":+ 1 (:+ 2 E)", "1 :+ (2 :+ E)"},
      {"infix left", con(":*", {con(":*", {con("E"), I(1)}), I(2)}), named("U"), ":* (:* E 1) 2", "(E :* 1) :* 2"},
      {"lazy tail", Value::cons(I(1), lazy), app(named("List"), {Core::ty_int()}), ":: 1 <lazy>", "[1 :: <lazy>]"},
      {"done tail", Value::cons(I(1), done_cell(Value::cons(I(2), Value::nil()))), app(named("List"), {Core::ty_int()}),
       ":: 1 [2]", "[1, 2]"},
      {"closure", closure, Core::ty_int(), "<function>", "<function>"},
      {"builtin", natadd, Core::ty_int(), "<builtin natAdd>", "<builtin natAdd>"},
      {"just builtin", con("Just", {natadd}), app(named("Maybe"), {Core::ty_int()}), "Just <builtin natAdd>",
       "Just (<builtin natAdd>)"},
      {"array", Value::array_of(std::vector<Value>{I(1), I(2)}),
       app(named("Array"), {Core::ty_var(Sym("r")), Core::ty_int()}), "[1, 2]", "[1, 2]"},
      {"user list", con("L,::", {I(1), con("L,::", {I(2), con("L,Nil")})}), app(named("L"), {Core::ty_int()}),
       "[1, 2]", "[1, 2]"},
      {"user list lazy", con("L,::", {I(1), lazy}), app(named("L"), {Core::ty_int()}), ":: 1 <lazy>", "1 :: <lazy>"},
      {"three constructors", con("M,::", {I(1), con("M,Nil")}), app(named("M"), {Core::ty_int()}), "[1]", "1 :: Nil"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Pp_value::to_string(r.v), r.untyped) << r.name;
    EXPECT_EQ(Pp_value::to_string_typed(&env, r.ty, r.v), r.typed) << r.name;
  }
  // List is known without an environment. L is recognised only when the environment can supply its
  // constructors.
  EXPECT_TRUE(Pp_value::list_like(nullptr, "List"));
  EXPECT_FALSE(Pp_value::list_like(nullptr, "L"));
  EXPECT_TRUE(Pp_value::list_like(&env, "L"));
  EXPECT_FALSE(Pp_value::list_like(&env, "M"));
}

TEST(PpValue, MillionElementListOnASmallStack) {
  Value xs = Value::nil();
  // Consing adds at the front, so counting down leaves 0 at the head. Taking i % 10 keeps each
  // element to one character, which makes the length of the text predictable.
  for (int i = 999999; i >= 0; --i) xs = Value::cons(I(i % 10), xs);
  // A 1 MiB stack would overflow on recursion per element.
  std::string untyped, typed;
  Big_stack::run(
      [&] {
        // Opened before the first print and kept until both texts are stored in the strings
        // outside the lambda.
        Gc_heap::Thread_scope gc;
        untyped = Pp_value::to_string(xs);
        // A null environment is enough here, since List is list-like without one.
        typed = Pp_value::to_string_typed(nullptr, app(named("List"), {Core::ty_int()}), xs);
        return 0;
      },
      size_t(1) << 20);
  // Two brackets, one digit for each of the 1000000 elements, and 999999 separators of two
  // characters: 3000000 in all.
  EXPECT_EQ(untyped.size(), 2 + 1000000 + 2 * 999999u);
  EXPECT_EQ(typed, untyped);
  EXPECT_EQ(untyped.substr(0, 10), "[0, 1, 2, ");
}

}  // namespace
}  // namespace zorv
