// The selection of the items that exercise one function: owners, auxiliary definitions with and
// without items of their own (in the item's file or in others), module qualification, aliases,
// hiding and exposing lists, files without headers, and the memo tables.
#include "spec_tests/spec_uses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "syntax_def/default_syntax.h"
#include "syntax_def/syntax_def.h"

namespace zorv {
namespace {

namespace SU = Spec_uses;

std::shared_ptr<const Syntax_def> syntax() {
  static const std::shared_ptr<const Syntax_def> s = Syntax_def::load_default().value();
  return s;
}

// Line numbers are written in the comments of each fixture.
const char* const plain_a =
    "f : Int -> Int\n"           // 1
    "f x = x + 1\n"              // 2
    "  examples\n"               // 3
    "    f 1 ≡ 2\n"              // 4  owned by f
    "    2 + 0 ≡ 2\n"            // 5  owned by f, f not written
    "\n"                         // 6
    "g : Int -> Int\n"           // 7
    "g x = f x * 2\n"            // 8  an auxiliary without items
    "\n"                         // 9
    "h : Int -> Int\n"           // 10
    "h x = f x + 3\n"            // 11 an auxiliary with items
    "  examples\n"               // 12
    "    h 0 ≡ 4\n"              // 13
    "\n"                         // 14
    "k : Int -> Int\n"           // 15
    "k x = x\n"                  // 16
    "  examples\n"               // 17
    "    k (g 1) ≡ 4\n"          // 18 through g: selected
    "    k (h 1) ≡ 5\n"          // 19 through h: not selected
    "    k (f 1) ≡ 2\n"          // 20 f itself
    "\n"                         // 21
    "test \"via g\"\n"           // 22
    "  g 2 === 6\n";             // 23
const char* const plain_b =
    "test \"other file\"\n"      // 1
    "  f 3 === 4\n"              // 2
    "test \"no f\"\n"            // 3
    "  1 === 1\n";               // 4

const char* const shapes =
    "module Shapes\n"
    "\n"
    "pub area : Int -> Int\n"
    "area x = x * x\n"
    "\n"
    "pub side : Int -> Int\n"
    "side x = x\n";
std::string user(const std::string& module, const std::string& import, const std::string& claim) {
  return "module " + module + "\n" + import + "\n\nt : Int\nt = 1\n  examples\n    " + claim + "\n";  // claim on line 7
}

TEST(SpecUses, SelectionRules) {
  SU::reset_memo();
  const SU::Unit plain = {{"A.zorv", plain_a}, {"B.zorv", plain_b}};
  struct Case {
    const char* what;
    SU::Unit unit;
    std::string fn;
    std::string defining;  // "" when none
    std::vector<std::pair<std::string, SU::File_selection>> per_file;
    int64_t count;
  } cases[] = {
      {"owner, auxiliary without items, auxiliary with items, other file",
       plain,
       "f",
       "A.zorv",
       {{"A.zorv", {{4, 5, 18, 20}, {22}}}, {"B.zorv", {{}, {1}}}},
       6},
      {"a function with items stops the closure", plain, "h", "A.zorv", {{"A.zorv", {{13, 19}, {}}}}, 2},
      {"an auxiliary is a function too", plain, " g ", "A.zorv", {{"A.zorv", {{18}, {22}}}, {"B.zorv", {}}}, 2},
      {"defined nowhere", plain, "nothing", "", {}, 0},
      {"an alias", {{"Shapes.zorv", shapes}, {"U.zorv", user("U", "import Shapes as S", "S.area 2 ≡ 4")}}, "area",
       "Shapes.zorv", {{"U.zorv", {{7}, {}}}}, 1},
      {"qualified through the import",
       {{"Shapes.zorv", shapes}, {"U.zorv", user("U", "import Shapes as S", "Shapes.area 2 ≡ 4")}}, "area",
       "Shapes.zorv", {{"U.zorv", {{7}, {}}}}, 1},
      {"hiding",
       {{"Shapes.zorv", shapes}, {"U.zorv", user("U", "import Shapes hiding (area)", "area 2 ≡ 4")}}, "area",
       "Shapes.zorv", {{"U.zorv", {}}}, 0},
      {"exposing other names",
       {{"Shapes.zorv", shapes}, {"U.zorv", user("U", "import Shapes exposing (side)", "area 2 ≡ 4")}}, "area",
       "Shapes.zorv", {{"U.zorv", {}}}, 0},
      {"exposing the name",
       {{"Shapes.zorv", shapes}, {"U.zorv", user("U", "import Shapes exposing (area)", "area 2 ≡ 4")}}, "area",
       "Shapes.zorv", {{"U.zorv", {{7}, {}}}}, 1},
      {"a plain import", {{"Shapes.zorv", shapes}, {"U.zorv", user("U", "import Shapes", "area 2 ≡ 4")}}, "area",
       "Shapes.zorv", {{"U.zorv", {{7}, {}}}}, 1},
      {"no import, unqualified", {{"Shapes.zorv", shapes}, {"U.zorv", user("U", "", "area 2 ≡ 4")}}, "area",
       "Shapes.zorv", {{"U.zorv", {}}}, 0},
      {"no import, qualified", {{"Shapes.zorv", shapes}, {"U.zorv", user("U", "", "Shapes.area 2 ≡ 4")}}, "area",
       "Shapes.zorv", {{"U.zorv", {{7}, {}}}}, 1},
      {"a file with a header does not see a headerless definition",
       {{"A.zorv", plain_a}, {"U.zorv", user("U", "", "f 2 ≡ 3")}}, "f", "A.zorv", {{"U.zorv", {}}}, 5},
      {"the first defining file wins",
       {{"B.zorv", "f : Int\nf = 2\n"}, {"A.zorv", plain_a}}, "f", "B.zorv", {{"A.zorv", {{4, 18, 20}, {22}}}}, 4},
  };
  // Helpers in other files: `Calc.h` where h calls f of another module, and a flat unit whose
  // helpers live in other files than the item and f.
  const char* const base = "module Base\n\npub f : Int -> Int\nf x = x + 1\n";
  const char* const calc =
      "module Calc\n\nimport Base\n\npub h : Int -> Int\nh x = f x * 2\n\npub h2 : Int -> Int\nh2 x = Base.f x\n"
      "  examples\n    h2 1 ≡ 2\n";
  const SU::Unit flat = {{"A.zorv", "f : Int -> Int\nf x = x + 1\n"},
                         {"B.zorv", "helper : Int -> Int\nhelper x = f x\n"},
                         {"C.zorv", "twice : Int -> Int\ntwice x = helper (helper x)\n"},
                         {"D.zorv",
                          "test \"through C then B\"\n  twice 1 === 3\n"     // 1
                          "test \"through B\"\n  helper 1 === 2\n"           // 3
                          "test \"neither\"\n  1 === 1\n"}};                 // 5
  const Case across[] = {
      {"Calc.h, h calling Base's f",
       {{"Base.zorv", base}, {"Calc.zorv", calc}, {"U.zorv", user("U", "import Calc", "Calc.h 1 ≡ 4")}}, "f",
       "Base.zorv", {{"U.zorv", {{7}, {}}}, {"Calc.zorv", {}}}, 1},
      {"an alias of the helper's module",
       {{"Base.zorv", base}, {"Calc.zorv", calc}, {"U.zorv", user("U", "import Calc as C", "C.h 1 ≡ 4")}}, "f",
       "Base.zorv", {{"U.zorv", {{7}, {}}}}, 1},
      {"the helper hidden by the import",
       {{"Base.zorv", base}, {"Calc.zorv", calc}, {"U.zorv", user("U", "import Calc hiding (h)", "h 1 ≡ 4")}}, "f",
       "Base.zorv", {{"U.zorv", {}}}, 0},
      // h2 calls f but has items of its own: they speak for it, as inside one file.
      {"a helper with items of its own stops the way",
       {{"Base.zorv", base}, {"Calc.zorv", calc}, {"U.zorv", user("U", "import Calc", "Calc.h2 1 ≡ 2")}}, "f",
       "Base.zorv", {{"U.zorv", {}}, {"Calc.zorv", {}}}, 0},
      {"a flat unit's helpers in other files", flat, "f", "A.zorv", {{"D.zorv", {{}, {1, 3}}}}, 2},
      {"from the helper down", flat, "helper", "B.zorv", {{"D.zorv", {{}, {1, 3}}}}, 2},
      {"nothing reaches twice from below", flat, "twice", "C.zorv", {{"D.zorv", {{}, {1}}}}, 1},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.insert(all.end(), std::begin(across), std::end(across));
  for (const Case& c : all) {
    const std::optional<SU::Selection> s = SU::unit_selection(syntax(), c.unit, c.fn);
    if (c.defining.empty()) {
      EXPECT_FALSE(s) << c.what;
      continue;
    }
    ASSERT_TRUE(s) << c.what;
    EXPECT_EQ(s->defining_file, c.defining) << c.what;
    EXPECT_EQ(s->count, c.count) << c.what;
    for (const auto& [file, expected] : c.per_file) EXPECT_EQ(s->per_file(file), expected) << c.what << " " << file;
    EXPECT_EQ(s->per_file("Elsewhere.zorv"), SU::File_selection{}) << c.what;
  }
}

TEST(SpecUses, CensusAndClosure) {
  SU::reset_memo();
  const SU::File_census file = SU::census_file(syntax(), "A.zorv", plain_a);
  const std::vector<SU::CensusEntry>& entries = file.entries;
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries[0], (SU::CensusEntry{"A.zorv", 0, 4, "f", {"f"}}));
  // k (g 1): g has no items of its own, so what it uses counts too.
  EXPECT_EQ(entries[3].line, 18);
  EXPECT_EQ(entries[3].owner, "k");
  for (const char* name : {"f", "g", "k"})
    EXPECT_TRUE(std::binary_search(entries[3].uses.begin(), entries[3].uses.end(), name)) << name;
  EXPECT_EQ(entries[6].kind, 2);
  EXPECT_EQ(entries[6].owner, "");
  // Only g has no items of its own: the others stop the way across files too.
  ASSERT_EQ(file.definitions.size(), 1u);
  EXPECT_EQ(file.definitions[0].first, "g");
  EXPECT_EQ(SU::top_values(syntax(), plain_b), (std::vector<std::pair<std::string, int32_t>>{}));
  EXPECT_EQ(SU::top_values(syntax(), shapes),
            (std::vector<std::pair<std::string, int32_t>>{{"area", 3}, {"side", 6}}));
  // Roots are kept whether or not they are definitions; cycles end.
  const SU::Graph graph = {{"a", {"b"}}, {"b", {"a", "c"}}, {"c", {}}};
  EXPECT_EQ(SU::close_over(graph, {"z", "a"}), (std::vector<std::string>{"a", "b", "c", "z"}));
  EXPECT_EQ(SU::close_over(graph, {}), std::vector<std::string>{});
}

TEST(SpecUses, MemoFollowsContentSyntaxAndSwitch) {
  SU::reset_memo();
  const SU::Unit unit = {{"A.zorv", plain_a}, {"B.zorv", plain_b}};
  unsetenv("ZORV_NO_CENSUS_MEMO");
  SU::census(syntax(), unit);
  const int64_t first = SU::memo_state().computed;
  EXPECT_EQ(first, 2);
  SU::unit_selection(syntax(), unit, "f");
  SU::unit_selection(syntax(), unit, "g");
  EXPECT_EQ(SU::memo_state().computed, first + 2) << "headers once per file, census never again";
  // Another content under the same name is another entry.
  SU::census(syntax(), {{"A.zorv", std::string(plain_a) + "\n"}});
  EXPECT_EQ(SU::memo_state().computed, first + 3);
  // Another syntax object empties both tables (decoded afresh: the process keeps the one
  // it decoded first).
  Default_syntax::reset();
  const std::shared_ptr<const Syntax_def> other = Syntax_def::load_default().value();
  SU::census(syntax(), unit);
  EXPECT_EQ(SU::memo_state().computed, first + 3);
  SU::census(other, unit);
  EXPECT_EQ(SU::memo_state().census.entries.size(), 2u);
  EXPECT_TRUE(SU::memo_state().headers.entries.empty());
  EXPECT_EQ(SU::memo_state().computed, first + 5);
  // The switch is read at every call: "1" recomputes, any other value memoises.
  setenv("ZORV_NO_CENSUS_MEMO", "1", 1);
  SU::census(other, unit);
  EXPECT_EQ(SU::memo_state().computed, first + 7);
  setenv("ZORV_NO_CENSUS_MEMO", "yes", 1);
  SU::census(other, unit);
  EXPECT_EQ(SU::memo_state().computed, first + 7);
  unsetenv("ZORV_NO_CENSUS_MEMO");
  // The table is emptied, not evicted, once it holds 256 entries.
  for (int i = 0; i < 256; ++i) SU::census(other, {{"F" + std::to_string(i) + ".zorv", plain_b}});
  EXPECT_EQ(SU::memo_state().census.entries.size(), 2u);
}

}  // namespace
}  // namespace zorv
