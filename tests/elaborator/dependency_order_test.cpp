// Free names of Core terms and the dependency order of bindings: a table of bindings to
// groups (order, cycles, namespaces, effect operations, implementations, shadowing).
#include <gtest/gtest.h>

#include "elab_fixture.h"
#include "iface_fixture.h"

namespace zorv {
namespace {

// Builds small Core terms by hand, sorts them as bindings and compares the resulting groups as
// text. The dep_ helpers feed one another: a list of names becomes a right-hand side, then a
// TopBinding, and the sorted groups are rendered in brackets. The later tests look at parts that
// ordering rests on: the self-recursion flag that wrapping reads, the free names of each binding
// form, and the component search run directly on a name graph. Registered effect operations are
// shared state, so the table test resets the registries before adding its own.
CoreTerm dep_var(const std::string& n) { return Core::mk(Kind::Var{Sym(n)}); }
CoreTerm dep_app(CoreTerm f, CoreTerm a) { return Core::mk(Kind::App{std::move(f), std::move(a)}); }
CoreTerm dep_lam(const std::string& x, CoreTerm body) {
  return Core::mk(Kind::Lam{Core::written(Sym(x)), std::nullopt, std::move(body)});
}
CorePattern dep_pvar(const std::string& x) { return Core::mk_pat(Pat::Var{Core::written(Sym(x))}); }

// A binding whose right-hand side applies a unit constant to each named reference.
TopBinding dep_uses(const std::string& name, const std::vector<std::string>& refs) {
  // The literal has no free names, so the references are exactly refs: {"b", "a"} gives ((0 b) a),
  // and an empty list leaves the bare 0. The term is only inspected for names, so applying a
  // number does no harm.
  CoreTerm rhs = Core::mk(Kind::IntLit{Big_int(0)});
  for (const std::string& r : refs) rhs = dep_app(rhs, dep_var(r));
  return TopBinding{Sym(name), std::nullopt, rhs, Span::none};
}
TopBinding dep_with_rhs(const std::string& name, CoreTerm rhs) { return TopBinding{Sym(name), std::nullopt, rhs, Span::none}; }

std::string dep_groups(const TopGroups& groups) {
  std::string out;
  for (const auto& g : groups) {
    // Only the first group goes without a leading space, and no groups at all give "", which the
    // "empty" row expects.
    out += out.empty() ? "[" : " [";
    for (size_t i = 0; i < g.size(); ++i) out += (i ? " " : "") + g[i].name.str();
    out += "]";
  }
  return out;
}

TEST(DependencyOrder, BindingsToGroups) {
  Elaborator::reset_registries();
  // Two operations share the bare name get, so a binding that uses get must come after both
  // State.get and Reader.get.
  Elaborator::registries().effect_ops.set(Sym("State.get"), Sym("State"));
  Elaborator::registries().effect_ops.set(Sym("Reader.get"), Sym("Reader"));
  IfaceEnv ifaces;
  ifaces.methods.set(Sym("show"), Sym("Show"));
  // Registered under a qualified name so that a use of bare + has to be matched by its last part.
  ifaces.methods.set(Sym("Num.+"), Sym("Num"));
  // The right-hand side of display names no dictionary; this constraint alone makes a user of
  // display depend on the Show implementations.
  ifaces.constraints.set(Sym("display"), {{Sym("Show"), Sym("$dict_Show_a")}});
  Impl_table impls;
  impls.set(Sym("Show"), {Sym("$dict_Show_Int")});
  impls.set(Sym("Num"), {Sym("$dict_Num_Int")});
  OrderedMap<Sym, Sym> homes;
  homes.set(Sym("$dict_Show_Int"), Sym("Lib"));

  // In expected, dependencies stand before their users and unrelated bindings keep input order.
  // Successors are visited by name, so main using b then a gives [a] [b] [main]. A cycle is one
  // group listed from the member reached first: f, g, h from f, but g, h, f when g comes first in
  // the input.
  struct Case {
    const char* what;
    std::vector<TopBinding> bindings;
    const char* expected;
  } cases[] = {
      {"empty", {}, ""},
      {"independent keep input order", {dep_uses("c", {}), dep_uses("a", {}), dep_uses("b", {})}, "[c] [a] [b]"},
      {"dependency first", {dep_uses("main", {"aux"}), dep_uses("aux", {})}, "[aux] [main]"},
      {"successors by name", {dep_uses("main", {"b", "a"}), dep_uses("b", {}), dep_uses("a", {})}, "[a] [b] [main]"},
      {"cycle from f", {dep_uses("f", {"g"}), dep_uses("g", {"h"}), dep_uses("h", {"f"})}, "[f g h]"},
      {"cycle from g", {dep_uses("g", {"h"}), dep_uses("f", {"g"}), dep_uses("h", {"f"})}, "[g h f]"},
      {"self use", {dep_uses("f", {"f"}), dep_uses("g", {})}, "[f] [g]"},
      {"lambda shadows", {dep_with_rhs("main", dep_lam("aux", dep_var("aux"))), dep_uses("aux", {})}, "[main] [aux]"},
      {"case arm shadows",
       {dep_with_rhs("main", Core::mk(Kind::Case{dep_var("v"), {CaseArm{dep_pvar("aux"), dep_var("aux")}}, CaseOrigin::Written})),
        dep_uses("aux", {}), dep_uses("v", {})},
       "[v] [main] [aux]"},
      {"let rhs is outside its name",
       {dep_with_rhs("main", Core::mk(Kind::Let{Sym("x"), std::nullopt, dep_var("x"), dep_var("x")})), dep_uses("x", {})},
       "[x] [main]"},
      {"enclosing namespaces",
       {dep_uses("M.N.f", {"g"}), dep_uses("M.N.g", {}), dep_uses("M.g", {}), dep_uses("g", {}), dep_uses("N.g", {})},
       "[M.N.g] [M.g] [g] [M.N.f] [N.g]"},
      {"effect operations by bare name",
       {dep_uses("main", {"get"}), dep_uses("State.get", {}), dep_uses("Reader.get", {})},
       "[Reader.get] [State.get] [main]"},
      {"method uses implementations",
       {dep_uses("main", {"show"}), dep_uses("$dict_Show_Int", {}), dep_uses("$dict_Num_Int", {})},
       "[$dict_Show_Int] [main] [$dict_Num_Int]"},
      {"qualified method by bare name", {dep_uses("main", {"+"}), dep_uses("$dict_Num_Int", {})}, "[$dict_Num_Int] [main]"},
      {"constrained function uses implementations",
       {dep_uses("main", {"display"}), dep_uses("display", {}), dep_uses("$dict_Show_Int", {})},
       "[$dict_Show_Int] [display] [main]"},
      {"constructor keys and known names",
       {dep_with_rhs("main", Core::mk(Kind::Con{Sym("K"), {Core::mk(Kind::Known{Known_names::fromNat})}})),
        dep_uses("fromNat", {}), dep_uses("K", {})},
       "[K] [fromNat] [main]"},
  };
  for (const Case& c : cases) {
    auto r = Elaborator::topo_sort_bindings(c.bindings, &ifaces, &impls, &homes);
    ASSERT_TRUE(r.ok());
    // A mismatch names its row and lets the remaining rows run.
    EXPECT_EQ(dep_groups(r.value()), c.expected) << c.what;
  }
}

TEST(DependencyOrder, LaterBindingOfANameWins) {
  Elaborator::reset_registries();
  std::vector<TopBinding> bs{dep_uses("f", {"h"}), dep_uses("g", {}), dep_uses("f", {"g"}), dep_uses("h", {})};
  auto r = Elaborator::topo_sort_bindings(bs);
  ASSERT_TRUE(r.ok());
  // Had the first f counted, its use of h would have put [h] ahead of [f].
  EXPECT_EQ(dep_groups(r.value()), "[g] [f] [h]");
  // Group 1 is f, and pointer equality shows that it carries the third binding's own term, not a
  // rebuilt one.
  EXPECT_EQ(r.value()[1][0].rhs.get(), bs[2].rhs.get());
}

TEST(DependencyOrder, SelfRecursionAndFreeNames) {
  EXPECT_TRUE(Elaborator::is_self_recursive_binding(CoreBinding{Sym("f"), std::nullopt, dep_app(dep_var("f"), dep_var("x"))}));
  EXPECT_FALSE(Elaborator::is_self_recursive_binding(CoreBinding{Sym("f"), std::nullopt, dep_lam("f", dep_var("f"))}));
  // The order records the same answer on every binding it returns, and wrapping reads it.
  // A namespaced binding calls itself by its bare name (M.N.k uses k), not by a bare name
  // that is only its namespace's (M.N.j uses N).
  std::vector<TopBinding> bs{dep_uses("f", {"f"}), dep_with_rhs("g", dep_lam("g", dep_var("g"))), dep_uses("h", {"M.h"}),
                             dep_uses("M.h", {}), dep_uses("M.N.k", {"k"}), dep_uses("M.N.j", {"N"})};
  auto sorted = Elaborator::topo_sort_bindings(bs);
  ASSERT_TRUE(sorted.ok());
  std::string flags;
  for (const auto& g : sorted.value())
    for (const TopBinding& b : g) {
      // The flag is optional and the bindings above are built without it, so it must be seen to be
      // set before it is read below.
      ASSERT_TRUE(b.self_recursive) << b.name;
      EXPECT_EQ(*b.self_recursive, Elaborator::is_self_recursive_binding(CoreBinding{b.name, b.type, b.rhs})) << b.name;
      flags += b.name.str() + (*b.self_recursive ? "+ " : "- ");
    }
  EXPECT_EQ(flags, "f+ g- M.h- h- M.N.k+ M.N.j- ");
  CoreTerm wrapped = Elaborator::wrap_prelude_bindings(sorted.value(), dep_var("f"));
  const auto* top = std::get_if<Kind::LetTop>(&wrapped->kind);
  ASSERT_TRUE(top);
  std::string recursive;
  for (const BindingGroup& g : top->groups) recursive += g.recursive ? "r" : "-";
  // One mark for each group, in the order of the flags above. Every group here has a single
  // binding, so an r can only come from a self call, not from a larger cycle.
  EXPECT_EQ(recursive, "r---r-");

  CoreTerm block = Core::mk(Kind::Do{{Stmt::Line{dep_var("x")}, Stmt::Bind{dep_pvar("x"), dep_var("a")},
                                      Stmt::LetStmt{Sym("y"), dep_var("y")}, Stmt::Line{dep_app(dep_var("x"), dep_var("y"))}}});
  // A bind or let covers only the statements after it: the first x and the y in its own let are
  // free, while both names in the last line are bound.
  EXPECT_EQ(elab_test::names_text(Elaborator::collect_free_vars_core(block)), "a x y");
  HandlerClause clause{Sym("State"), Sym("get"), Sym("State.get"), {Sym("k")}, Sym("resume"),
                       dep_app(dep_app(dep_var("resume"), dep_var("k")), dep_var("z"))};
  CoreTerm handle = Core::mk(Kind::Handle{dep_var("body"), {clause}, ValueClause{Sym("v"), dep_app(dep_var("v"), dep_var("w"))}});
  // The clause contributes its operation's resolved name, State.get. Its parameter k, resume and
  // the value clause's v are bound, which leaves z and w.
  EXPECT_EQ(elab_test::names_text(Elaborator::collect_free_vars_core(handle)), "State.get body w z");
  CoreTerm letrec = Core::mk(Kind::LetRec{{CoreBinding{Sym("f"), std::nullopt, dep_app(dep_var("f"), dep_var("g"))}}, dep_var("f")});
  // Unlike the plain let in the table above, LetRec binds f in its own right-hand side too.
  EXPECT_EQ(elab_test::names_text(Elaborator::collect_free_vars_core(letrec)), "g");
  EXPECT_EQ(elab_test::names_text(Elaborator::collect_bound_vars_pat(Core::mk_pat(
                Pat::As{Sym("a"), Core::mk_pat(Pat::Con{Sym("P"), {dep_pvar("b"), Core::mk_pat(Pat::Wild{})}})}))),
            "a b");
}

TEST(DependencyOrder, LongChainsAndComponentOrder) {
  // A chain of 50,000 first visits needs no deep host stack.
  std::vector<Sym> nodes;
  Name_graph graph;
  const int n = 50000;
  for (int i = 0; i < n; ++i) nodes.push_back(Sym("n" + std::to_string(i)));
  for (int i = 0; i + 1 < n; ++i) graph[nodes[i]] = {nodes[i + 1]};
  // Closes the chain into one cycle; without this edge every node would be a component of its own.
  graph[nodes[n - 1]] = {nodes[0]};
  auto comps = Elaborator::tarjan_scc(nodes, graph);
  ASSERT_EQ(comps.size(), 1u);
  EXPECT_EQ(comps[0].front(), nodes[0]);
  EXPECT_EQ(comps[0].back(), nodes[n - 1]);
  // A successor outside the node list is part of the result; a name listed twice once.
  Name_graph g2;
  // z has no entry in the graph and is not in the node list, yet it comes out first, as the
  // dependency of a.
  g2[Sym("a")] = {Sym("z")};
  auto c2 = Elaborator::tarjan_scc({Sym("a"), Sym("a")}, g2);
  ASSERT_EQ(c2.size(), 2u);
  EXPECT_EQ(c2[0][0], Sym("z"));
  EXPECT_EQ(c2[1][0], Sym("a"));
  // The full name comes first, then each shorter prefix; an empty name gives an empty list, not a
  // list holding "".
  EXPECT_EQ(Elaborator::enclosing("A.B.C"), (std::vector<std::string>{"A.B.C", "A.B", "A"}));
  EXPECT_TRUE(Elaborator::enclosing("").empty());
}

}  // namespace
}  // namespace zorv
