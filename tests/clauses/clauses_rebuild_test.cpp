// Finding a recorded group's equations in hand-made Core: by name, through the index of
// all right-hand sides and lambdas, and the fall-back when nothing lines up.
#include <gtest/gtest.h>

#include "clause_fixtures.h"
#include "clauses/clause_term.h"
#include "clauses/clauses.h"

namespace zorv {
namespace {

using namespace clause_fixtures;

Span at(int64_t offset) {
  Span s;
  s.file = Sym("m.zorv");
  s.start = Position{int32_t(offset), 1, int32_t(offset)};
  s.stop = Position{int32_t(offset + 1), 1, int32_t(offset + 1)};
  return s;
}

CorePattern pint_at(int64_t n, int64_t offset) { return Core::mk_pat(Pat::IntLit{Big_int(n)}, at(offset)); }

// \a -> case a of <first> -> 1; _ -> 2, the first pattern at `offset`, the second 10 later.
CoreTerm two_rows(int64_t offset) {
  CorePattern wild = Core::mk_pat(Pat::Wild{}, at(offset + 10));
  return lam("a", case_of(var("a"), {{pint_at(0, offset), num(1)}, {wild, num(2)}}));
}

Clause_sites::ClauseGroup group(const std::string& name, int64_t offset) {
  Clause_sites::ClauseGroup g{name, "m.zorv", 1, {}};
  for (int k = 0; k < 2; ++k) {
    Clause_sites::ClauseSite site;
    site.index = k + 1;
    site.span = at(offset + 10 * k);
    site.pattern_spans = {at(offset + 10 * k)};
    g.clauses.push_back(site);
  }
  return g;
}

CoreTerm program(std::vector<CoreBinding> bindings) {
  return Core::mk(Kind::LetTop{{BindingGroup{true, std::move(bindings)}}, num(0)});
}

// Where the rebuilt function's first pattern lies, and its number of equations.
std::string found(const Clauses::Rebuilt& r) {
  if (const auto* u = std::get_if<Clauses::Unrecognised>(&r)) return "unrecognised: " + u->reason;
  const Clauses::ClauseFn& fn = std::get<Clauses::ClauseFn>(r);
  return std::to_string(fn.equations[0].patterns[0]->span.start.offset) + " " + std::to_string(fn.equations.size());
}

TEST(ClausesRebuild, LinesUpByPatternPlaces) {
  // Two bindings written f: the group recorded at 100 takes the second, which starts there.
  const CoreTerm p = program({CoreBinding{Sym("f"), std::nullopt, two_rows(0)},
                              CoreBinding{Sym("f$u7"), std::nullopt, two_rows(100)}});
  const Clauses::Bindings b = Clauses::collect_bindings(p);
  const Clauses::Types t = Clauses::collect_types(p);
  EXPECT_EQ(found(Clauses::rebuild(b, t, group("f", 100))), "100 2");
  EXPECT_EQ(found(Clauses::rebuild(b, t, group("f", 0))), "0 2");
  // Bound under another name: found through the right-hand sides starting at its place.
  EXPECT_EQ(found(Clauses::rebuild(b, t, group("g", 100))), "100 2");
  // Under its own name but nowhere lined up: the first candidate that gives equations.
  EXPECT_EQ(found(Clauses::rebuild(b, t, group("f", 50))), "0 2");
  EXPECT_EQ(found(Clauses::rebuild(b, t, group("h", 50))), "unrecognised: h");
}

TEST(ClausesRebuild, PeelGuards) {
  auto ite = [](CoreTerm c, CoreTerm a, CoreTerm b) {
    return app(var("Prelude.ifThenElse"), {c, Core::mk(Kind::Delay{a}), Core::mk(Kind::Delay{b})});
  };
  const CoreTerm chain = ite(var("p"), num(1), ite(var("q"), num(2), app(var("f$g1"), {var("x")})));
  auto two = Clauses::peel_guards(2, chain);
  ASSERT_TRUE(two);
  EXPECT_EQ(Clause_term::pp((*two)[1].first), "q");
  EXPECT_EQ(Clause_term::pp((*two)[1].second), "2");
  EXPECT_FALSE(Clauses::peel_guards(3, chain));
  EXPECT_FALSE(Clauses::peel_guards(0, chain));
}

}  // namespace
}  // namespace zorv
