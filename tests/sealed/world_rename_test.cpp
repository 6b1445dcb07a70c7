// Renaming a world's Core: exported and private top-level names, and every binder that
// shadows them.
#include <gtest/gtest.h>

#include "core/core_dump.h"
#include "sealed/world_rename.h"

namespace zorv {
namespace {

using namespace Kind;

// Checks that renaming a world's Core changes its top-level names but leaves a name alone where an
// inner binder shadows it. Small constructors build the terms, and names() flattens a term into
// the variable occurrences that the first test compares. World::world_renaming derives a
// symbol-to-symbol function from all binding groups; rename_items applies it to groups and
// rename_term to one term. The second test passes a hand-written function instead, which exercises
// the walk over patterns and statements by itself.
CoreTerm var(const char* n) { return Core::mk(Var{Sym(n)}); }
CoreTerm app(CoreTerm f, CoreTerm a) { return Core::mk(App{std::move(f), std::move(a)}); }
CoreTerm lam(const char* x, CoreTerm body) { return Core::mk(Lam{CoreBinder{Sym(x), {}}, {}, std::move(body)}); }

// The variable names of a term, in walk order.
void names_of(const CoreTerm& t, std::vector<std::string>& out) {
  // Collects occurrences, not binders, so a wrongly renamed binder does not show up in the list.
  // Kinds without a branch here, such as Case and Do, add nothing; a test on those has to take the
  // node apart itself.
  if (const auto* v = std::get_if<Var>(&t->kind)) out.push_back(v->name.str());
  if (const auto* a = std::get_if<App>(&t->kind)) {
    names_of(a->fn, out);
    names_of(a->arg, out);
  }
  if (const auto* l = std::get_if<Lam>(&t->kind)) names_of(l->body, out);
  if (const auto* l = std::get_if<Let>(&t->kind)) {
    // The right-hand side comes before the body, which fixes the order of the expected lists: for
    // a let of go with go in both places, the first name is the one outside the binding's scope.
    names_of(l->rhs, out);
    names_of(l->body, out);
  }
  if (const auto* l = std::get_if<LetTop>(&t->kind)) {
    for (const auto& g : l->groups)
      for (const auto& b : g.bindings) names_of(b.rhs, out);
    names_of(l->body, out);
  }
}

std::vector<std::string> names(const CoreTerm& t) {
  std::vector<std::string> out;
  names_of(t, out);
  return out;
}

TEST(WorldRename, TopLevelNamesAndShadowing) {
  // Reference.M.f is exported as f; go is private; map is the Prelude's.
  std::vector<BindingGroup> groups = {
      {false, {{Sym("M.f"), std::nullopt, lam("x", app(var("go"), var("x")))}}},
      {true, {{Sym("go"), std::nullopt, lam("y", app(app(var("map"), var("go")), var("y")))}}},
  };
  // The pair maps M.f to its exported name f, which gives Reference.f. go has no pair and gets the
  // $w suffix with the world's name, while map is bound in no group and stays as it is.
  auto ren = World::world_renaming("Reference", groups, {{"M.f", "f"}});
  auto out = World::rename_items(ren, groups);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].bindings[0].name.str(), "Reference.f");
  EXPECT_EQ(out[1].bindings[0].name.str(), "go$wReference");
  EXPECT_TRUE(out[1].recursive);
  // This group refers to go, which is bound in the group after it. The renaming must therefore
  // know all groups before the first one is rewritten.
  EXPECT_EQ(names(out[0].bindings[0].rhs), (std::vector<std::string>{"go$wReference", "x"}));
  EXPECT_EQ(names(out[1].bindings[0].rhs), (std::vector<std::string>{"map", "go$wReference", "y"}));

  struct Case {
    const char* what;
    CoreTerm in;
    std::vector<std::string> want;
  };
  // In the first case, go inside the lambda is its parameter and stays, M.f beside it becomes
  // Reference.f, and the go passed as argument lies outside the lambda and becomes go$wReference.
  const std::vector<Case> cases = {
      {"a lambda binder shadows inside only", app(lam("go", app(var("go"), var("M.f"))), var("go")),
       {"go", "Reference.f", "go$wReference"}},
      {"a let's right-hand side sees the outer name",
       Core::mk(Let{Sym("go"), {}, var("go"), var("go")}), {"go$wReference", "go"}},
      {"a non-recursive top group's right-hand side sees the earlier binding",
       Core::mk(LetTop{{{false, {{Sym("go"), std::nullopt, var("go")}}}}, var("go")}), {"go$wReference", "go"}},
      {"a recursive top group binds its names in its right-hand sides",
       Core::mk(LetTop{{{true, {{Sym("go"), std::nullopt, var("go")}}}}, var("M.f")}), {"go", "Reference.f"}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(World::rename_term(ren, c.in)), c.want) << c.what;
}

TEST(WorldRename, PatternsAndStatementsBind) {
  // This function knows nothing of scopes and would rename k wherever it is asked, so keeping a
  // shadowed k is up to rename_term.
  auto ren = [](Sym s) -> std::optional<Sym> {
    if (s.str() == "k") return Sym("k$wR");
    return std::nullopt;
  };
  // case v of k -> k | _ -> k
  CoreTerm kase = Core::mk(Case{var("k"),
                                {CaseArm{Core::mk_pat(Pat::Var{CoreBinder{Sym("k"), {}}}), var("k")},
                                 CaseArm{Core::mk_pat(Pat::Wild{}), var("k")}},
                                {}});
  const CoreTerm kase_out = World::rename_term(ren, kase);
  const auto& c = std::get<Case>(kase_out->kind);
  EXPECT_EQ(std::get<Var>(c.scrutinee->kind).name.str(), "k$wR");
  // The pattern of this arm binds k, so its body means the matched value. The wildcard arm binds
  // nothing, and its k is still the outer one.
  EXPECT_EQ(std::get<Var>(c.arms[0].body->kind).name.str(), "k");
  EXPECT_EQ(std::get<Var>(c.arms[1].body->kind).name.str(), "k$wR");
  // do { x <- k; let k = x; k }
  CoreTerm block = Core::mk(Do{{Stmt::Bind{Core::mk_pat(Pat::Var{CoreBinder{Sym("x"), {}}}), var("k")},
                                Stmt::LetStmt{Sym("k"), var("k")}, Stmt::Line{var("k")}}});
  const CoreTerm block_out = World::rename_term(ren, block);
  const auto& d = std::get<Do>(block_out->kind);
  EXPECT_EQ(std::get<Var>(std::get<Stmt::Bind>(d.stmts[0]).term->kind).name.str(), "k$wR");
  // The statement's own right-hand side is evaluated before its k exists and so gets the new name;
  // the line after it sees the local k and keeps the old one.
  EXPECT_EQ(std::get<Var>(std::get<Stmt::LetStmt>(d.stmts[1]).term->kind).name.str(), "k$wR");
  EXPECT_EQ(std::get<Var>(std::get<Stmt::Line>(d.stmts[2]).term->kind).name.str(), "k");
}

}  // namespace
}  // namespace zorv
