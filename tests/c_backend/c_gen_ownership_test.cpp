// Parameter ownership (fresh arguments, escapes, laned parameters, reuse) and the questions
// the compilers ask of it (borrowed arguments, lazy cons arguments, moves), over small
// programs built by hand: under reference counting each table's answers, under Boehm the
// constant ones.
#include <gtest/gtest.h>

#include "c_backend/c_gen.h"
#include "c_backend/c_gen_kit.h"
#include "c_backend/c_gen_support.h"

namespace zorv::C_backend::ownership_gen_test {

using namespace gen_test;
using namespace gen_kit;

// "o" for an owned parameter, "b" for a borrowed one, as the call compilers see them.
std::string modes(const Generator& g, const char* f, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    EXPECT_NE(g.arg_borrowed(Sym(f), i), g.param_owned(Sym(f), i));
    out += g.param_owned(Sym(f), i) ? "o" : "b";
  }
  return out;
}

// f x y = x + y; g z = z + 1; k = 5; use a b = Just USE, where a and b are locals (a let of the
// entry itself would be a top-level definition). Neither body consumes a parameter and USE is
// no tail call, so the modes are those of the first decisions alone; only a tail call inside
// a lambda is a tail-call site, where nothing is borrowed.
CoreTerm calls_program(CoreTerm use) {
  return program({{Sym("f"), std::nullopt, lam({"x", "y"}, prim("+", {var("x"), var("y")}))},
                  {Sym("g"), std::nullopt, lam({"z"}, prim("+", {var("z"), int_lit(1)}))},
                  {Sym("k"), std::nullopt, int_lit(5)},
                  {Sym("use"), std::nullopt, lam({"a", "b"}, con("Just", {std::move(use)}))}},
                 call("use", {int_lit(1), int_lit(2)}));
}

TEST(C_gen_ownership, FreshArgumentsAndEscapes) {
  errors::Catalog cat = catalog();
  struct Case {
    const char* what;
    CoreTerm use;
    const char* f_modes;
  } cases[] = {
      {"two locals", call("f", {var("a"), var("b")}), "bb"},
      {"a call as second argument", call("f", {var("a"), call("g", {var("b")})}), "bo"},
      {"a top-level constant", call("f", {var("k"), var("b")}), "ob"},
      {"an annotated local", call("f", {annot(var("a")), var("b")}), "ob"},
      {"a literal", call("f", {var("a"), int_lit(3)}), "bo"},
      {"partial application", call("f", {var("a")}), "oo"},
      {"passed as a value", call("g", {var("f")}), "oo"},
      {"over-application", call("f", {var("a"), var("b"), int_lit(9)}), "bb"},
      {"nested saturated calls", call("f", {var("a"), call("f", {var("b"), var("a")})}), "bo"},
      {"a tail call inside a lambda", lam({"c"}, call("f", {var("c"), var("a")})), "oo"},
  };
  for (const Case& c : cases) {
    for (const std::string mem : {"rc", "lxr", "boehm"}) {
      Generator g(nullptr, std::nullopt, cat);
      set_strategy(g, mem);
      g.prepare_passed(calls_program(c.use));
      EXPECT_EQ(modes(g, "f", 2), mem == "boehm" ? "oo" : c.f_modes) << c.what << " " << mem;
      // Past a function's parameters, and for names that are no top-level function.
      EXPECT_TRUE(g.param_owned(Sym("f"), 2)) << c.what;
      EXPECT_TRUE(g.param_owned(Sym("a"), 0)) << c.what;
      if (mem == "boehm") {
        EXPECT_EQ(*g.param_flags.find(Sym("f")), std::vector<bool>(2, false)) << c.what;
      }
    }
  }
}

// Inside a worker, a Double parameter is a raw value: passing it on is a fresh argument.
TEST(C_gen_ownership, LanedParametersAreFresh) {
  errors::Catalog cat = catalog();
  for (const bool dbl : {true, false}) {
    CoreType w_type = Core::ty_arrow(dbl ? Core::ty_double() : Core::ty_int(), Core::ty_int());
    CoreTerm p = program({{Sym("f"), std::nullopt, lam({"x", "y"}, prim("+", {var("x"), var("y")}))},
                          {Sym("w"), w_type, lam({"d"}, con("Just", {call("f", {var("d"), var("d")})}))}},
                         call("w", {int_lit(1)}));
    Generator g(nullptr, std::nullopt, cat);
    set_strategy(g, "rc");
    g.prepare_passed(p);
    EXPECT_EQ(g.worker_of(Sym("w")).has_value(), dbl);
    EXPECT_EQ(modes(g, "f", 2), dbl ? "oo" : "bb");
  }
}

