// The Core rewrites of the pipeline: type-directed names, terminating lets, reference-world
// linking.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/core_dump.h"
#include "optimiser/opt_builders.h"
#include "pipeline/derogations.h"
#include "pipeline/linked.h"
#include "pipeline/pipeline.h"

namespace zorv {
namespace core_rewrites_test {

using namespace opt_test;

// Builds small Core terms by hand, runs one pipeline rewrite over each and compares the dumped
// text, or the node pointers where a rewrite must hand back the very same tree. Three rewrites are
// covered: replacing names from a table keyed by source span, turning recursive let groups into
// plain lets, and linking a program against a fake reference world. The let tests depend on
// process-wide state, an environment variable and a switch, which their fixture clears around each
// test. The linking tests share a fixture that counts compilations.
std::string text(const CoreTerm& t) { return Core_dump::dump(t, {false, 100000}); }

TEST(Tdnr, RewritesRecordedOccurrences) {
  Span s1 = line_span(1), s2 = line_span(2), s3 = line_span(3), s4 = line_span(4);
  Pipeline::Tdnr_table table = Pipeline::tdnr_table(
      {{s1, Sym("M.size")}, {s2, Sym("M.length")}, {s3, Sym("N.size")}, {s3, Sym("M.size")}, {s4, Sym("size")}});
  CoreTerm same = var("size", s4);
  CoreTerm t = con("T", {var("size", s1), var("size", s2), var("size", s3), same, var("size", line_span(5)),
                         case_(var("size", s1), {arm(pvar("size", s1), var("size"))})});
  CoreTerm out = Pipeline::rewrite_tdnr(table, t);
  EXPECT_EQ(text(out),
            "(Con T (Var M.size) (Var size) (Var M.size) (Var size) (Var size) "
            "(Case (Var M.size) [((PVar size) (Var size))] written))");
  // A resolution equal to the written name still gives a new node.
  const auto& args = std::get<Kind::Con>(out->kind).args;
  EXPECT_NE(args[3].get(), same.get());
  EXPECT_EQ(args[3]->span, s4);
  // A Known node is refused with InternalError instead of being copied through.
  EXPECT_THROW((void)Pipeline::rewrite_tdnr(table, Core::mk(Kind::Known{Known_names::ifThenElse})), InternalError);
}

// Both ways of enabling the rewrite outlive a single test, so they are cleared before and after
// each one; otherwise the result would depend on the test order or on the caller's environment.
class DerogationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ZORV_ASSUME_TERMINATING_LETS");
    Derogations::set_switch(false);
  }
  void TearDown() override { SetUp(); }
};

TEST_F(DerogationTest, EagerLocalGroups) {
  // Neither right-hand side mentions a or b, so the group becomes nested Lets in binding order. In
  // the next two terms b reads a, and f calls itself, so both must stay LetRec.
  CoreTerm independent = letrec({binding("a", num(1)), binding("b", var("c"))}, add(var("a"), var("b")));
  CoreTerm dependent = letrec({binding("a", num(1)), binding("b", var("a"))}, var("b"));
  CoreTerm self = letrec({binding("f", lam("x", app(var("f"), var("x"))))}, var("f"));
  CoreTerm program = lettop({group(true, {binding("t", con("P", {independent, dependent, self}))})}, var("t"));

  // With the variable unset and the switch off, the same root pointer comes back, not an equal
  // copy.
  EXPECT_EQ(Derogations::apply(program).get(), program.get());
  setenv("ZORV_ASSUME_TERMINATING_LETS", "0", 1);  // presence counts, not the value
  std::string out = text(Derogations::apply(program));
  EXPECT_EQ(out,
            "(LetTop [(rec [(t #none (Con P (Let a #none (IntLit 1) (Let b #none (Var c) "
            "(Prim + (Var a) (Var b)))) (LetRec [(a #none (IntLit 1)) (b #none (Var a))] (Var b)) "
            "(LetRec [(f #none (Lam x #none (App (Var f) (Var x))))] (Var f))))])] (Var t))")
      << out;
  // Removing the variable first shows that the switch alone is enough to trigger the rewrite.
  unsetenv("ZORV_ASSUME_TERMINATING_LETS");
  Derogations::set_switch(true);
  EXPECT_NE(Derogations::apply(program).get(), program.get());
  EXPECT_THROW((void)Derogations::eagerify(Core::mk(Kind::Known{Known_names::op_and})), InternalError);
}

