// The expression compiler's texts for terms built by hand, under Boehm and under reference
// counting: literals at the immediate limit, function values and calls of every saturation,
// references taken or moved, thunks and closures (with and without environment cells), and
// the internal failures.
#include <gtest/gtest.h>

#include "c_backend/c_gen.h"
#include "c_backend/c_gen_kit.h"
#include "c_backend/c_gen_support.h"
#include "support/failure.h"

namespace zorv::C_backend::expr_test {

using namespace gen_test;
using namespace gen_kit;

// f fa fb = Pair fa fb (every call passes fresh values: both parameters owned); g z = z + 1 (its
// one call passes a local and is no tail call: borrowed); k = 5; wide has nine parameters.
CoreTerm expr_program() {
  std::vector<const char*> nine = {"p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9"};
  // The entry reaches every definition, g by way of use. How each parameter is passed is derived
  // from the calls in this program, so adding or changing a call to f or g can change the expected
  // texts below.
  return program({{Sym("f"), std::nullopt, lam({"fa", "fb"}, con("Pair", {var("fa"), var("fb")}))},
                  {Sym("g"), std::nullopt, lam({"z"}, prim("+", {var("z"), int_lit(1)}))},
                  {Sym("k"), std::nullopt, int_lit(5)},
                  {Sym("wide"), std::nullopt, lam(nine, var("p9"))},
                  {Sym("use"), std::nullopt, lam({"a"}, con("Just", {call("g", {var("a")})}))}},
                 con("Pair", {call("f", {int_lit(1), int_lit(2)}),
                              con("Pair", {call("use", {int_lit(0)}), con("Pair", {var("k"), var("wide")})})}));
}

CoreTerm big(const char* digits) { return Core::mk(Kind::IntLit{*Big_int::parse(digits)}); }

struct Compiled {
  std::string value;
  std::string lifted;  // the lifted definitions, in the order they were made
};

// Compiles one term as if it stood beside the definitions of expr_program. m lists the C names of
// locals whose reference the term may consume; with the default empty set, each use under rc takes
// a new reference.
Compiled compile(const std::string& mem, const CoreTerm& t, const Move_set& m = {}) {
  static const errors::Catalog cat = catalog();
  Generator g(nullptr, std::nullopt, cat);
  set_strategy(g, mem);
  // Settles which parameters of f and g are owned or borrowed before t is compiled, since calls in
  // t depend on it. The counter is then reset, so that the temporaries in t's text start at _t1.
  g.prepare_passed(expr_program());
  g.tmp_counter = 0;
  Compiled c{g.cc(m, t), ""};
  // Read only after cc has returned, because compiling the term is what fills g.lifted.
  for (const Lifted_def& l : g.lifted) c.lifted += l.code;
  return c;
}

TEST(C_gen_expr, Texts) {
  // Used a second time for rc below: when both locals are moved, the rc text has no zorv_inc and
  // equals this one.
  const std::string pair_xy_boehm =
      "({zorv _t1=zorv_alloc(CTAG_Pair,2);CELL(_t1)->f[0]=zorv_force_field(o_x);"
      "CELL(_t1)->f[1]=zorv_force_field(o_y);_t1;})";
  struct Case {
    const char* what;
    // Free names such as x, y and h are locals, while f, g, k and wide refer to the program. The
    // string case is five bytes for two characters, two for the first and three for the second,
    // and its length argument counts bytes; the character case is a single code point, 0x2202 or
    // 8706.
    CoreTerm t;
    const char* boehm;
    // Under rc a direct call has an extra first argument, 0 in these texts, and a function used as
    // a value points to o_f_clos instead of o_f. An owned parameter receives a new reference; a
    // borrowed one gets the bare local.
    const char* rc;
  } cases[] = {
      {"2^62 - 1", big("4611686018427387903"), "MK_INT(4611686018427387903)", "MK_INT(4611686018427387903)"},
      {"2^62", big("4611686018427387904"), "zorv_big_lit(\"4611686018427387904\")",
       "zorv_big_lit(\"4611686018427387904\")"},
      {"-(2^62 - 1)", big("-4611686018427387903"), "MK_INT(-4611686018427387903)", "MK_INT(-4611686018427387903)"},
      {"a multi-byte string", Core::mk(Kind::StringLit{"\xc3\xa9\xe2\x88\x82"}),
       R"(zorv_str_n("\303\251\342\210\202",5))", R"(zorv_str_n("\303\251\342\210\202",5))"},
      {"a character", Core::mk(Kind::CharLit{0x2202}), "zorv_chr(8706)", "zorv_chr(8706)"},
      {"a nullary constructor", con("Nil"), "S_Nil", "S_Nil"},
      {"a function as a value", var("f"), "zorv_mkclos((void*)&o_f,2)", "zorv_mkclos((void*)&o_f_clos,2)"},
      {"a constant", var("k"), "o_k()", "o_k()"},
      {"a local, twice", con("Pair", {var("x"), var("x")}),
       "({zorv _t1=zorv_alloc(CTAG_Pair,2);CELL(_t1)->f[0]=zorv_force_field(o_x);CELL(_t1)->f[1]=zorv_force_field(o_x);"
       "_t1;})",
       "({zorv _t1=zorv_alloc(CTAG_Pair,2);CELL(_t1)->f[0]=zorv_force_field(zorv_inc(o_x));"
       "CELL(_t1)->f[1]=zorv_force_field(zorv_inc(o_x));_t1;})"},
      {"a saturated call, owned parameters", call("f", {var("x"), var("y")}), "o_f(o_x,o_y)",
       "o_f(0,zorv_inc(o_x),zorv_inc(o_y))"},
      {"a saturated call, a borrowed parameter", call("g", {var("x")}), "o_g(o_x)", "o_g(0,o_x)"},
      {"partial application", call("f", {var("x")}), "zorv_apply(zorv_mkclos((void*)&o_f,2),o_x)",
       "zorv_apply(zorv_mkclos((void*)&o_f_clos,2),zorv_inc(o_x))"},
      {"over-application", call("f", {var("x"), var("y"), int_lit(3)}), "zorv_apply(o_f(o_x,o_y),MK_INT(3))",
       "zorv_apply(o_f(0,zorv_inc(o_x),zorv_inc(o_y)),MK_INT(3))"},
      {"a constant applied", call("k", {int_lit(3), int_lit(4)}), "zorv_apply(zorv_apply(o_k(),MK_INT(3)),MK_INT(4))",
       "zorv_apply(zorv_apply(o_k(),MK_INT(3)),MK_INT(4))"},
      {"a local function", call("h", {int_lit(3), int_lit(4), int_lit(5)}),
       "zorv_apply(zorv_apply(zorv_apply(o_h,MK_INT(3)),MK_INT(4)),MK_INT(5))",
       "zorv_apply(zorv_apply(zorv_apply(zorv_inc(o_h),MK_INT(3)),MK_INT(4)),MK_INT(5))"},
      {"a delay of a cheap term", delay(var("x")), "o_x", "zorv_inc(o_x)"},
      {"a force", force(var("x")), "zorv_force_field(o_x)", "zorv_force_field(zorv_inc(o_x))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compile("boehm", c.t).value, c.boehm) << c.what;
    EXPECT_EQ(compile("rc", c.t).value, c.rc) << c.what;
  }
  // What the move set holds is consumed: no new reference.
  EXPECT_EQ(compile("rc", con("Pair", {var("x"), var("y")}), {"o_x", "o_y"}).value,
            pair_xy_boehm);
  // Only h is in the move set, so it is passed on without a new reference, while x still gets one.
  EXPECT_EQ(compile("rc", call("h", {var("x")}), {"o_h"}).value, "zorv_apply(o_h,zorv_inc(o_x))");
}

// A thunk holds 0, its code, the number of captures and then the captures, so two locals make 3 +
// 2 = 5 fields. A function cell holds its code, its parameter count including captures, the number
// already held and then room for all parameters: two captures and z make 3 + 3 = 6. Captures are
// stored x before y, even though the body uses y first.
TEST(C_gen_expr, ThunksAndClosures) {
  struct Case {
    const char* what;
    std::string mem;
    CoreTerm t;
    const char* value;
    // Null where only the value is compared. For eight captures, the lifted text is checked by
    // parts after the loop.
    const char* lifted;
  } cases[] = {
      {"a thunk without capture", "boehm", delay(call("f", {int_lit(1), int_lit(2)})),
       "({zorv _t1=ZORV_NEW_THUNK(3);CELL(_t1)->f[0]=0;CELL(_t1)->f[1]=(zorv)&o__lam1;CELL(_t1)->f[2]=0;_t1;})",
       "static zorv o__lam1(void){ return o_f(MK_INT(1),MK_INT(2)); }\n"},
      // (The body, a tail call, is compiled first: its two argument temporaries are _t1 and _t2.)
      {"a thunk over two locals", "rc", delay(call("f", {var("y"), var("x")})),
       "({zorv _t3=ZORV_NEW_THUNK(5);CELL(_t3)->f[0]=0;CELL(_t3)->f[1]=(zorv)&o__lam1;CELL(_t3)->f[2]=2;"
       "CELL(_t3)->f[3]=zorv_inc(o_x);CELL(_t3)->f[4]=zorv_inc(o_y);_t3;})",
       "static zorv o__lam1(zorv o_x,zorv o_y){ zorv _t1=o_y;zorv _t2=o_x;return o_f(0,_t1,_t2); }\n"},
      {"a lambda over two locals", "boehm", lam({"z"}, call("f", {var("y"), var("x")})),
       "({zorv _t1=zorv_alloc(TAG_FUN,6);CELL(_t1)->f[0]=(zorv)&o__lam1;CELL(_t1)->f[1]=3;CELL(_t1)->f[2]=2;"
       "CELL(_t1)->f[3]=o_x;CELL(_t1)->f[4]=o_y;_t1;})",
       "static zorv o__lam1(zorv o_x,zorv o_y,zorv o_z){ return o_f(o_y,o_x); }\n"},
      {"a lambda over eight locals", "boehm",
       lam({"z"}, con("T", {var("a1"), var("a2"), var("a3"), var("a4"), var("a5"), var("a6"), var("a7"), var("a8")})),
       "({zorv _t2=zorv_alloc(TAG_FUN,5);CELL(_t2)->f[0]=(zorv)&o__lam1;CELL(_t2)->f[1]=2;CELL(_t2)->f[2]=1;"
       "CELL(_t2)->f[3]=({zorv _e=zorv_alloc(TAG_ARR,9);CELL(_e)->f[0]=8;CELL(_e)->f[1]=o_a1;CELL(_e)->f[2]=o_a2;"
       "CELL(_e)->f[3]=o_a3;CELL(_e)->f[4]=o_a4;CELL(_e)->f[5]=o_a5;CELL(_e)->f[6]=o_a6;CELL(_e)->f[7]=o_a7;"
       "CELL(_e)->f[8]=o_a8;_e;});_t2;})",
       nullptr},
      {"a function of nine parameters as a value", "boehm", var("wide"),
       "({zorv _t2=zorv_alloc(TAG_FUN,5);CELL(_t2)->f[0]=(zorv)&o__lam1;CELL(_t2)->f[1]=2;CELL(_t2)->f[2]=1;"
       "CELL(_t2)->f[3]=({zorv _e=zorv_alloc(TAG_ARR,1);CELL(_e)->f[0]=0;_e;});_t2;})",
       nullptr},
  };
  for (const Case& c : cases) {
    Compiled out = compile(c.mem, c.t);
    EXPECT_EQ(out.value, c.value) << c.what;
    if (c.lifted) {
      EXPECT_EQ(out.lifted, c.lifted) << c.what;
    }
  }
  // A lambda over eight captures has nine parameters: its captures come back from the cell.
  Compiled eight = compile("rc", lam({"z"}, con("T", {var("a1"), var("a2"), var("a3"), var("a4"), var("a5"),
                                                      var("a6"), var("a7"), var("a8")})));
  // rfind with position 0 succeeds only at the start of the text, so this is a prefix test. The
  // function takes the environment and z, two parameters in place of nine; slot 0 of the
  // environment holds the number of captures, so the first capture is read from slot 1.
  EXPECT_EQ(eight.lifted.rfind("static zorv o__lam1(zorv _env,zorv o_z){ zorv o_a1=zorv_inc(CELL(_env)->f[1]);", 0), 0u)
      << eight.lifted;
  // Each capture takes its own reference before the environment is released. Releasing it first
  // could free the cell while its fields are still to be read.
  EXPECT_NE(eight.lifted.find("zorv o_a8=zorv_inc(CELL(_env)->f[8]);zorv_dec(_env);zorv _t"), std::string::npos)
      << eight.lifted;
  // Seven captures and the parameter: within the runtime's limit, the plain form.
  Compiled seven = compile("boehm", lam({"z"}, con("T", {var("a1"), var("a2"), var("a3"), var("a4"), var("a5"),
                                                         var("a6"), var("a7")})));
  EXPECT_EQ(seven.lifted.rfind(
                "static zorv o__lam1(zorv o_a1,zorv o_a2,zorv o_a3,zorv o_a4,zorv o_a5,zorv o_a6,zorv o_a7,zorv o_z){ ",
                0),
            0u)
      << seven.lifted;
}

TEST(C_gen_expr, InternalFailures) {
  errors::Catalog cat = catalog();
  Generator g(nullptr, std::nullopt, cat);
  set_strategy(g, "boehm");
  g.prepare_passed(expr_program());
  // Marks d as a local held as a C double and w as one held in a fixed-width lane. Neither is an
  // ordinary zorv value, so a closure or thunk cannot store them as they are.
  g.dbl_locals.insert(Sym("d"));
  g.fix_locals[Sym("w")] = Lane{false, true, 32};
  // The body uses both special locals, and the failure names d.
  EXPECT_EQ(ice_text([&] { g.cc(lam({"z"}, con("Pair", {var("d"), var("w")}))); }),
            "double local d captured by a closure");
  EXPECT_EQ(ice_text([&] { g.cc(delay(call("f", {var("w"), var("w")}))); }), "fix local w captured by a thunk");
  // Outside a closure the same two locals are allowed: reading one as a value wraps it in a boxing
  // call.
  EXPECT_EQ(g.cc(var("d")), "zorv_dbl(o_d)");
  EXPECT_EQ(g.cc(var("w")), "zorv_fix_box64(o_w,1)");
  // A whole program is itself a term, but only at the outermost level; cc refuses to compile one
  // as an expression.
  EXPECT_EQ(ice_text([&] { g.cc(program({}, int_lit(0))); }), "nested LetTop");
  // Catches the exception directly to compare the whole message, including its "c-backend: "
  // prefix, which the texts compared through ice_text do not show.
  try {
    g.cc(Core::mk(Kind::DictHole{3}));
    ADD_FAILURE() << "no failure";
  } catch (const InternalError& e) {
    EXPECT_EQ(std::string(e.what()), "c-backend: unresolved DictHole reached the backend");
  }
}

}  // namespace zorv::C_backend::expr_test