// h xs = BODY, called with a local: the variables BODY may rebuild in place, with and
// without the extended reuse, and what that makes of h's parameter (owned; a body that takes
// fields of xs into cells also consumes it, so no other mode is asserted).
TEST(C_gen_ownership, ReuseScrutinees) {
  errors::Catalog cat = catalog();
  auto cons_pat = [](const char* h, const char* t) { return pcon("::", {pvar(h), pvar(t)}); };
  auto pair = [](const char* a, const char* b) { return con("Pair", {var(a), var(b)}); };
  struct Case {
    const char* what;
    CoreTerm body;
    const char* ext;     // reuse_scrutinees with the extended reuse
    const char* direct;  // and without it
  } cases[] = {
      {"an arm building a two-field cell", case_of(var("xs"), {{cons_pat("y", "ys"), pair("y", "ys")}}), "xs", "xs"},
      {"the cell under a let of the arm",
       case_of(var("xs"), {{cons_pat("y", "ys"), let_in("z", var("y"), pair("z", "ys"))}}), "xs", ""},
      {"the cell in a case of the arm",
       case_of(var("xs"), {{cons_pat("y", "ys"), case_of(var("ys"), {{cons_pat("z", "zs"), pair("z", "zs")},
                                                                       {pwild(), pair("y", "y")}})}}),
       "xs ys", "ys"},
      {"one field for two", case_of(var("xs"), {{cons_pat("y", "ys"), con("Just", {var("y")})}}), "", ""},
      {"only nullary patterns", case_of(var("xs"), {{pcon("Nil"), pair("xs", "xs")}}), "", ""},
      {"an annotated scrutinee", case_of(annot(var("xs")), {{cons_pat("y", "ys"), pair("y", "ys")}}), "", ""},
      {"a case in a let's right-hand side",
       let_in("q", case_of(var("xs"), {{cons_pat("y", "ys"), pair("y", "ys")}}), var("q")), "", ""},
      {"a let before the case", let_in("q", int_lit(0), case_of(var("xs"), {{cons_pat("y", "ys"), pair("y", "ys")}})),
       "xs", "xs"},
      {"the cell under a lambda", case_of(var("xs"), {{cons_pat("y", "ys"), lam({"u"}, pair("y", "ys"))}}), "", ""},
      {"the cell under a delay", case_of(var("xs"), {{cons_pat("y", "ys"), delay(pair("y", "ys"))}}), "", ""},
  };
  for (const Case& c : cases)
    for (const bool ext : {true, false}) {
      Generator g(nullptr, std::nullopt, cat);
      set_switches(g, "rc", ext ? Vars{} : Vars{{"ZORV_C_NO_REUSE_EXT", "1"}});
      g.prepare_passed(program({{Sym("h"), std::nullopt, lam({"xs"}, c.body)},
                                {Sym("use"), std::nullopt, lam({"l"}, con("Just", {call("h", {var("l")})}))}},
                               call("use", {con("Nil")})));
      std::set<std::string> found;
      for (Sym x : g.reuse_scrutinees(c.body)) found.insert(std::string(x.view()));
      std::string text;
      for (const std::string& x : found) text += (text.empty() ? "" : " ") + x;
      const std::string expected = ext ? c.ext : c.direct;
      EXPECT_EQ(text, expected) << c.what << (ext ? "" : " (no extended reuse)");
      if (found.count("xs")) {
        EXPECT_EQ(modes(g, "h", 1), "o") << c.what;
      }
    }
}

