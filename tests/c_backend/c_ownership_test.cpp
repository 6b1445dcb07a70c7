// Ownership and evaluation facts over small Core terms built by hand.
#include "c_backend/c_ownership.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zorv {
namespace c_ownership_test {

// These builders take names as plain strings, so one spelling used twice in a term stands for the
// same name. None of them checks that a name is bound, which is what lets the tests build terms
// with free variables.
CoreTerm var(const char* x) { return Core::mk(Kind::Var{Sym(x)}); }
CoreTerm lit(int n) { return Core::mk(Kind::IntLit{Big_int(n)}); }
CoreTerm lam(const char* x, CoreTerm body, std::optional<CoreType> ty = std::nullopt) {
  return Core::mk(Kind::Lam{Core::written(Sym(x)), ty, std::move(body)});
}
// Application is curried, one node per argument from left to right: app(f, {a, b}) becomes
// App(App(f, a), b). The last argument therefore sits on the outermost node, and an empty list
// gives back f itself.
CoreTerm app(CoreTerm f, std::vector<CoreTerm> args) {
  for (auto& a : args) f = Core::mk(Kind::App{f, a});
  return f;
}
CoreTerm con(const char* k, std::vector<CoreTerm> args) { return Core::mk(Kind::Con{Sym(k), std::move(args)}); }
CoreTerm add(CoreTerm a, CoreTerm b) { return Core::mk(Kind::Prim{Core::prim(Prim::Op::add), {a, b}}); }
CoreTerm let(const char* x, CoreTerm rhs, CoreTerm body) {
  return Core::mk(Kind::Let{Sym(x), std::nullopt, std::move(rhs), std::move(body)});
}
CorePattern pvar(const char* x) { return Core::mk_pat(Pat::Var{Core::written(Sym(x))}); }
CorePattern pwild() { return Core::mk_pat(Pat::Wild{}); }
CorePattern pcon(const char* k, std::vector<CorePattern> ps) { return Core::mk_pat(Pat::Con{Sym(k), std::move(ps)}); }
CoreTerm case1(CoreTerm s, std::vector<CaseArm> arms) {
  return Core::mk(Kind::Case{std::move(s), std::move(arms), CaseOrigin{}});
}

// Joins the names in the set's own iteration order, so the expected strings below, such as
// "b,q,w", depend on that order as well as on the contents. An empty set gives an empty string.
std::string names(const NameSet& s) {
  std::string out;
  for (Sym x : s) out += std::string(out.empty() ? "" : ",") + std::string(x.view());
  return out;
}

TEST(C_ownership, FreeVariablesScopeEachBinder) {
  // The binding's right side applies f to a. A letrec name is in scope in its own right side as
  // well as in the body, so a is what stays free, unlike the plain let row, where the x on the
  // right is an outer one.
  CoreTerm letrec = Core::mk(Kind::LetRec{{CoreBinding{Sym("f"), std::nullopt, app(var("f"), {var("a")})}}, var("f")});
  // The clause binds its parameter p and the resumption k over its body, which leaves q. The
  // handled term b stands outside these binders.
  HandlerClause clause{Sym("E"), Sym("op"), Sym("op"), {Sym("p")}, Sym("k"), app(var("k"), {var("p"), var("q")})};
  CoreTerm handle = Core::mk(Kind::Handle{var("b"), {clause}, ValueClause{Sym("v"), add(var("v"), var("w"))}});
  // A name bound by one statement is in scope in those after it: y comes from the first and is
  // read by the second and third, and z comes from the second. That leaves m, the source of the
  // bind, and n.
  CoreTerm dos = Core::mk(Kind::Do{{Stmt::Bind{pvar("y"), var("m")}, Stmt::LetStmt{Sym("z"), var("y")},
                                   Stmt::Line{app(var("z"), {var("y"), var("n")})}}});
  struct Case {
    const char* what;
    CoreTerm t;
    const char* want;
  } cases[] = {
      {"let rhs naming its binder", let("x", var("x"), var("x")), "x"},
      {"letrec", letrec, "a"},
      {"lambda", lam("x", add(var("x"), var("y"))), "y"},
      {"handler binders", handle, "b,q,w"},
      {"do", dos, "m,n"},
      {"case", case1(var("s"), {{pcon("Cons", {pvar("h"), pvar("t")}), app(var("h"), {var("t"), var("u")})}}),
       "s,u"},
  };
  for (const Case& c : cases) EXPECT_EQ(names(C_ownership::free(c.t)), c.want) << c.what;
}

TEST(C_ownership, ArityStopsAtAnnotationsAndStripStopsAtTheBody) {
  CoreTerm two = lam("a", lam("b", var("a")));
  EXPECT_EQ(C_ownership::arity_of(two), 2);
  // The same two lambdas count for nothing once an annotation wraps them, because counting stops
  // at the first node that is not a lambda.
  EXPECT_EQ(C_ownership::arity_of(Core::mk(Kind::Annot{two, Core::ty_int()})), 0);
  // Asking for more lambdas than there are is allowed: 5 are requested, 2 are found, and the rest
  // is the inner body, the variable a.
  auto [ps, body] = C_ownership::strip_lams(5, two);
  EXPECT_EQ(ps.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<Kind::Var>(body->kind));
  EXPECT_TRUE(C_ownership::strip_lams(0, two).first.empty());
}

TEST(C_ownership, CheapTerms) {
  EXPECT_TRUE(C_ownership::is_cheap(con("P", {add(var("x"), lit(1)), var("y")})));
  // The divisor is the literal 2, and the term still is not cheap: a nonzero constant divisor
  // earns no exception.
  EXPECT_FALSE(C_ownership::is_cheap(Core::mk(Kind::Prim{Core::prim(Prim::Op::div), {var("x"), lit(2)}})));
  EXPECT_FALSE(C_ownership::is_cheap(app(var("f"), {var("x")})));
  EXPECT_TRUE(C_ownership::cheap_prim(Prim::FixAdd{true, 32}));
  EXPECT_FALSE(C_ownership::cheap_prim(Prim::FixDiv{true, 32}));
  EXPECT_FALSE(C_ownership::cheap_prim(Core::prim(Prim::Op::strCmp)));
}

TEST(C_ownership, OwnedVariables) {
  // One flag per argument slot, false meaning that the callee borrows. Only slot 0 of g is known
  // here, so in g a x the a is borrowed while x, in slot 1, is past the end of the list and counts
  // as owned, just as for the unknown function f.
  C_ownership::ParamModes modes{{Sym("g"), {false}}};
  // Returning the field y gives it away, and y lives inside the cell x, so both come out as owned.
  // The second arm returns a literal and adds nothing.
  CoreTerm field_case = [](CoreTerm arm_body) {
    return case1(var("x"), {{pcon("Box", {pvar("y")}), std::move(arm_body)}, {pwild(), lit(0)}});
  }(var("y"));
  // The pattern binds y here too, but the arm never uses it, so the match alone does not make x
  // owned.
  CoreTerm literal_case = case1(var("x"), {{pcon("Box", {pvar("y")}), lit(1)}});
  struct Case {
    const char* what;
    CoreTerm body;
    const char* want;
  } cases[] = {
      {"arithmetic borrows", add(var("x"), lit(1)), ""},
      {"returned", var("x"), "x"},
      {"stored in a cell", con("Box", {var("x")}), "x"},
      {"unknown function", app(var("f"), {var("x")}), "x"},
      {"known borrowing slot", app(var("g"), {var("x")}), ""},
      {"beyond the known modes", app(var("g"), {var("a"), var("x")}), "x"},
      {"returned through let", let("z", add(var("a"), lit(1)), var("x")), "x"},
      {"bound by a let only", let("z", var("x"), lit(1)), ""},
      {"returned under a force", Core::mk(Kind::Force{var("x")}), "x"},
      {"field returned owns the scrutinee", field_case, "x,y"},
      {"literal arm borrows the scrutinee", literal_case, ""},
      {"lambda returning it", lam("u", var("x")), ""},
      {"lambda storing it", lam("u", con("Box", {var("x")})), "x"},
  };
  // The two lambda rows differ in how the body uses the captured x: returning it from the lambda
  // does not make it owned outside, while storing it in a cell does.
  for (const Case& c : cases) EXPECT_EQ(names(C_ownership::owned_vars(modes, c.body)), c.want) << c.what;
}

TEST(C_ownership, PrimitiveArgumentModes) {
  struct Case {
    CorePrim p;
    const char* want;  // one character per argument 0..3
  } cases[] = {
      {Core::prim(Prim::Op::toInt), "1000"},
      {Core::prim(Prim::Op::bracket), "1111"},
      {Core::prim(Prim::Op::claimEqual), "0000"},
      {Core::prim(Prim::Op::add), "0000"},
      {Prim::Val{false, 8}, "1000"},
      {Prim::FixAdd{false, 8}, "0000"},
      {Prim::Sys{Sym("pure"), 1}, "1000"},
      {Prim::Sys{Sym("readFile"), 1}, "0000"},
      {Prim::Perform{Sym("Mut"), Sym("newRef"), 1}, "1000"},
      {Prim::Perform{Sym("Mut"), Sym("writeRef"), 2}, "0100"},
      {Prim::Perform{Sym("Mut"), Sym("setArr"), 3}, "0010"},
      {Prim::Perform{Sym("Mut"), Sym("readRef"), 1}, "0000"},
      {Prim::Perform{Sym("State"), Sym("put"), 1}, "1111"},
  };
  for (const Case& c : cases) {
    // The result is a predicate over argument positions. It is asked about positions 0 to 3
    // whatever the primitive's arity, so "1111" for the one-argument put means that the answer is
    // yes even past its last argument. For setArr, "0010" says that the array and the index are
    // borrowed and the new element is consumed.
    auto f = C_ownership::prim_consumes(c.p);
    std::string got;
    for (int i = 0; i < 4; ++i) got += f(i) ? '1' : '0';
    EXPECT_EQ(got, c.want) << Core::prim_name(c.p);
  }
}

TEST(C_ownership, ImmortalAndConcreteHeads) {
  std::unordered_set<Sym> immortal{Sym("Color"), Sym("$Dict_Show")};
  // The head of the application decides: Color is in the set, and the argument Int, which is not
  // immortal by itself, does no harm.
  EXPECT_TRUE(C_ownership::ty_all_immortal(immortal, Core::ty_app(Core::ty_named(Sym("Color")), Core::ty_int())));
  // A dictionary type is looked up under its class name with the prefix "$Dict_", here
  // "$Dict_Show".
  EXPECT_TRUE(C_ownership::ty_all_immortal(immortal, Core::ty(Ty::Dict{Sym("Show"), {}})));
  EXPECT_FALSE(C_ownership::ty_all_immortal(immortal, Core::ty_int()));
  EXPECT_FALSE(C_ownership::ty_all_immortal(immortal, std::nullopt));
  struct Case {
    CoreType t;
    bool want;
  } cases[] = {
      {Core::ty_int(), true},
      {Core::ty_arrow(Core::ty_int(), Core::ty_int()), true},
      {Core::ty_app(Core::ty_named(Sym("List")), Core::ty_var(Sym("a"))), true},
      {Core::ty_named(Sym("Lazy")), false},
      {Core::ty_named(Sym("%thunk")), false},
      {Core::ty_lazy(Core::ty_int()), false},
      {Core::ty_var(Sym("a")), false},
  };
  // Again the head alone matters: List a passes although its argument is a type variable, whereas
  // a bare variable fails, since it could stand for a lazy type.
  for (const Case& c : cases) EXPECT_EQ(C_ownership::ty_head_concrete_nonlazy(c.t), c.want) << Core::pp_ty(c.t);
  // An annotation sits between the two lambdas, and the result still has an entry for both
  // parameters. So param_whnf looks through annotations, where arity_of stops at them.
  CoreTerm f = lam("a", Core::mk(Kind::Annot{lam("b", var("a"), Core::ty_lazy(Core::ty_int())), Core::ty_int()}),
                   Core::ty_int());
  EXPECT_EQ(C_ownership::param_whnf(f), (std::vector<bool>{true, false}));
}

class WhnfFields : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both switches are cleared first, so that a setting inherited from the shell cannot change
    // the answers.
    unsetenv("ZORV_C_NO_WHNF_ELIDE");
    unsetenv("ZORV_C_NO_OPERAND_FORCE_ELIDE");
    // The three fields cover the three situations: field 0 is the type parameter a, field 1 is
    // Lazy Int, field 2 is Int.
    ConstructorInfo box{Sym("Box"), Sym("MkBox"), {Sym("a")}, {Core::ty_var(Sym("a")), Core::ty_lazy(Core::ty_int()), Core::ty_int()}, {}, {}, {}, {}, {}};
    // The variants copy box and change one thing besides the key, so a different answer for the
    // same field 2 comes from the existential or the constraint.
    ConstructorInfo ex = box;
    ex.key = Sym("MkEx");
    ex.existentials = {Sym("b")};
    ConstructorInfo dict = box;
    dict.key = Sym("MkDictBox");
    dict.constraints = {Core::ty(Ty::Dict{Sym("Show"), {Core::ty_var(Sym("a"))}})};
    env.constructors_by_key.set(box.key, box);
    env.constructors_by_key.set(ex.key, ex);
    env.constructors_by_key.set(dict.key, dict);
  }
  // Environment variables belong to the whole process, so a switch set in one test would otherwise
  // reach the tests that run after it.
  void TearDown() override { unsetenv("ZORV_C_NO_WHNF_ELIDE"); }
  DataEnv env;
};

