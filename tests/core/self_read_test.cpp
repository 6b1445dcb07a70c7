// Self-read detection: positions, cycles, compiler names, and what does not count.
#include "core/self_read.h"

#include <gtest/gtest.h>

#include "core_builders.h"

namespace zorv::self_read_test {
namespace {

using namespace core_test;

// The span marks the one read a test expects to see reported; reads left at the default would show
// another line.
CoreTerm force(const char* n, Span s = Span::none) { return Core::mk(Kind::Force{var(n)}, s); }
// The body is a constant, so every finding must come from the bindings themselves.
CoreTerm rec(std::vector<CoreBinding> bs) { return Core::mk(Kind::LetRec{std::move(bs), num(0)}); }

std::string describe(const Self_read::Finding& f) {
  std::string out = f.name + " [";
  for (const auto& c : f.cycle) out += c + ";";
  out += "] ";
  if (const auto* a = std::get_if<Self_read::Position::Argument>(&f.position)) {
    out += "arg " + a->callee + " " + std::to_string(a->n);
  } else if (const auto* fl = std::get_if<Self_read::Position::Field>(&f.position)) {
    out += "field " + fl->con + " " + std::to_string(fl->n);
  } else {
    out += "none";
  }
  out += f.in_block ? " block" : "";
  out += " @" + std::to_string(f.span.start.line);
  return out;
}

TEST(SelfRead, Findings) {
  Span s = line_span(5);
  struct Case {
    const char* label;
    CoreTerm program;
    std::vector<std::string> expected;
  };
  auto dict = Core::mk(Kind::DictHole{1});
  // Positions count from 1. In the argument row the dictionary is skipped, so `x` is argument 1
  // and not 2; in the field row it is the second field and the key "T,C" shows as C. A cycle is
  // reported once, from its first written name, and a `$` name is left out of it, which is why the
  // `$v` row reports `u` with an empty cycle.
  std::vector<Case> cases = {
      {"direct", rec({binding("x", var("x", s))}), {"x [] none @5"}},
      {"argument", rec({binding("x", app(app(var("f"), dict), force("x", s)))}), {"x [] arg f 1 @5"}},
      {"field", rec({binding("x", con("T,C", {num(1), force("x", s)}))}), {"x [] field C 2 @5"}},
      {"cycle", rec({binding("x", force("y", s)), binding("y", force("x"))}), {"x [y;] none @5"}},
      {"under lambda", rec({binding("x", lam("a", force("x")))}), {}},
      {"under delay", rec({binding("x", Core::mk(Kind::Delay{force("x")}))}), {}},
      {"scrutinee counts",
       rec({binding("x", Core::mk(Kind::Case{force("x", s), {CaseArm{pwild(), force("x")}}, CaseOrigin::Written}))}),
       {"x [] none @5"}},
      {"arm does not", rec({binding("x", Core::mk(Kind::Case{num(1), {CaseArm{pwild(), force("x")}}, CaseOrigin::Written}))}), {}},
      {"rebound by let", rec({binding("x", let("x", num(1), force("x")))}), {}},
      {"compiler name", rec({binding("$v", force("u", s)), binding("u", force("$v"))}), {"u [] none @5"}},
      {"non-recursive top",
       Core::mk(Kind::LetTop{{BindingGroup{false, {binding("x", var("x"))}}}, num(0)}), {}},
      {"in block",
       Core::mk(Kind::Do{{Stmt::Line{rec({binding("x", var("x", s))})}}}), {"x [] none block @5"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& f : Self_read::find(c.program)) got.push_back(describe(f));
    EXPECT_EQ(got, c.expected) << c.label;
  }
  // The right-hand side reads `x` directly, but the binding is declared with a function type, and
  // that alone keeps it from being reported.
  CoreBinding fn{Sym("x"), Core::ty_arrow(Core::ty_int(), Core::ty_int()), force("x")};
  EXPECT_TRUE(Self_read::find(rec({fn})).empty());
  // A name counts as written in the source unless it starts with `$` or is empty.
  EXPECT_TRUE(Self_read::written("x"));
  EXPECT_FALSE(Self_read::written("$x"));
  EXPECT_FALSE(Self_read::written(""));
}

}  // namespace
}  // namespace zorv::self_read_test