// Moves: which candidates an expression may consume in place of its holder. f takes its
// argument owned (its only call passes a literal), g borrowed (a local, in no tail call).
TEST(C_gen_ownership, Moves) {
  errors::Catalog cat = catalog();
  CoreTerm p = program({{Sym("f"), std::nullopt, lam({"p"}, con("Just", {var("p")}))},
                        {Sym("g"), std::nullopt, lam({"q"}, prim("+", {var("q"), int_lit(1)}))},
                        {Sym("use"), std::nullopt, lam({"a"}, con("Pair", {call("f", {int_lit(2)}), call("g", {var("a")})}))}},
                       call("use", {int_lit(1)}));
  auto x = [] { return var("x"); };
  const Move_set just_x = {"o_x"};
  struct Case {
    const char* what;
    Move_set candidates;
    CoreTerm e;
    const char* first;   // without the extended reuse
    const char* second;  // with it
  } cases[] = {
      {"one constructor field", just_x, con("Pair", {x(), int_lit(0)}), "o_x", "o_x"},
      {"two constructor fields", just_x, con("Pair", {x(), x()}), "", ""},
      {"a primitive's operand", just_x, prim("+", {x(), int_lit(1)}), "", ""},
      {"an owned parameter", just_x, call("f", {x()}), "o_x", "o_x"},
      {"a borrowed parameter", just_x, call("g", {x()}), "", ""},
      {"a field and a force", just_x, con("Pair", {x(), force(x())}), "", ""},
      {"a local function called", {"o_h", "o_x"}, call("h", {x()}), "o_h o_x", "o_h o_x"},
      {"a let's right-hand side", just_x, let_in("y", x(), var("y")), "", "o_x"},
      {"one arm of a case", just_x, case_of(var("c"), {{pwild(), x()}}), "", ""},
      {"the scrutinee of a case", just_x, case_of(x(), {{pwild(), int_lit(0)}}), "", "o_x"},
      {"a lambda's body", just_x, con("Pair", {lam({"u"}, x()), int_lit(0)}), "", ""},
      {"a lazy field over it", just_x, con("Pair", {delay(call("f", {x()})), int_lit(0)}), "", "o_x"},
      {"a cheap delay", just_x, con("Pair", {delay(x()), int_lit(0)}), "", ""},
      {"no candidate", {}, con("Pair", {x(), int_lit(0)}), "", ""},
  };
  auto text = [](const Move_set& m) {
    std::string out;
    for (const std::string& c : m) out += (out.empty() ? "" : " ") + c;
    return out;
  };
  for (const Case& c : cases) {
    for (const bool ext : {false, true}) {
      Generator g(nullptr, std::nullopt, cat);
      set_switches(g, "rc", ext ? Vars{} : Vars{{"ZORV_C_NO_REUSE_EXT", "1"}});
      g.prepare_passed(p);
      ASSERT_EQ(modes(g, "f", 1) + modes(g, "g", 1), "ob");
      EXPECT_EQ(text(g.movable_in(c.candidates, c.e)), ext ? c.second : c.first)
          << c.what << (ext ? " (second variant)" : " (first variant)");
    }
    Generator boehm(nullptr, std::nullopt, cat);
    set_strategy(boehm, "boehm");
    boehm.prepare_passed(p);
    EXPECT_EQ(text(boehm.movable_in(c.candidates, c.e)), "") << c.what << " (boehm)";
    EXPECT_EQ(text(boehm.movable_in_v2(c.candidates, c.e)), "") << c.what << " (boehm)";
  }
  // Without lazy cons sites the expensive delay is an ordinary thunk: it poisons x.
  Generator g(nullptr, std::nullopt, cat);
  set_switches(g, "rc", {{"ZORV_C_NO_LAZYCONS", "1"}});
  g.prepare_passed(p);
  EXPECT_EQ(text(g.movable_in(just_x, con("Pair", {delay(call("f", {x()})), int_lit(0)}))), "");
}

TEST(C_gen_ownership, LazyConsArguments) {
  errors::Catalog cat = catalog();
  CoreTerm p = program({{Sym("f"), std::nullopt, lam({"p"}, var("p"))}}, call("f", {int_lit(1)}));
  const CoreTerm expensive = call("f", {var("x")});
  for (const bool on : {true, false}) {
    Generator g(nullptr, std::nullopt, cat);
    set_switches(g, "rc", on ? Vars{} : Vars{{"ZORV_C_NO_LAZYCONS", ""}});
    g.prepare_passed(p);
    auto d = g.lazycons_arg(annot(annot(delay(expensive))));
    EXPECT_EQ(d.has_value(), on);
    if (d) {
      EXPECT_EQ(d->get(), expensive.get());
    }
    EXPECT_FALSE(g.lazycons_arg(delay(var("x"))));   // cheap: no site
    EXPECT_FALSE(g.lazycons_arg(expensive));         // no delay
  }
}

}  // namespace zorv::C_backend::ownership_gen_test