TEST_F(WhnfFields, FieldReadsProvenByTheirTypes) {
  CoreType box_of = [](CoreType a) { return Core::ty_app(Core::ty_named(Sym("Box")), std::move(a)); }(Core::ty_int());
  CoreType box_lazy = Core::ty_app(Core::ty_named(Sym("Box")), Core::ty_lazy(Core::ty_int()));
  struct Case {
    const char* what;
    Sym key;
    int field;
    std::optional<CoreType> ty;
    bool want;
  } cases[] = {
      {"strict Int field", Sym("MkBox"), 2, std::nullopt, true},
      {"Lazy Int field", Sym("MkBox"), 1, box_of, false},
      {"variable field without a type", Sym("MkBox"), 0, std::nullopt, false},
      {"variable field at Int", Sym("MkBox"), 0, box_of, true},
      {"variable field at a lazy type", Sym("MkBox"), 0, box_lazy, false},
      {"no such field", Sym("MkBox"), 3, std::nullopt, false},
      {"unknown constructor", Sym("MkNone"), 0, std::nullopt, false},
      {"existential", Sym("MkEx"), 2, std::nullopt, false},
      {"extra leading fields", Sym("MkDictBox"), 2, std::nullopt, false},
  };
  // A variable field is settled by the scrutinee's type: with Box Int, a becomes Int and field 0
  // is proven; with Box (Lazy Int) it is not. Without a type there is nothing to substitute, and
  // the answer is no.
  for (const Case& c : cases)
    EXPECT_EQ(C_ownership::field_read_proves_whnf(&env, c.key, c.field, c.ty), c.want) << c.what;
  EXPECT_FALSE(C_ownership::field_read_proves_whnf(nullptr, Sym("MkBox"), 2, std::nullopt));

  C_ownership::WhnfTable table;
  // With a as Int, x and n are proven and l, the lazy field, is left out. The table holds the
  // variables under their "o_" names, not their source names.
  C_ownership::mark_whnf_binds(&env, Sym("MkBox"), box_of, {pvar("x"), pvar("l"), pvar("n")}, table);
  EXPECT_EQ(table, (C_ownership::WhnfTable{"o_x", "o_n"}));
}

TEST_F(WhnfFields, EmptySwitchTurnsTheProofOff) {
  setenv("ZORV_C_NO_WHNF_ELIDE", "", 1);
  // Field 2 is the strict Int that is proven in the test above, so a false here can come only from
  // the switch.
  EXPECT_FALSE(C_ownership::field_read_proves_whnf(&env, Sym("MkBox"), 2, std::nullopt));
  C_ownership::WhnfTable table;
  // The two wildcards have no name to record. The one candidate is n, which the test above does
  // record.
  C_ownership::mark_whnf_binds(&env, Sym("MkBox"), std::nullopt, {pwild(), pwild(), pvar("n")}, table);
  EXPECT_TRUE(table.empty());
}

}  // namespace
}  // namespace zorv