// ---- linking ----------------------------------------------------------------------------------

CoreType arrow(CoreType a, CoreType b) { return Core::ty_arrow(std::move(a), std::move(b)); }

struct World_fixture {
  int compiles = 0;
  // Held by pointer so that a test can add types to the world's data environment before the first
  // link runs the compile callback.
  std::shared_ptr<DataEnv> world_data = std::make_shared<DataEnv>();
  std::vector<std::pair<Sym, CoreType>> exports{{Sym("W.f"), arrow(tvar("a"), tvar("b"))},
                                                {Sym("W.g"), Core::ty_int()}};
  ReferenceWorld world;

  World_fixture() {
    world.qualifier = "W";
    world.alias_qualifiers = {"Ref"};
    // The callback captures this fixture's address, so the fixture must neither move nor die while
    // the world is in use.
    world.compile = [this]() -> ReferenceWorld::Compiled {
      ++compiles;
      auto w = std::make_shared<CompiledWorld>();
      w->groups = {group(false, {binding("W.f", lam("x", var("x")))}), group(false, {binding("W.g", num(1))})};
      w->exports = exports;
      w->iface_env = std::make_shared<IfaceEnv>();
      w->data_env = world_data;
      return std::shared_ptr<const CompiledWorld>(w);
    };
  }
};

// Records the type in both directions, from each key to its constructor and from the type to its
// ordered key list. The constructors start without fields; a test that needs a mismatch adds them
// afterwards.
void add_type(DataEnv& env, const char* type, std::vector<const char*> keys) {
  std::vector<Sym> ks;
  for (const char* k : keys) {
    ks.push_back(Sym(k));
    ConstructorInfo c;
    c.type_name = Sym(type);
    c.key = Sym(k);
    env.constructors_by_key.set(Sym(k), c);
  }
  env.type_constructors.set(Sym(type), ks);
}

// A lambda whose body is a hole is the shape the linker takes for a declaration without a body.
CoreBinding stub(const char* name, std::optional<CoreType> ty = std::nullopt) {
  return CoreBinding{Sym(name), std::move(ty), lam("x", hole())};
}

TEST(Linked, SignaturesCompareUpToVariableNames) {
  World_fixture fx;
  DataEnv mine;
  CoreTerm program = lettop({group(false, {stub("W.f")})}, var("W.f"));
  auto link_with = [&](CoreType t) {
    return Linked::link(fx.world, mine, {{Sym("W.f"), t, false}}, [](Sym) { return std::nullopt; }, program);
  };
  // x -> y and the exported a -> b both use two distinct variables, so they agree after renaming.
  // a -> a below repeats one variable, giving v0 -> v0 against v0 -> v1, and is rejected.
  auto ok = link_with(arrow(tvar("x"), tvar("y")));
  ASSERT_TRUE(ok);
  // The world's groups are all placed in front, even W.g, which the program does not read, and the
  // stub for W.f disappears in favour of the real definition.
  EXPECT_EQ(text(ok.value()), "(LetTop [(nonrec [(W.f #none (Lam x #none (Var x)))]) (nonrec [(W.g #none (IntLit 1))])] (Var W.f))");
  auto bad = link_with(arrow(tvar("a"), tvar("a")));
  ASSERT_FALSE(bad);
  ASSERT_EQ(bad.error().size(), 1u);
  const Diagnostic& d = bad.error()[0];
  EXPECT_EQ(d.code, "E0030");
  EXPECT_EQ(d.key, "reference_signature_differs");
  EXPECT_EQ(fx.compiles, 1);  // compiled once, kept
  // Variables are numbered by first appearance: q is met first and becomes v0, p becomes v1, and
  // the second q reuses v0.
  EXPECT_TRUE(Core::ty_equal(Linked::ty_canon(arrow(tvar("q"), arrow(tvar("p"), tvar("q")))),
                             arrow(tvar("v0"), arrow(tvar("v1"), tvar("v0")))));
}

