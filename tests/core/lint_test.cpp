// Core invariant checks: scope, leftover holes and sites, representation contracts, binder
// collisions, and the failure texts.
#include "core/lint.h"

#include <gtest/gtest.h>

#include "core_builders.h"

namespace zorv::lint_test {
namespace {

using namespace core_test;

// Drops the spans and keeps the order, which lets the tests below pin the order of the walk as
// well as the texts.
std::vector<std::string> messages(const std::vector<Lint::Violation>& vs) {
  std::vector<std::string> out;
  for (const auto& v : vs) out.push_back(v.message);
  return out;
}

// Wraps binding groups and a body into a whole program, the form in which top-level names are in
// scope for the body.
CoreTerm top(std::vector<BindingGroup> groups, CoreTerm body) {
  return Core::mk(Kind::LetTop{std::move(groups), std::move(body)});
}

TEST(LintCheck, ScopeRules) {
  // do { let a = 1; b; x <- a; let b = x } : b is read before its statement.
  auto block = Core::mk(Kind::Do{{Stmt::LetStmt{Sym("a"), num(1)}, Stmt::Line{var("b")},
                                  Stmt::Bind{pvar("x"), var("a")}, Stmt::LetStmt{Sym("b"), var("x")}}});
  // One message is expected: `a` is visible to the bind after it and `x` to the last let, so only
  // the early read of `b` is out of scope.
  EXPECT_EQ(messages(Lint::check(block)),
            (std::vector<std::string>{"unbound variable 'b' in Core (scope invariant)"}));

  // The two programs differ only in the recursive flag. The body's use of `f` is in scope in both,
  // so the single violation of the non-recursive one comes from `f` reading itself in its own
  // right-hand side.
  auto self_ref = [](bool rec) {
    return top({BindingGroup{rec, {binding("f", var("f"))}}}, var("f"));
  };
  EXPECT_EQ(Lint::check(self_ref(false)).size(), 1u);
  EXPECT_TRUE(Lint::check(self_ref(true)).empty());

  // The pattern binds `y` for its arm, which leaves `s` as the only free name. The three checks
  // close it with a lambda, then with the in-scope list, then not at all, and only the last gives
  // a violation.
  auto c = Core::mk(Kind::Case{var("s"), {CaseArm{pcon("Just", {pvar("y")}), var("y")}}, CaseOrigin::Written});
  EXPECT_EQ(messages(Lint::check(lam("s", c))), std::vector<std::string>{});
  EXPECT_EQ(messages(Lint::check(c, {Sym("s")})), std::vector<std::string>{});
  EXPECT_EQ(Lint::check(c).size(), 1u);
}

TEST(LintCheck, HolesSitesAndOrder) {
  auto hole = Core::mk(Kind::DictHole{7});
  auto t = app(var("f"), hole);
  // The expected order shows the function being visited before its argument.
  EXPECT_EQ(messages(Lint::check(t)),
            (std::vector<std::string>{"unbound variable 'f' in Core (scope invariant)",
                                      "unresolved dictionary hole #7 in Core (dict_resolve invariant)"}));
  auto site = Core::mk(Kind::Site{Sites::Range{true}, var("z")});
  // The leftover site is reported before the unbound name inside it, so the walk still goes into a
  // node it has already complained about.
  EXPECT_EQ(messages(Lint::check(site)),
            (std::vector<std::string>{"container site site:range-infinite survived typing (typechecker invariant)",
                                      "unbound variable 'z' in Core (scope invariant)"}));
}

TEST(LintCheck, RepresentationContracts) {
  // Builds a primitive with no arguments, so that the outcome depends on the primitive and its
  // result type alone.
  auto prim = [](CorePrim p, std::optional<CoreType> ty) {
    auto n = Core::mk(Kind::Prim{p, {}});
    n->node_type = ty;
    return n;
  };
  struct Case {
    CorePrim p;
    std::optional<CoreType> ty;
    const char* message;  // "" for none
  };
  auto vec = [](CoreType e) { return Core::ty_app(tnamed("Vector"), e); };
  // Most rows pair one primitive with a good, a missing or a mismatched result type. Wrap{false,
  // 8} with Int8 has the right width and fails on signedness alone, Val accepts a lazy Int, and
  // plain `add` has no contract, so it passes without a type. The byte escapes spell a dash and an
  // arrow in UTF-8; a hex escape swallows every hex digit that follows, so the character after one
  // must not be a hex digit.
  std::vector<Case> cases = {
      {Prim::FixAdd{true, 16}, tnamed("Int16"), ""},
      {Prim::FixAdd{true, 16}, std::nullopt,
       "fixed-width(true,16) result has no node_ty \xe2\x80\x94 F2 needs a concrete type here (repr contract)"},
      {Prim::Wrap{false, 8}, tnamed("Int8"),
       "fixed-width(false,8) result node_ty = Int8, not the matching WordN/IntN (repr contract)"},
      {Prim::Val{false, 8}, Core::ty_lazy(Core::ty_int()), ""},
      {Prim::Popcount{false, 8}, std::nullopt, "fixed-width\xe2\x86\x92Int result has no node_ty (repr contract)"},
      {Prim::Clz{false, 8}, Core::ty_double(), "fixed-width\xe2\x86\x92Int result node_ty = Double, not Int (repr contract)"},
      {Prim::ArrOfList{ArrayRepr::Int32}, vec(tnamed("Int32")), ""},
      {Prim::ArrOfList{ArrayRepr::Int32}, std::nullopt, "Arr_of_list_t<Int32> result has no node_ty (repr contract)"},
      {Prim::ArrOfList{ArrayRepr::Int32}, vec(tnamed("Int8")),
       "Arr_of_list_t<Int32> result node_ty = Vector Int8, not Vector/Array<matching elem> (repr contract)"},
      {Prim::ArrOfList{ArrayRepr::Double}, Core::mutable_array_ty(Core::ty_double()), ""},
      {Core::prim(Prim::Op::add), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto vs = messages(Lint::check(prim(c.p, c.ty)));
    // An empty text in the table stands for no violation; other rows must match as a one-element
    // list, so a second message fails too.
    if (std::string(c.message).empty()) {
      EXPECT_TRUE(vs.empty()) << Core::prim_name(c.p);
    } else {
      EXPECT_EQ(vs, std::vector<std::string>{c.message});
    }
  }
  // The flag selects Int or Word and the number gives the width: true with 16 is Int16, false with
  // 64 is Word64. A width with no array representation, such as 12, gives an empty result instead
  // of a nearest match.
  EXPECT_EQ(Lint::ar_of_sb(true, 16), ArrayRepr::Int16);
  EXPECT_EQ(Lint::ar_of_sb(false, 64), ArrayRepr::Word64);
  EXPECT_EQ(Lint::ar_of_sb(true, 12), std::nullopt);
}

TEST(LintBinders, TwiceAndTopLevelNames) {
  // Each suspect binder gets its own line, so the spans checked below tell which occurrence was
  // reported.
  Span s1 = line_span(1), s2 = line_span(2), s3 = line_span(3);
  auto l1 = Core::mk(Kind::Lam{Core::written(Sym("x")), std::nullopt, var("x")}, s1);
  auto l2 = Core::mk(Kind::Lam{Core::written(Sym("x")), std::nullopt, var("x")}, s2);
  auto c = Core::mk(Kind::Case{num(1), {CaseArm{pvar("f", s3), num(2)}}, CaseOrigin::Written});
  // The name `f` is bound at the top level in both groups and once more by the case pattern. Only
  // the pattern is expected in the report, so a top-level name repeated by a later group is not a
  // collision by itself.
  auto prog = top({BindingGroup{true, {binding("f", l1), binding("g", l2)}}, BindingGroup{false, {binding("f", c)}}},
                  num(0));
  auto vs = Lint::binder_collisions(prog);
  // A fatal check, because the lines below index into the vector.
  ASSERT_EQ(vs.size(), 2u);
  EXPECT_EQ(vs[0].message, "binder 'x' bound twice in the unit (unique-binders invariant)");
  EXPECT_EQ(vs[0].span.start.line, 2);
  EXPECT_EQ(vs[1].message, "binder 'f' bound twice in the unit (unique-binders invariant)");
  EXPECT_EQ(vs[1].span.start.line, 3);
}

TEST(LintText, ToStringAndFailures) {
  std::vector<Lint::Violation> vs = {{"a", line_span(1)}, {"b", line_span(2)}};
  std::string text = Lint::to_string(vs);
  // The newline stands between entries only, with none after the last, so an empty list gives an
  // empty string.
  EXPECT_EQ(text, "  - a @ " + Span::pp(line_span(1)) + "\n  - b @ " + Span::pp(line_span(2)));
  // Both failure texts name the unit and then append the same listing; only the heading tells them
  // apart.
  EXPECT_EQ(Lint::binders_failure("M", vs),
            "ZORV_CORE_LINT: unique-binders invariant violated (compiler bug) in M:\n" + text);
  EXPECT_EQ(Lint::structural_failure("M", vs), "ZORV_CORE_LINT: Core invariant violated (compiler bug) in M:\n" + text);
  EXPECT_EQ(Lint::to_string({}), "");
}

}  // namespace
}  // namespace zorv::lint_test
