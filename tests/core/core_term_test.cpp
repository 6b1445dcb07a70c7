// Core terms: traversal orders, in-place rewrites seen through parents, copies, small
// operations, wrapper bodies, and long chains built, walked, dumped and freed.
#include "core/core_term.h"
#include "core/resume_await.h"
#include "core/prim.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/core_dump.h"
#include "errors/diagnostic.h"
#include "core_builders.h"
#include "support/big_stack.h"
#include "support/failure.h"

namespace zorv {
namespace {

using namespace core_test;

// Checks the operations on Core terms by building small trees and comparing dump texts or, where
// sharing matters, node addresses. Traversal tests use variables as leaves, so that a visit can be
// recorded as a string of names through name_of, which throws std::bad_variant_access on a node
// that is not a Var. The dictionary hole counter and the wrapper body marks outlive a single test,
// so the tests that read them reset them first. The last two tests turn to depth: long lists must
// be walked and freed, and on a small stack the walks must end in Core_too_deep.
std::string name_of(const CoreTerm& t) { return std::get<Kind::Var>(t->kind).name.str(); }

// One node shape with the visit orders expected of it, written as variable names separated by
// single spaces. The two orders are kept apart because they differ for some kinds: a Let visits "a
// b" when iterated but "b a" when mapped.
struct OrderCase {
  const char* label;
  std::function<CoreTerm()> make;
  const char* iter_order;
  const char* map_order;
};

TEST(CoreTerm, IterAndMapVisitChildrenInTheirOwnOrders) {
  // The case lambdas capture these four by reference, so they must stay in scope until the loop
  // below has called the last make.
  auto a = [] { return var("a"); };
  auto b = [] { return var("b"); };
  auto c = [] { return var("c"); };
  auto d = [] { return var("d"); };
  std::vector<OrderCase> cases = {
      {"Con", [&] { return con("K", {a(), b()}); }, "a b", "a b"},
      {"Con of six", [&] { return con("K", {a(), b(), c(), d(), var("e"), var("f")}); }, "a b c d e f", "a b c d e f"},
      {"LetTop of six",
       [&] {
         // Names are given in written order, group by group, with the body last. Iteration follows
         // that order, while mapping takes the body f first and then the bindings a to e, across
         // the group boundary.
         return Core::mk(Kind::LetTop{{{false, {binding("f", a()), binding("g", b()), binding("h", c())}},
                                       {true, {binding("i", d()), binding("j", var("e"))}}},
                                      var("f")});
       },
       "a b c d e f", "f a b c d e"},
      {"Prim", [&] { return Core::mk(Kind::Prim{Core::prim(Prim::Op::add), {a(), b()}}); }, "a b", "a b"},
      {"Delay", [&] { return Core::mk(Kind::Delay{a()}); }, "a", "a"},
      {"Force", [&] { return Core::mk(Kind::Force{a()}); }, "a", "a"},
      {"Annot", [&] { return Core::mk(Kind::Annot{a(), Core::ty_int()}); }, "a", "a"},
      {"Site", [&] { return Core::mk(Kind::Site{Sites::ListLiteral{}, a()}); }, "a", "a"},
      {"App", [&] { return app(a(), b()); }, "a b", "b a"},
      {"Lam", [&] { return lam("x", a()); }, "a", "a"},
      {"Let", [&] { return let("x", a(), b()); }, "a b", "b a"},
      {"LetRec", [&] { return Core::mk(Kind::LetRec{{binding("f", a()), binding("g", b())}, c()}); }, "a b c", "c a b"},
      {"LetTop",
       [&] {
         return Core::mk(Kind::LetTop{{{true, {binding("f", a())}}, {false, {binding("g", b()), binding("h", c())}}}, d()});
       },
       "a b c d", "d a b c"},
      {"Case", [&] { return Core::mk(Kind::Case{a(), {{pwild(), b()}, {pwild(), c()}}, CaseOrigin::Written}); },
       "a b c", "b c a"},
      {"CaseMulti",
       [&] { return Core::mk(Kind::CaseMulti{{a(), b()}, {{{pwild(), pwild()}, c()}, {{pwild(), pwild()}, d()}}, CaseOrigin::Equations}); },
       "a b c d", "c d a b"},
      {"Handle",
       [&] {
         // The letters mark the roles: a is the handled term, b and c the clause bodies, d the
         // value clause. Mapping visits d, then b and c in written order, then a.
         HandlerClause c1{Sym("E"), Sym("op"), Sym("E.op"), {Sym("x")}, Sym("k"), b()};
         HandlerClause c2{Sym("E"), Sym("op2"), Sym("E.op2"), {}, Sym("k"), c()};
         return Core::mk(Kind::Handle{a(), {c1, c2}, ValueClause{Sym("v"), d()}});
       },
       "a b c d", "d b c a"},
      {"Do", [&] { return Core::mk(Kind::Do{{Stmt::LetStmt{Sym("x"), a()}, Stmt::Bind{pvar("y"), b()}, Stmt::Line{c()}}}); },
       "a b c", "a b c"},
  };
  for (const OrderCase& oc : cases) {
    CoreTerm t = oc.make();
    std::string iter, mapped;
    // The callback gets direct children only, and name_of needs each of them to be a Var, so a
    // case added to the table must have variables as its immediate subterms.
    Core::iter_subterms([&](const CoreTerm& c) { iter += (iter.empty() ? "" : " ") + name_of(c); }, t);
    CoreTerm copy = Core::map_children(
        [&](const CoreTerm& c) {
          mapped += (mapped.empty() ? "" : " ") + name_of(c);
          // Returning the child as it came leaves the term's content alone, so this pass records
          // the order and the dump comparison below shows that nothing was lost or moved.
          return c;
        },
        t);
    EXPECT_EQ(iter, oc.iter_order) << oc.label;
    EXPECT_EQ(mapped, oc.map_order) << oc.label;
    EXPECT_EQ(Core_dump::dump(copy), Core_dump::dump(t)) << oc.label;
    // Every child changed, each to a node of its own: each lands in its own place, as in the
    // copy that rebuilds the node whatever its children.
    auto primed = [](const CoreTerm& c) { return var((name_of(c) + "'").c_str()); };
    // For App the children a and b become a' and b'. A child put back in the wrong slot would show
    // up as a difference from the copy_children dump.
    CoreTerm changed = Core::map_children(primed, t);
    EXPECT_NE(changed.get(), t.get()) << oc.label;
    EXPECT_EQ(Core_dump::dump(changed), Core_dump::dump(Core::copy_children(primed, t))) << oc.label;
    // Only the last child in map order changed.
    const std::string last = std::string(oc.map_order).substr(std::string(oc.map_order).rfind(' ') + 1);
    // For the order "b a" the last name is "a". With a single name rfind returns npos, and npos +
    // 1 wraps to 0, so the whole string is kept. Changing the last child visited checks that the
    // children already passed unchanged are still placed correctly in the new node.
    auto last_primed = [&](const CoreTerm& c) { return name_of(c) == last ? primed(c) : c; };
    EXPECT_EQ(Core_dump::dump(Core::map_children(last_primed, t)), Core_dump::dump(Core::copy_children(last_primed, t)))
        << oc.label;
  }
  // Kinds without subterms.
  for (CoreTerm leaf : {num(1), var("x"), Core::mk(Kind::Known{Known_names::map}), Core::mk(Kind::DictHole{3}),
                        Core::mk(Kind::Hole{Holes::Fall{}})}) {
    // The callback ignores its argument, since a leaf has nothing to hand over; one call would
    // already make the count wrong.
    int n = 0;
    Core::iter_subterms([&](const CoreTerm&) { ++n; }, leaf);
    EXPECT_EQ(n, 0);
  }
}

TEST(CoreTerm, MapSpansPassesEachSpanOnceChildrenFirst) {
  // case s of (h :: t) as node 4 -> body 5; the case itself at 9.
  CorePattern cons = Core::mk_pat(Pat::Cons{pvar("h", line_span(2)), pvar("t", line_span(3))}, line_span(4));
  // Each node gets a line number of its own, so the list of lines seen identifies the nodes and
  // their order without looking at the terms.
  CoreTerm c = Core::mk(Kind::Case{var("s", line_span(1)), {{cons, var("b", line_span(5))}}, CaseOrigin::Written},
                        line_span(9));
  std::vector<int> seen;
  CoreTerm out = Core::map_spans(
      [&](const Span& s) {
        seen.push_back(s.start.line);
        Span r = s;
        // The shift by 100 tells rewritten spans from original ones: the case moves from 9 to 109
        // in the result, while the input must still say 9.
        r.start.line += 100;
        return r;
      },
      c);
  // Read as nodes: arm body 5, tail pattern 3, head pattern 2, the cons pattern 4, scrutinee 1,
  // and last the case itself 9. The arm comes before the scrutinee, and inside the pattern the
  // tail comes before the head.
  EXPECT_EQ(seen, (std::vector<int>{5, 3, 2, 4, 1, 9}));
  EXPECT_EQ(out->span.start.line, 109);
  EXPECT_EQ(c->span.start.line, 9);
  const auto& arm = std::get<Kind::Case>(out->kind).arms[0];
  EXPECT_EQ(arm.pattern->span.start.line, 104);
  EXPECT_EQ(std::get<Pat::Cons>(arm.pattern->desc).head->span.start.line, 102);
}

TEST(CoreTerm, AKindRewrittenInPlaceIsSeenThroughEveryParent) {
  CoreTerm shared = Core::mk(Kind::Known{Known_names::map});
  CoreTerm p1 = app(shared, var("a"));
  CoreTerm p2 = lam("z", shared);
  // Both parents hold the same node, so assigning its kind changes what each of them shows without
  // rebuilding either. The type is a separate field of the node and is set on its own.
  shared->kind = Kind::Var{Sym("Prelude.map")};
  shared->node_type = Core::ty_int();
  EXPECT_EQ(Core_dump::dump(p1), "(App (Var Prelude.map :type Int) (Var a))");
  EXPECT_EQ(Core_dump::dump(p2), "(Lam z #none (Var Prelude.map :type Int))");

  // Wrapping in place: the old kind moves to a fresh node, the parents see the wrapper.
  Core::wrap_in_place(shared, [](CoreTerm inner) { return Kind::Force{std::move(inner)}; });
  // The type appears twice because the fresh inner node carries it along and the wrapper, which is
  // still the old node, keeps it.
  EXPECT_EQ(Core_dump::dump(p1), "(App (Force (Var Prelude.map :type Int) :type Int) (Var a))");
}

TEST(CoreTerm, MapChildrenKeepsAnUnchangedNodeAndCopyChildrenNeverDoes) {
  CoreTerm lit = num(7);
  // The type is set so that the dumps at the end can show that a copy carries it over along with
  // the kind.
  lit->node_type = Core::ty_int();
  CoreTerm call = app(app(var("f"), lit), var("b"));
  auto same = [](const CoreTerm& c) { return c; };
  // Nothing changed below: the node itself, at a leaf and at an inner node.
  EXPECT_EQ(Core::map_children(same, lit).get(), lit.get());
  // Equal addresses, not just equal dumps, are the rule here: a caller can compare pointers to
  // learn whether a map changed anything.
  EXPECT_EQ(Core::map_children(same, call).get(), call.get());
  // One child changed: a new node, the other child shared, the original untouched.
  CoreTerm changed = Core::map_children([](const CoreTerm& c) { return std::holds_alternative<Kind::Var>(c->kind) ? num(8) : c; }, call);
  // The outer call has two children, the application f 7 and the variable b. Only b is a Var, so
  // only b becomes 8; the f inside the first child is not reached, because map_children goes down
  // one level.
  EXPECT_NE(changed.get(), call.get());
  EXPECT_EQ(std::get<Kind::App>(changed->kind).fn.get(), std::get<Kind::App>(call->kind).fn.get());
  EXPECT_EQ(Core_dump::dump(call), "(App (App (Var f) (IntLit 7 :type Int)) (Var b))");
  // copy_children: a new record, so rewriting the copy leaves the original.
  CoreTerm copy = Core::copy_children(same, lit);
  EXPECT_NE(copy.get(), lit.get());
  // This writes through the copy's own node. Had copy_children returned the node itself, as
  // map_children does for an unchanged leaf, the literal 7 would change too.
  copy->kind = Kind::IntLit{Big_int(8)};
  EXPECT_EQ(Core_dump::dump(lit), "(IntLit 7 :type Int)");
  EXPECT_EQ(Core_dump::dump(copy), "(IntLit 8 :type Int)");
}

// A clause's resume whose value the clause still waits for is run where it stands; a resume
// of several arguments is one call (`resume s s` is `(resume s) s`), left as it is at a tail
// position: a state-threading clause keeps the shape the machine answers in place.
TEST(CoreTerm, AwaitedResumesRunWhereTheyStandAndCurriedCallsStayWhole) {
  using namespace core_test;
  // The names that count as resumes are passed in, so k is special in the terms below only because
  // it is listed here.
  const std::vector<Sym> rs = {Sym("k")};
  const CoreTerm state = lam("s", app(app(var("k"), var("s")), var("s")));
  EXPECT_EQ(Core::run_awaited_resumes(rs, state).get(), state.get());
  // The second argument is itself a call, f x, yet k x (f x) as a whole is the result of the term,
  // so the same node comes back.
  const CoreTerm at_tail = app(app(var("k"), var("x")), app(var("f"), var("x")));
  EXPECT_EQ(Core::run_awaited_resumes(rs, at_tail).get(), at_tail.get());
  // Answers false for a node that is not a primitive and for a primitive of another form than
  // Prim::Basic, so it can be asked of any term.
  auto runs_in_place = [](const CoreTerm& t) {
    const auto* p = std::get_if<Kind::Prim>(&t->kind);
    const auto* b = p ? std::get_if<Prim::Basic>(&p->prim) : nullptr;
    return b && b->op == Prim::Op::runAtBind;
  };
  // `f (k x y)`: the argument is run, the curried call inside it kept whole.
  const CoreTerm awaited = app(var("f"), app(app(var("k"), var("x")), var("y")));
  const CoreTerm rewritten = Core::run_awaited_resumes(rs, awaited);
  const auto* a = std::get_if<Kind::App>(&rewritten->kind);
  ASSERT_TRUE(a);
  ASSERT_TRUE(runs_in_place(a->arg));
  const CoreTerm call = std::get<Kind::Prim>(a->arg->kind).args[0];
  // The argument of runAtBind is the very node k x y from the input. If the rewrite had wrapped
  // the inner k x instead, the outer application would have been rebuilt and the addresses would
  // differ.
  EXPECT_EQ(call.get(), std::get<Kind::App>(awaited->kind).arg.get());
}

TEST(CoreTerm, SpinesHeadsAndPredicates) {
  auto [head, args] = Core::app_spine(app(app(var("f"), var("a")), var("b")));
  EXPECT_EQ(name_of(head), "f");
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(name_of(args[0]), "a");
  EXPECT_EQ(name_of(args[1]), "b");
  // The given list is what follows the term's own arguments: starting from z, the spine of f a
  // yields a, z.
  auto [h2, a2] = Core::app_spine_onto({var("z")}, app(var("f"), var("a")));
  EXPECT_EQ(a2.size(), 2u);
  EXPECT_EQ(name_of(a2[1]), "z");
  CoreTerm x = var("x");
  // A term that is not an application is its own head with no arguments, so callers need no
  // separate case for it.
  EXPECT_EQ(Core::app_spine(x).first.get(), x.get());
  EXPECT_TRUE(Core::app_spine(x).second.empty());
  CoreTerm call = app(app(x, var("a")), var("b"));
  EXPECT_EQ(Core::app_head(call).get(), x.get());
  EXPECT_EQ(Core::app_head(x).get(), x.get());

  CoreTerm nested = Core::mk(Kind::Force{Core::mk(Kind::Annot{Core::mk(Kind::Force{x}), Core::ty_int()})});
  // The three layers Force, Annot, Force are looked through down to x, but a Delay is not: there
  // the head is the Delay node itself.
  EXPECT_EQ(Core::occurrence_head(nested).get(), x.get());
  CoreTerm delay = Core::mk(Kind::Delay{x});
  EXPECT_EQ(Core::occurrence_head(delay).get(), delay.get());
  // Only the head is replaced; the layers around it are put back in the same order.
  CoreTerm rebuilt = Core::map_occurrence_head([](const CoreTerm&) { return var("y"); }, nested);
  EXPECT_EQ(Core_dump::dump(rebuilt), "(Force (Annot (Force (Var y)) Int))");

  // An annotation around a lambda does not hide it, but a let does, even when its body is a
  // lambda.
  EXPECT_TRUE(Core::term_is_lam(Core::mk(Kind::Annot{lam("x", x), Core::ty_int()})));
  EXPECT_FALSE(Core::term_is_lam(let("y", x, lam("x", x))));
  // The arrow type alone decides here, since the right side is a plain variable.
  EXPECT_TRUE(Core::binding_is_fn(Core::ty_arrow(Core::ty_int(), Core::ty_int()), x));
}

TEST(CoreTerm, SuspendedTopNamesFollowTheChainOfBodiesOnly) {
  // The name hidden lies in a LetTop used as the right side of v2, not as a body, so the walk from
  // program to second must not collect it.
  CoreTerm inner_top = Core::mk(Kind::LetTop{{{false, {binding("hidden", num(1))}}}, num(0)});
  CoreBinding typed_fn{Sym("g"), Core::ty_arrow(Core::ty_int(), Core::ty_int()), var("h")};
  CoreTerm second = Core::mk(Kind::LetTop{{{false, {binding("v2", inner_top)}}}, num(0)});
  CoreTerm program =
      Core::mk(Kind::LetTop{{{false, {binding("v", num(1)), binding("f", lam("x", var("x"))), typed_fn}}}, second});
  auto names = Core::suspended_top_names(program);
  // The count also rules out f, which is not named below: a lambda is a function and so is not
  // suspended. Likewise g, whose right side is a variable, is left out because of its arrow type.
  // That leaves v and v2.
  EXPECT_EQ(names.size(), 2u);
  EXPECT_TRUE(names.count(Sym("v")));
  EXPECT_TRUE(names.count(Sym("v2")));
  EXPECT_FALSE(names.count(Sym("g")));
  EXPECT_FALSE(names.count(Sym("hidden")));
}

TEST(CoreTerm, HoleAndSiteTextsAndFailures) {
  EXPECT_EQ(Core::hole_kind_debug(Holes::User{}), "user:?");
  EXPECT_EQ(Core::hole_kind_debug(Holes::User{Sym("x")}), "user:?x");
  EXPECT_EQ(Core::hole_kind_debug(Holes::Fall{}), "fall");
  EXPECT_EQ(Core::hole_kind_debug(Holes::NoMatch{}), "nomatch");
  EXPECT_EQ(Core::hole_kind_debug(Holes::Foreign{"sin"}), "foreign:sin");
  EXPECT_EQ(Core::container_site_debug(Sites::Range{true}), "site:range-infinite");
  EXPECT_EQ(Core::container_site_debug(Sites::Range{false}), "site:range-finite");
  EXPECT_EQ(Core::container_site_debug(Sites::Mark{Notation_mark::comprehension_head}), "mark:comprehension-head");
  EXPECT_TRUE(std::holds_alternative<Hole_failures::Silent>(Core::hole_failure(Holes::Fall{})));
  auto u = Core::hole_failure(Holes::User{Sym("todo")});
  EXPECT_EQ(std::get<Hole_failures::Undefined>(u).name, "?todo");
  auto f = Core::hole_failure(Holes::Foreign{"sin"});
  EXPECT_EQ(std::get<Hole_failures::ForeignUnavailable>(f).symbol, "sin");
  try {
    Core::ref_after_typing(Known_names::negate);
    // Reached only if the call returns; the catch then compares the full message, including the @
    // put before the binding's name.
    FAIL();
  } catch (const InternalError& e) {
    EXPECT_EQ(std::string(e.what()),
              "bug du compilateur : la liaison @Prelude.negate que le compilateur désigne n'a pas été réécrite "
              "par le typeur");
  }
}

TEST(CoreTerm, PatVarsAndCaseOriginNumbers) {
  CorePattern p = Core::mk_pat(Pat::As{Sym("x"), Core::mk_pat(Pat::Cons{pvar("y"), pwild()})});
  // Binders come from the outside in and from left to right: the alias x, then y from the cons,
  // and nothing for the wildcard.
  EXPECT_EQ(Core::pat_vars(p), (std::vector<Sym>{Sym("x"), Sym("y")}));
  EXPECT_EQ(int(CaseOrigin::Written), 0);
  EXPECT_EQ(int(CaseOrigin::Equations), 1);
  EXPECT_EQ(int(CaseOrigin::Fabricated), 2);
  // These pin positions in the variants. Inserting an alternative ahead of Site or of the pattern
  // Annot shifts the index and fails here.
  EXPECT_EQ(CoreKind(Kind::Site{}).index(), 22u);
  EXPECT_EQ(PatDesc(Pat::Annot{}).index(), 12u);
}

TEST(CoreTerm, DictHolesCountUpForTheRun) {
  // The counter is shared by the whole process, so without the reset the numbers would depend on
  // which tests ran before.
  Core::reset_dict_holes_for_tests();
  EXPECT_EQ(Core::fresh_dict_hole(), 0);
  EXPECT_EQ(Core::fresh_dict_hole(), 1);
}

TEST(WrapperBody, MarksLibraryPrimitiveBodiesOnly) {
  Wrapper_body::reset_for_tests();
  Span lib = line_span(1);
  lib.file = Sym("lib/Prelude.zorv");
  // This registration is what sets the first span apart: the primitive used below is the same in
  // all three terms.
  Provenance::mark_library(lib.file);
  auto prim_at = [](Span s) { return Core::mk(Kind::Prim{Core::prim(Prim::Op::natAdd), {var("a"), var("b")}}, s); };
  CoreTerm lib_body = prim_at(lib);
  // Two lambdas and an annotation stand between the term's root and the primitive, so marking has
  // to look through them to reach the body.
  CoreTerm wrapped = lam("a", lam("b", Core::mk(Kind::Annot{lib_body, Core::ty_int()})));
  CoreTerm user = lam("a", prim_at(line_span(2)));
  CoreTerm none = lam("a", prim_at(Span::none));
  for (const CoreTerm& t : {wrapped, user, none}) Wrapper_body::mark_bodies(t);
  // The question is asked by span, not by node. A body without a real position therefore must not
  // be marked, or Span::none would answer for unrelated terms.
  EXPECT_TRUE(Wrapper_body::is_body(lib));
  EXPECT_FALSE(Wrapper_body::is_body(line_span(2)));
  EXPECT_FALSE(Wrapper_body::is_body(Span::none));
}

TEST(CoreTerm, AHundredThousandElementListIsBuiltWalkedDumpedAndFreed) {
  // Under the address sanitizer the usable stack is far smaller.
  const int n = Big_stack::depth_limited() ? 10000 : 100000;
  CoreTerm list = long_list(n);
  CoreTerm copy = Core::map_spans([](const Span& s) { return s; }, list);
  Wrapper_body::mark_bodies(copy);
  std::string text = Core_dump::dump(copy);
  // The outermost cell is too long for one line, so its parts are broken over several; these are
  // its first 25 characters. The innermost cell, checked next, fits on one line.
  EXPECT_EQ(text.substr(0, 25), "(Con\n  ::\n  (IntLit 1)\n  ");
  EXPECT_NE(text.find("(Con :: (IntLit " + std::to_string(n) + ") (Con Nil))"), std::string::npos);
  // The text ends with one parenthesis for Nil and one for each of the n cells, so n + 1 in a row.
  EXPECT_EQ(text.substr(text.size() - (n + 1)), std::string(n + 1, ')'));
  list = nullptr;
  copy = nullptr;  // freed without one frame per element
}

TEST(CoreTerm, DeepInputFailsCleanlyOnASmallStack) {
  // The lambda's result says how far it got: 1 means the dump finished without throwing, 2 means
  // map_spans did, and 0 means both gave up with Core_too_deep. The stack size passed is 4 times
  // 2^20, that is 4194304.
  int status = Big_stack::run(
      [] {
        CoreTerm list = long_list(200000);
        try {
          Core_dump::dump(list);
          return 1;
        } catch (const Core_too_deep& e) {
          EXPECT_EQ(Core::nesting_too_deep(e).key, "nesting_too_deep");
        }
        // The same list is used again after the failed dump, so giving up halfway must leave the
        // term intact.
        try {
          Core::map_spans([](const Span& s) { return s; }, list);
          return 2;
        } catch (const Core_too_deep&) {
        }
        list = nullptr;  // freeing needs no deep recursion either
        return 0;
      },
      size_t(4) << 20);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace zorv