TEST(Linked, StubsAliasesAndUntouchedPrograms) {
  World_fixture fx;
  DataEnv mine;
  auto no_span = [](Sym) { return std::optional<Span>(); };
  // No stub (two bodyless bindings in one group are not one): unchanged, world never compiled.
  CoreTerm plain = lettop({group(true, {stub("W.f"), stub("W.g")}), group(false, {binding("h", num(2))})}, var("h"));
  auto same = Linked::link(fx.world, mine, {}, no_span, plain);
  ASSERT_TRUE(same);
  EXPECT_EQ(same.value().get(), plain.get());
  EXPECT_EQ(fx.compiles, 0);
  EXPECT_EQ(Linked::resolve_holes(fx.world, {}, plain).get(), plain.get());
  EXPECT_EQ(fx.compiles, 0);

  // An alias-qualified stub stays as an alias; an unexported one stays as it is.
  CoreTerm program = lettop({group(false, {stub("Ref.g", Core::ty_int())}), group(false, {stub("W.zz")})}, var("Ref.g"));
  auto linked = Linked::link(fx.world, mine, {}, no_span, program);
  ASSERT_TRUE(linked);
  EXPECT_EQ(text(linked.value()),
            "(LetTop [(nonrec [(W.f #none (Lam x #none (Var x)))]) (nonrec [(W.g #none (IntLit 1))]) "
            "(nonrec [(Ref.g Int (Var W.g))]) (nonrec [(W.zz #none (Lam x #none (Hole user:?)))])] (Var Ref.g))")
      << text(linked.value());
  // The alias qualifier Ref is replaced by the world's own qualifier W; a qualifier that is
  // neither gives no export.
  EXPECT_EQ(Linked::export_name(fx.world, "Ref.g"), std::optional<std::string>("W.g"));
  EXPECT_EQ(Linked::export_name(fx.world, "Other.g"), std::nullopt);
}

TEST(Linked, DataTypesMerge) {
  World_fixture fx;
  add_type(*fx.world_data, "Shape", {"Circle", "Square"});
  add_type(*fx.world_data, "Extra", {"E1"});
  fx.world_data->type_params.set(Sym("Extra"), {Sym("a")});
  add_type(*fx.world_data, "Bare", {"B1"});
  // Marked bare-keyed, Bare may have different constructors on each side (B1 here, Other in the
  // program) without an error, and the program's list is the one kept.
  fx.world_data->bare_keyed_types.set(Sym("Bare"), true);
  DataEnv mine;
  add_type(mine, "Shape", {"Square", "Circle"});  // the same constructors in another order
  add_type(mine, "Bare", {"Other"});
  CoreTerm program = lettop({group(false, {stub("W.g")})}, var("W.g"));
  auto ok = Linked::link(fx.world, mine, {}, [](Sym) { return std::optional<Span>(); }, program);
  ASSERT_TRUE(ok);
  // Linking writes into the program's environment: Extra, which it lacked, arrives with its
  // constructor and its type parameter.
  EXPECT_TRUE(mine.type_constructors.contains(Sym("Extra")));
  EXPECT_TRUE(mine.constructors_by_key.contains(Sym("E1")));
  EXPECT_EQ(mine.type_params.find(Sym("Extra"))->size(), 1u);
  EXPECT_EQ(mine.type_constructors.find(Sym("Bare"))->at(0), Sym("Other"));

  // A constructor whose fields differ: reported at the type's declaration.
  DataEnv other;
  add_type(other, "Shape", {"Circle", "Square"});
  // The key lists still match, so only a comparison of the constructors' fields can find this
  // difference.
  other.constructors_by_key.find(Sym("Circle"))->fields.push_back(Core::ty_int());
  auto bad = Linked::link(fx.world, other, {}, [](Sym) { return std::optional<Span>(line_span(7)); }, program);
  ASSERT_FALSE(bad);
  ASSERT_EQ(bad.error().size(), 1u);
  EXPECT_EQ(bad.error()[0].key, "reference_type_differs");
  EXPECT_EQ(fx.compiles, 1);
}

}  // namespace core_rewrites_test
}  // namespace zorv
