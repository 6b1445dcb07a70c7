// Guard cascades: golden dumps of hand-built Core (each fixture file names a builder), and
// the structural check on every result.
#include "core/guard_cascade.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "core/core_dump.h"
#include "core/lint.h"
#include "core_builders.h"
#include "test_support/test_support.h"

namespace zorv::guard_cascade_test {
namespace {

using namespace core_test;

CoreTerm typed(CoreTerm t, std::optional<CoreType> ty) {
  t->node_type = std::move(ty);
  return t;
}
CoreTerm fall() { return Core::mk(Kind::Hole{Holes::Fall{}}, line_span(7)); }
CoreType tT() { return tnamed("T"); }
CoreType tInt() { return Core::ty_int(); }
CoreTerm tlam(const char* x, CoreType arg, CoreTerm body) {
  auto res = body->node_type;
  auto l = lam(x, std::move(body));
  if (res) l->node_type = Core::ty_arrow(arg, *res);
  std::get<Kind::Lam>(l->kind).type = std::nullopt;
  return l;
}
// \$arg -> case $arg of A -> <r0> | B -> <r1> | _ -> <r2>
CoreTerm equations(CoreTerm r0, CoreTerm r1, CoreTerm r2) {
  auto c = typed(Core::mk(Kind::Case{typed(var("$arg"), tT()),
                                     {CaseArm{pcon("A"), r0}, CaseArm{pcon("B"), r1}, CaseArm{pwild(), r2}},
                                     CaseOrigin::Equations}),
                 tInt());
  return tlam("$arg", tT(), c);
}
CoreTerm program(std::vector<CoreBinding> bs, CoreTerm main) {
  return Core::mk(Kind::LetTop{{BindingGroup{false, std::move(bs)}}, std::move(main)});
}

const std::map<std::string, std::function<CoreTerm()>>& fixtures() {
  static const std::map<std::string, std::function<CoreTerm()>> table = {
      {"three_equations",
       [] { return program({binding("f", equations(fall(), fall(), typed(num(3), tInt())))}, var("f")); }},
      {"nested_two_scrutinees",
       [] {
         auto c = typed(Core::mk(Kind::CaseMulti{{typed(app(var("g"), var("x")), tT()), typed(var("y"), tT())},
                                                 {CaseRow{{pcon("A"), pwild()}, fall()},
                                                  CaseRow{{pwild(), pwild()}, typed(num(2), tInt())}},
                                                 CaseOrigin::Written}),
                        tInt());
         return program({binding("k", tlam("x", tT(), tlam("y", tT(), c)))}, var("k"));
       }},
      {"lifted_anonymous",
       [] {
         auto anon = [] { return equations(fall(), var("a"), var("b")); };
         auto body = app(app(var("use"), anon()), anon());
         return program({binding("h", tlam("a", tInt(), tlam("b", tInt(), body)))}, var("h"));
       }},
      {"sibling_lambda_scopes",
       [] {
         // the inner lambda's parameter reaches the cascade under it, not its sibling's
         auto inner = tlam("b", tInt(), app(var("use"), equations(fall(), var("a"), var("b"))));
         auto body = app(app(var("use"), inner), equations(fall(), var("a"), num(2)));
         return program({binding("h", tlam("a", tInt(), body))}, var("h"));
       }},
      {"let_keeps_local",
       [] {
         auto body = let("z", var("a"), app(var("use"), equations(fall(), var("z"), var("a"))));
         return program({binding("h", tlam("a", tInt(), body))}, var("h"));
       }},
      {"local_equations",
       [] { return let("f", equations(fall(), num(1), num(2)), app(var("f"), var("v"))); }},
      {"once_wrapped",
       [] {
         auto once = Core::mk(Kind::Prim{Core::prim(Prim::Op::once), {equations(fall(), num(1), num(2))}});
         return program({binding("f", once)}, app(var("use"), equations(fall(), num(1), num(2))));
       }},
  };
  return table;
}

TEST(GuardCascade, Golden) {
  testing_support::check_golden("tests/core/golden/guards", {".case"}, [](const std::string&, const std::string& text) {
    std::string name = text.substr(0, text.find('\n'));
    auto it = fixtures().find(name);
    if (it == fixtures().end()) return "unknown fixture " + name;
    CoreTerm out = Guard_cascade::rewrite(it->second());
    auto vs = Lint::check(out, {Sym("use"), Sym("g"), Sym("v")});
    std::string lint = vs.empty() ? "clean" : "\n" + Lint::to_string(vs);
    std::string falls = Guard_cascade::can_fall(out) ? "yes" : "no";
    return Core_dump::dump(out) + "\nfalls left: " + falls + "\nlint: " + lint + "\n";
  });
}

TEST(GuardCascade, RewriteGroupAndUntouchedRows) {
  auto bs = Guard_cascade::rewrite_group({binding("f", equations(fall(), num(1), num(2)))});
  std::vector<std::string> names;
  for (const auto& b : bs) names.push_back(b.name.str());
  EXPECT_EQ(names, (std::vector<std::string>{"f", "f$g1", "f$g2"}));
  // Rows that cannot fall: no helper, the group stays non-recursive.
  auto plain = program({binding("f", equations(num(0), num(1), num(2)))}, var("f"));
  auto out = Guard_cascade::rewrite(plain);
  const auto& lt = std::get<Kind::LetTop>(out->kind);
  EXPECT_FALSE(lt.groups[0].recursive);
  EXPECT_EQ(lt.groups[0].bindings.size(), 1u);
  // Nothing can fall anywhere: the program itself comes back; beside a binding that can
  // fall, one that cannot keeps its own right-hand side.
  EXPECT_EQ(out.get(), plain.get());
  CoreTerm lone = app(var("use"), equations(num(0), num(1), num(2)));
  EXPECT_EQ(Guard_cascade::rewrite(lone).get(), lone.get());
  CoreTerm calm = equations(num(0), num(1), num(2));
  auto mixed = program({binding("f", equations(fall(), num(1), num(2))), binding("g", calm)}, var("f"));
  CoreTerm mixed_rewritten = Guard_cascade::rewrite(mixed);
  const auto& mixed_out = std::get<Kind::LetTop>(mixed_rewritten->kind);
  ASSERT_EQ(mixed_out.groups.size(), 1u);
  EXPECT_EQ(mixed_out.groups[0].bindings.back().rhs.get(), calm.get());
  // A Fall under a lambda in a row body becomes NoMatch.
  auto under = program({binding("f", equations(lam("q", fall()), num(1), num(2)))}, var("f"));
  std::string d = Core_dump::dump(Guard_cascade::rewrite(under));
  EXPECT_NE(d.find("(Lam q #none (Hole nomatch))"), std::string::npos) << d;
}

// With values shown, each stop names what fell through: a named definition by its name, a
// function without one (a lifted anonymous one, equations over two scrutinees) by the
// arguments alone; a value of the data type T is written through a printer of its own.
TEST(GuardCascade, StopsNameTheValues) {
  DataEnv data = Core::empty_data_env();
  for (const char* c : {"A", "B"})
    Core::register_constructor(data, ConstructorInfo{Sym("T"), Sym(c), {}, {}, {}, {}, {}, std::nullopt, std::nullopt});
  Shown_value::Types types{&data, {}};
  std::vector<Sym> in_scope = {Sym("use"), Sym("g"), Sym("v")};
  for (auto h : Guard_cascade::stop_helpers()) in_scope.push_back(Sym(h));
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"three_equations", {"E0100.guard_no_match_args;name=f;values:=", "f$show1"}},
      {"nested_two_scrutinees", {"E0100.guard_no_match_fn;values:=", "k$show1"}},
      {"lifted_anonymous", {"E0100.guard_no_match_fn;values:="}},
  };
  for (const auto& [name, wanted] : cases) {
    CoreTerm out = Guard_cascade::rewrite(fixtures().at(name)(), true, &types);
    std::string d = Core_dump::dump(out);
    for (const auto& w : wanted) EXPECT_NE(d.find(w), std::string::npos) << name << ": " << w << "\n" << d;
    EXPECT_EQ(d.find("nomatch"), std::string::npos) << name << "\n" << d;
    EXPECT_TRUE(Lint::check(out, in_scope).empty()) << name << "\n" << Lint::to_string(Lint::check(out, in_scope));
  }
}

}  // namespace
}  // namespace zorv::guard_cascade_test
