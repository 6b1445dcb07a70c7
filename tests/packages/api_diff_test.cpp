// API comparison on snapshots built by hand: one table of change kinds, the order of the
// result, type normalisation, and the version rules.
#include <gtest/gtest.h>

#include "packages/api_diff.h"

namespace zorv::Api_diff {
namespace {

CoreType var(const char* n) { return Core::ty_var(Sym(n)); }
CoreType named(const char* n) { return Core::ty_named(Sym(n)); }
CoreType arrow(CoreType a, CoreType b) { return Core::ty_arrow(std::move(a), std::move(b)); }
// A row without a tail has labels only; a tail adds a row variable, which normalisation numbers
// along with the other type variables.
CoreType comp(std::vector<CoreType> labels, CoreType result, std::optional<Sym> tail = std::nullopt) {
  CoreEffectRow row;
  row.labels = std::move(labels);
  row.tail = tail;
  return Core::ty(Ty::Comp{std::move(row), std::move(result)});
}

// Joins the changes in the order received, one "magnitude kind name — detail" line each, without
// sorting. One string comparison therefore checks count, order and wording together, and an empty
// string means no change at all.
std::string lines(const std::vector<ApiChange>& changes) {
  std::string out;
  for (const auto& c : changes)
    out += std::string(magnitude_to_string(c.magnitude)) + " " + c.kind + " " + c.name + " — " + c.detail + "\n";
  return out;
}

// An empty constructor list stands for a type whose constructors are not exposed. The table relies
// on this: going from no constructors to Circle is reported as constructors becoming exposed, not
// as Circle being added.
ApiType shape(std::vector<ApiConstructor> ctors, std::vector<std::string> params = {}) {
  return {"Shape", std::move(params), std::move(ctors)};
}
ApiConstructor ctor(const char* name, std::vector<CoreType> fields) { return {name, std::move(fields), {}, {}}; }

// The arguments come in the order the table varies them, not in the order of the struct's fields,
// so most rows can stop after the methods.
ApiInterface sized(std::vector<ApiMethod> methods, std::vector<std::string> supers = {},
                   std::vector<std::pair<std::string, int>> families = {}, std::vector<std::string> params = {"a"}) {
  return {"Sized", std::move(params), std::move(supers), std::move(methods), std::move(families)};
}
ApiMethod method(const char* name, CoreType type, bool has_default = false) { return {name, std::move(type), has_default}; }

// The heads are needed twice, as plain strings and as named types.
ApiInstance inst(const char* iface, std::vector<std::string> heads, bool orphan = false,
                 std::vector<ApiConstraint> context = {}) {
  std::vector<CoreType> args;
  // This loop must finish before the return statement, which moves the heads away and would leave
  // nothing to build the type arguments from.
  for (const auto& h : heads) args.push_back(named(h.c_str()));
  return {iface, std::move(heads), std::move(context), std::move(args), orphan};
}

// One row of the table: two snapshots and the exact text that lines() must give for their diff.
// The label appears only in the failure message.
struct Case {
  const char* what;
  ApiSnapshot old_api, new_api;
  const char* expected;
};

// Each row is compared in one direction only, old to new, which is why additions and removals have
// separate rows. The expected text also fixes the order of several changes to one item: removed
// superclasses come out last to first (Ord, then Eq), added ones first to last (Show, then Hash).
TEST(ApiDiff, ChangeKinds) {
  const CoreType int_ty = Core::ty_int();
  // Used where the method's type does not matter, so that only its presence or its default differs
  // between the two snapshots.
  const CoreType id_a = arrow(var("a"), var("a"));
  // A snapshot's braces hold values, types, interfaces and instances in that order, so leading
  // empty braces skip sections. Variables are compared by number: a -> b and b -> a both become $0
  // -> $1 and match, while a -> a becomes $0 -> $0 and is a change. A value without a signature is
  // major even when both sides agree, since there is nothing to compare.
  const std::vector<Case> cases = {
      {"identical", {{{"M.f", id_a}}}, {{{"M.f", id_a}}}, ""},
      {"value removed", {{{"M.f", int_ty}}}, {}, "major value M.f — removed\n"},
      {"value added", {}, {{{"M.f", int_ty}}}, "minor value M.f — added\n"},
      {"renamed variables", {{{"M.f", arrow(var("a"), var("b"))}}}, {{{"M.f", arrow(var("b"), var("a"))}}}, ""},
      {"variables merged",
       {{{"M.f", arrow(var("a"), var("b"))}}},
       {{{"M.f", arrow(var("a"), var("a"))}}},
       "major value M.f — type changed: $0 -> $1 → $0 -> $0\n"},
      {"no signature", {{{"M.f", std::nullopt}}}, {{{"M.f", std::nullopt}}},
       "major value M.f — no type signature — cannot verify compatibility\n"},
      {"effect row reordered",
       {{{"M.f", comp({named("Stdout"), named("FileSystem")}, int_ty)}}},
       {{{"M.f", comp({named("FileSystem"), named("Stdout")}, int_ty)}}},
       ""},
      {"type removed", {{}, {shape({})}}, {}, "major type Shape — removed\n"},
      {"type added", {}, {{}, {shape({})}}, "minor type Shape — added\n"},
      {"constructors exposed", {{}, {shape({})}}, {{}, {shape({ctor("Circle", {int_ty})})}},
       "minor type Shape — constructors are now exposed\n"},
      {"constructors hidden, arity changed",
       {{}, {shape({ctor("Circle", {int_ty})})}},
       {{}, {shape({}, {"a"})}},
       "major type Shape — constructors are no longer exposed\nmajor type Shape — arity changed: 0 → 1 parameters\n"},
      {"constructor added", {{}, {shape({ctor("A", {})})}}, {{}, {shape({ctor("A", {}), ctor("B", {})})}},
       "major constructor Shape.B — added\n"},
      {"constructor removed", {{}, {shape({ctor("A", {}), ctor("B", {})})}}, {{}, {shape({ctor("A", {})})}},
       "major constructor Shape.B — removed\n"},
      {"constructor fields", {{}, {shape({ctor("A", {int_ty})})}}, {{}, {shape({ctor("A", {int_ty, int_ty})})}},
       "major constructor Shape.A — fields changed\n"},
      {"interface added", {}, {{}, {}, {sized({})}}, "minor interface Sized — added\n"},
      {"interface removed", {{}, {}, {sized({})}}, {}, "major interface Sized — removed\n"},
      {"parameter count", {{}, {}, {sized({})}}, {{}, {}, {sized({}, {}, {}, {"a", "b"})}},
       "major interface Sized — parameter count changed\n"},
      {"superclasses",
       {{}, {}, {sized({}, {"Eq", "Ord"})}},
       {{}, {}, {sized({}, {"Show", "Hash"})}},
       "major superclass Sized — removed Ord\nmajor superclass Sized — removed Eq\n"
       "major superclass Sized — added Show\nmajor superclass Sized — added Hash\n"},
      {"families",
       {{}, {}, {sized({}, {}, {{"Elem", 1}, {"Key", 1}})}},
       {{}, {}, {sized({}, {}, {{"Elem", 2}, {"Val", 1}})}},
       "major family Sized.Elem — arity changed\nmajor family Sized.Key — removed\nmajor family Sized.Val — added\n"},
      {"method with default added", {{}, {}, {sized({})}}, {{}, {}, {sized({method("grow", id_a, true)})}},
       "minor method Sized.grow — added (has default)\n"},
      {"method without default added", {{}, {}, {sized({})}}, {{}, {}, {sized({method("grow", id_a)})}},
       "major method Sized.grow — added (no default)\n"},
      {"method removed", {{}, {}, {sized({method("grow", id_a)})}}, {{}, {}, {sized({})}},
       "major method Sized.grow — removed\n"},
      {"method type and default",
       {{}, {}, {sized({method("size", arrow(var("a"), int_ty), true)})}},
       {{}, {}, {sized({method("size", arrow(var("a"), var("a")))})}},
       "major method Sized.size — default removed\nmajor method Sized.size — type changed: $0 -> Int → $0 -> $0\n"},
      {"default added", {{}, {}, {sized({method("size", id_a)})}}, {{}, {}, {sized({method("size", id_a, true)})}},
       "minor method Sized.size — default added\n"},
      {"instance added", {}, {{}, {}, {}, {inst("Sized", {"Shape"})}}, "minor instance Sized Shape — added\n"},
      {"orphan added", {}, {{}, {}, {}, {inst("Show", {"Int"}, true)}}, "major instance Show Int — added (orphan)\n"},
      {"instance removed", {{}, {}, {}, {inst("Sized", {"Shape"})}}, {}, "major instance Sized Shape — removed\n"},
      {"instance context",
       {{}, {}, {}, {inst("Sized", {"List"}, false, {{"Eq", {"a"}}, {"Show", {"a"}}})}},
       {{}, {}, {}, {inst("Sized", {"List"}, false, {{"Show", {"a"}}})}},
       "major instance Sized List — changed\n"},
      {"instance context reordered",
       {{}, {}, {}, {inst("Sized", {"List"}, false, {{"Eq", {"a"}}, {"Show", {"a"}}})}},
       {{}, {}, {}, {inst("Sized", {"List"}, false, {{"Show", {"a"}}, {"Eq", {"a"}}})}},
       ""},
      {"heads sorted in the key", {}, {{}, {}, {}, {inst("Conv", {"String", "Int"})}},
       "minor instance Conv Int String — added\n"},
  };
  for (const auto& c : cases) {
    auto changes = diff(c.old_api, c.new_api);
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
    EXPECT_EQ(lines(changes), c.expected) << c.what;
  }
}

// Kinds sort as text within one magnitude, so "type" precedes "value" even though values come
// first in the snapshot.
TEST(ApiDiff, LargestMagnitudeFirstThenKindAndName) {
  // M.b is the same in both snapshots and must leave no line; M.z exists only here and gives the
  // single major change.
  ApiSnapshot old_api{{{"M.b", Core::ty_int()}, {"M.z", Core::ty_int()}}, {}, {}, {}};
  ApiSnapshot new_api{{{"M.a", Core::ty_int()}, {"M.b", Core::ty_int()}}, {{"T", {}, {}}}, {}, {}};
  auto changes = diff(old_api, new_api);
  EXPECT_EQ(lines(changes), "major value M.z — removed\nminor type T — added\nminor value M.a — added\n");
  EXPECT_EQ(magnitude_of(changes), Magnitude::major);
  // With no changes there is no largest magnitude to take, and the answer falls back to the
  // smallest step, patch.
  EXPECT_EQ(magnitude_of({}), Magnitude::patch);
}

// Checks the numbering itself through ty_str, then the comparison of whole lists through tys_eq.
TEST(ApiDiff, NormalisedTypes) {
  // Variables are numbered by first visit: a forall's body before its binders, a
  // computation's result before its row.
  CoreType t = Core::ty(Ty::Forall{{Sym("z"), Sym("q")}, comp({Core::ty_app(named("State"), var("s"))}, var("r"),
                                                                 Sym("e"))});
  // Traced through the walk: the result r is met first and becomes $0, s inside the row's label
  // becomes $1, the tail e becomes $2, and only then do the binders z and q become $3 and $4.
  // Changing the visit order would change the printed types in every change report that shows
  // variables.
  EXPECT_EQ(ty_str(t), Core::pp_ty(Core::ty(Ty::Forall{
                           {Sym("$3"), Sym("$4")},
                           comp({Core::ty_app(named("State"), var("$1"))}, var("$0"), Sym("$2"))})));
  // The names a and x swap roles between the two lists, so this holds only if variables are
  // matched by position and not by spelling.
  EXPECT_TRUE(tys_eq({arrow(var("a"), var("b")), var("x")}, {arrow(var("x"), var("y")), var("a")}));
  // Lists of different length are unequal even though the shorter one matches the start of the
  // longer.
  EXPECT_FALSE(tys_eq({var("a")}, {var("a"), var("a")}));
}

// Three tables: the step between two versions, the next version for a step, and the reading of a
// step's name.
TEST(ApiDiff, VersionRules) {
  struct Jump {
    const char *from, *to;
    // Empty when the version stays the same or goes down; otherwise the first component that rises
    // names the step.
    std::optional<Magnitude> step;
  };
  // Parsing is lenient here: 1.2 counts as 1.2.0, the x in 1.x counts as 0, and a fourth component
  // is ignored. Components compare as numbers, so 1.9.0 to 1.10.0 goes up although "10" sorts
  // before "9" as text. 0x10 must not be read as sixteen, or the move to 1.0.0 would be a step
  // down. The last pair exceeds 64 bits, so a parser that wraps or clamps could lose the
  // difference.
  for (const Jump& j : std::vector<Jump>{{"1.2.3", "1.2.3", std::nullopt},
                                         {"1.2.3", "1.2.2", std::nullopt},
                                         {"1.2.3", "1.3.0", Magnitude::minor},
                                         {"1.2.3", "2.0.0", Magnitude::major},
                                         {"1.2", "1.2.1", Magnitude::patch},
                                         {"1.x", "1.0.0", std::nullopt},
                                         {"1.x", "1.0.1", Magnitude::patch},
                                         {"1.2.3.9", "1.2.3", std::nullopt},
                                         {"1.9.0", "1.10.0", Magnitude::minor},
                                         {"0x10.0.0", "1.0.0", Magnitude::major},
                                         {"99999999999999999999.0.0", "100000000000000000000.0.0", Magnitude::major}})
    EXPECT_EQ(version_jump(j.from, j.to), j.step) << j.from << " → " << j.to;

  // The next version is empty when the current one cannot be raised.
  struct Bump {
    Magnitude m;
    const char* version;
    std::optional<std::string> next;
  };
  for (const Bump& b : std::vector<Bump>{{Magnitude::major, "1.2.3", "2.0.0"},
                                         {Magnitude::minor, "1.2.3", "1.3.0"},
                                         {Magnitude::patch, "1.2.3", "1.2.4"},
                                         {Magnitude::patch, "1.2", std::nullopt},
                                         {Magnitude::major, "1.2.3.4", std::nullopt},
                                         {Magnitude::minor, "1.x.3", std::nullopt}})
    EXPECT_EQ(bump(b.m, b.version), b.next) << b.version;

  struct Word {
    const char* text;
    std::optional<Magnitude> m;
  };
  // Surrounding blanks and letter case do not matter, but the word must match in full; unknown or
  // empty text gives no magnitude rather than a default.
  for (const Word& w : std::vector<Word>{{" Major\t", Magnitude::major},
                                         {"minor", Magnitude::minor},
                                         {"PATCH", Magnitude::patch},
                                         {"majeur", std::nullopt},
                                         {"", std::nullopt}})
    EXPECT_EQ(magnitude_of_string(w.text), w.m) << w.text;
}

// Two separate signs mark a name as generated: a dollar suffix, as in M.go$1, or the Prelude
// module. The last line keeps the same base name, map, in another module to show that the module
// decides.
TEST(ApiDiff, GeneratedNames) {
  EXPECT_TRUE(is_generated("M.go$1"));
  EXPECT_TRUE(is_generated("Prelude.map"));
  EXPECT_FALSE(is_generated("M.map"));
}

}  // namespace
}  // namespace zorv::Api_diff
