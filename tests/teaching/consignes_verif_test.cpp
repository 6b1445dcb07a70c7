// Verdict sheets and their lines, the instruction list, and the block after `test --function`.
#include "teaching/consignes_verif.h"

#include <gtest/gtest.h>

#include "teaching/consignes_cmd.h"
#include "teaching_fixture.h"
#include "test_support/test_support.h"

namespace zorv::Consignes_verif {
namespace {

namespace B = Consignes_banque;
namespace G = Consignes_gate;
using Sources = std::vector<std::pair<std::string, std::string>>;

// Turns instructions and facts into the lines a student reads, and compares them word for word in
// the built-in texts and in French. sheet follows the full path: facts and instructions are read
// from the same source, pour_fonction combines them with the manifest, the gate and a clause
// analysis run on demand, and render_lignes writes the rows. The later tests take single
// renderers, the visibility rule, the block shown after a test run, the gate line and the plain
// list. Both catalogues are built on first use and never deleted, so references to them stay valid
// for the whole run.
const errors::Catalog& builtin() {
  static const errors::Catalog* c = new errors::Catalog(errors::Catalog::load_from_string("").value());
  return *c;
}
const errors::Catalog& french() {
  static const errors::Catalog* c =
      new errors::Catalog(errors::Catalog::load_from_file(testing_support::source_path("data/errors/fr.toml")).value());
  return *c;
}

// One function carries a case of each kind: checks that pass or fail, one left to the reader, a
// free sentence, an invalid count, a lift that matches a default and one that does not. @recursive
// and @not-recursive contradict each other on purpose of coverage, so one must pass and the other
// fail. Rows are compared by position further down, so adding or moving a line here shifts those
// indices.
const std::string somme_src =
    "somme : List Int -> Int\n"
    "somme [] = 0\n"
    "somme (x :: xs) = x + somme xs\n"
    "  examples\n"
    "    somme [1, 2] === 3\n"
    "  consignes @recursive\n"
    "    @not-recursive\n"
    "    @use foldr\n"
    "    @levée no-helpers\n"
    "    @levée without\n"
    "    @cas-generaux-d-abord\n"
    "    Écris-la sans accumulateur\n"
    "    @clauses zéro\n"
    "    @independent-clauses\n";

// @oups is not a bank key and must surface as unknown without spoiling the two valid defaults. The
// section is left open at the end, which lets GesteBlockTable append another key to it.
const std::string manifest = "[consignes]\ndefaut = [\"@no-helpers\", \"@pattern-matching\", \"@oups\"]\n";

// The clause analysis is passed as a callable, so a test can both choose its result and count how
// often it is asked for.
std::vector<std::string> sheet(const errors::Catalog& c, const G::Gate& gate, const Clause_thunk& clauses,
                               const std::optional<std::string>& m = manifest) {
  const Sources sources{{"s.zorv", somme_src}};
  const auto facts = Consignes::facts(teaching_test::syntax_ptr(), sources);
  const auto harvest = Consignes_cmd::harvest(teaching_test::syntax_ptr(), sources);
  // The source has a single function with instructions; front() below relies on that.
  EXPECT_EQ(harvest.size(), 1u);
  const auto v = pour_fonction(facts, m, harvest.front().second, gate, clauses, "somme");
  return textes(render_lignes(nullptr, c, v));
}

Clauses::ClauseFnResult clause_result(Clauses::FnVerdict verdict) {
  Clauses::ClauseFnResult r;
  r.fn.name = "somme";
  // Two equations, as in somme_src, so that the result describes the function under test.
  r.fn.equations.resize(2);
  r.verdict = verdict;
  return r;
}

TEST(ConsignesVerif, OpenGateSheet) {
  int asked = 0;
  const auto lines = sheet(builtin(), G::Open{1}, [&] {
    ++asked;
    return std::optional<Clauses::ClauseFnResult>(clause_result(Clauses::FnVerdict::Independent));
  });
  EXPECT_EQ(asked, 1);
  // Rows come in groups, not in source order: remaining defaults, the function's own instructions,
  // its unreadable lines, effective lifts, lifts without a matching default, and rejected
  // defaults. That is why `@clauses zéro` follows @independent-clauses although it is written
  // before it. The default @no-helpers has no verdict row, since the function lifts it.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "  ✔ @pattern-matching (default)",
                       "  ✔ @recursive",
                       "  ✘ @not-recursive — not followed — somme calls itself",
                       "  ✘ @use foldr — not followed — foldr missing",
                       "  ✎ @general-cases-first (check it yourself)",
                       "  ✎ Écris-la sans accumulateur (check it yourself)",
                       "  ✔ @independent-clauses",
                       "  ? unknown: @clauses zéro",
                       "  – lifted: @no-helpers",
                       "  ? unknown: without",
                       "  ? unknown: @oups",
                   }));
}

TEST(ConsignesVerif, ClosedGateHoldsAutomaticChecksBack) {
  int asked = 0;
  const auto lines = sheet(builtin(), G::Failing{1, 2}, [&] {
    ++asked;
    return std::optional<Clauses::ClauseFnResult>();
  });
  EXPECT_EQ(asked, 0);  // the clause analysis never runs behind a closed gate
  // The rows keep the positions they have behind an open gate and only their marks change. Manual
  // items, like row 4, are not held back, because no automatic check decides them.
  EXPECT_EQ(lines[0], "  ⏳ @pattern-matching (default) (waiting)");
  EXPECT_EQ(lines[4], "  ✎ @general-cases-first (check it yourself)");
  EXPECT_EQ(lines[6], "  ⏳ @independent-clauses (waiting)");
}

TEST(ConsignesVerif, ClauseVerdictsAndFrenchTexts) {
  // No_tests does not hold the checks back as Failing does: the clause analysis runs and its
  // verdict is shown.
  const auto bad = sheet(builtin(), G::No_tests{}, [] {
    return std::optional<Clauses::ClauseFnResult>(clause_result(Clauses::FnVerdict::NotIndependent));
  });
  EXPECT_EQ(bad[6], "  ✘ @independent-clauses");
  ASSERT_GT(bad.size(), 8u);
  // The failed clause check adds detail under its row, indented by six spaces, which pushes the
  // later rows down.
  EXPECT_EQ(bad[7].rfind("      somme", 0), 0u) << bad[7];
  const auto missing = sheet(builtin(), G::No_tests{}, [] { return std::optional<Clauses::ClauseFnResult>(); });
  // An analysis that returns nothing is shown as undetermined, neither as a success nor as a
  // failure.
  EXPECT_EQ(missing[6], "  ? @independent-clauses (undetermined)");
  const auto fr = sheet(french(), G::Open{1}, [] {
    return std::optional<Clauses::ClauseFnResult>(clause_result(Clauses::FnVerdict::Independent));
  });
  // The catalogue translates the keys as well as the sentences: not-recursive in the bank is
  // printed @non-récursive. The indices match those of the built-in sheet because the order of
  // rows does not depend on the language.
  EXPECT_EQ(fr[2], "  ✘ @non-récursive — non respectée — somme s'appelle elle-même");
  EXPECT_EQ(fr[8], "  – levée : @sans-auxiliaires");
}

TEST(ConsignesVerif, RenderItemsAndRecall) {
  EXPECT_EQ(render_item(builtin(), B::Bank{"clauses", {"3"}}), "@clauses 3");
  // Arguments are written back with a comma and a blank, a form parse_line reads again as the same
  // two names.
  EXPECT_EQ(render_item(builtin(), B::Bank{"use", {"map", "filter"}}), "@use map, filter");
  EXPECT_EQ(render_item(builtin(), B::Lifted{"recursive"}), "lifted: @recursive");
  EXPECT_EQ(render_witness(builtin(), "f", Consignes::Cycle_via{{"f"}}), "f calls itself");
  // The witness holds each name once; the renderer adds the starting name again to close the loop.
  // A cycle of one name gets the shorter sentence above.
  EXPECT_EQ(render_witness(builtin(), "f", Consignes::Cycle_via{{"f", "g"}}), "cycle: f → g → f");
  // Without default instructions there is no recall at all, not even its heading.
  EXPECT_TRUE(render_rappel(builtin(), {}).empty());
  EXPECT_EQ(render_rappel(builtin(), {B::Bank{"recursive", {}}, B::Free{"Commente"}}),
            (std::vector<std::string>{"# Lab instructions", "-- For every function:", "--   • @recursive",
                                      "--   • Commente", "-- See each exercise's consignes section."}));
}

TEST(ConsignesVerif, WitnessesAgreeWithTheirCount) {
  struct Case {
    const errors::Catalog* catalog;
    Consignes::Witness witness;
    const char* text;
  };
  // Each pair of rows sets one against several, since French agrees the adjective and the noun
  // with the count: `absent` for one name, `absents` for two.
  const std::vector<Case> cases{
      {&french(), Consignes::Clause_count_found{1}, "1 équation"},
      {&french(), Consignes::Clause_count_found{3}, "3 équations"},
      {&french(), Consignes::Missing{{"filter"}}, "filter absent"},
      {&french(), Consignes::Missing{{"map", "filter"}}, "map, filter absents"},
      {&french(), Consignes::Present{{"foldr"}}, "foldr présent"},
      {&builtin(), Consignes::Clause_count_found{1}, "1 clause"},
      {&builtin(), Consignes::Clause_count_found{2}, "2 clauses"},
  };
  for (const Case& c : cases) EXPECT_EQ(render_witness(*c.catalog, "f", c.witness), c.text);
  EXPECT_EQ(render_reason(french(), Consignes::Out_of_file{{"aux"}}), "aux défini dans un autre fichier");
  EXPECT_EQ(render_reason(french(), Consignes::Out_of_file{{"a", "b"}}), "a, b définis dans un autre fichier");
}

TEST(ConsignesVerif, VisibleAfterTheTestGesture) {
  const VerdictItem own{true, B::Bank{"recursive", {}}, Evalue{Consignes::Respected{}}};
  const VerdictItem def_ok{false, B::Bank{"recursive", {}}, Evalue{Consignes::Respected{}}};
  const VerdictItem def_bad{false, B::Bank{"recursive", {}}, Evalue{Consignes::Not_respected{Consignes::No_self_call{}}}};
  const auto D = B::DisplayMode::Discret;
  EXPECT_TRUE(visible_au_geste(D, G::Open{1}, own));
  // With an open gate every row is shown, as `consignes --function` shows it.
  EXPECT_TRUE(visible_au_geste(D, G::Open{1}, def_ok));
  EXPECT_TRUE(visible_au_geste(D, G::Open{1}, def_bad));
  // Without tests, the discreet mode hides even the function's own instruction, though the sheet
  // itself would evaluate it.
  EXPECT_FALSE(visible_au_geste(D, G::No_tests{}, own));
  // The complete mode shows the row even behind a failing gate.
  EXPECT_TRUE(visible_au_geste(B::DisplayMode::Complet, G::Failing{1, 1}, def_ok));
}

TEST(ConsignesCmd, GesteBlockTable) {
  const Sources sources{{"s.zorv", somme_src}};
  // Only passed and failed vary, and the total is their sum, so the gate can only be open, failing
  // or without tests here. The run status is a separate argument because a run can fail with no
  // failed test.
  auto block = [&](int64_t passed, int64_t failed, int status, const std::string& m) {
    Spec_runner::ReportCounts counts{passed, 0, failed, 0, passed + failed};
    return Consignes_cmd::geste_block(teaching_test::syntax_ptr(), builtin(), counts, status, sources, m, nullptr,
                                      "somme");
  };
  const std::string complet = manifest + "affichage = \"complet\"\n";
  EXPECT_TRUE(block(0, 1, 1, manifest).empty());  // discret, failing tests
  // One test passed and none failed, yet the status is 1. The block stays empty even in complete
  // mode, so no verdict is printed beside a run that broke.
  EXPECT_TRUE(block(1, 0, 1, complet).empty());   // the run failed for another reason
  const auto full = block(0, 1, 1, complet);
  ASSERT_GE(full.size(), 3u);
  // The block opens with a blank line and a title, so row n of the sheet is found at index n + 2:
  // the manual item at row 4 is at 6.
  EXPECT_EQ(full[0], "");
  EXPECT_EQ(full[1], "instructions:");
  EXPECT_EQ(full[2], "  ⏳ @pattern-matching (default) (waiting)");
  EXPECT_EQ(full[6], "  ✎ @general-cases-first (check it yourself)");
  // In the sheet, the unknown lift and the rejected default come after this row. The block ends
  // before them.
  EXPECT_EQ(full.back(), "  – lifted: @no-helpers");
  const auto open = block(1, 0, 0, manifest);
  // Discret with an open gate: the same rows as the verdicts of `consignes`, defaults marked.
  EXPECT_EQ(open[2], "  ✔ @pattern-matching (default)");
  // The function's own @recursive must appear once, not repeated by the added defaults.
  EXPECT_EQ(std::count(open.begin(), open.end(), "  ✔ @recursive"), 1);
  // With no sources there is no function to look up, and the result is an empty block, not an
  // error.
  EXPECT_TRUE(Consignes_cmd::geste_block(teaching_test::syntax_ptr(), builtin(), {}, 0, {}, manifest, nullptr, "somme")
                  .empty());
}

TEST(ConsignesCmd, GateLine) {
  // Only a closed gate has a line; the built-in format and the catalogue's template agree.
  const struct {
    G::Gate gate;
    const errors::Catalog& catalog;
    std::optional<std::string> line;
  } cases[] = {
      {G::Failing{1, 2}, builtin(), "correctness first: 1/2 failing"},
      {G::Pending{2, 12}, builtin(), "waiting: 2/12 pending"},
      {G::Failing{3, 4}, french(), "la correction d'abord : 3/4 en échec"},
      {G::Pending{1, 1}, french(), "en attente : 1/1 en suspens"},
      {G::Open{5}, builtin(), std::nullopt},
      {G::No_tests{}, french(), std::nullopt},
  };
  // The optional keeps "no line" distinct from an empty line, so an open gate or one without tests
  // prints nothing.
  for (const auto& c : cases) EXPECT_EQ(Consignes_cmd::gate_line(c.catalog, c.gate), c.line);
}

TEST(ConsignesCmd, ListLines) {
  // The second function has a single instruction, which makes it easy to see whether the filter by
  // name lets anything else through.
  const Sources sources{{"s.zorv", somme_src + "\nautre : Int -> Int\nautre x = x\n  consignes @use map\n"}};
  const auto lines = Consignes_cmd::list_lines(std::nullopt, teaching_test::syntax_ptr(), builtin(), manifest, sources);
  // This list evaluates nothing and follows the source order, so `@clauses zéro` stays before
  // @independent-clauses. Lifts are not matched against the defaults either: `without` is shown as
  // lifted here, while the verdict sheet calls it unknown.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "  default:",
                       "    • @no-helpers",
                       "    • @pattern-matching",
                       "    ? @oups",
                       "  somme:",
                       "    • @recursive",
                       "    • @not-recursive",
                       "    • @use foldr",
                       "    – lifted: @no-helpers",
                       "    – lifted: @without",
                       "    ✎ @general-cases-first",
                       "    ✎ Écris-la sans accumulateur",
                       "    ? @clauses zéro",
                       "    • @independent-clauses",
                       "  autre:",
                       "    • @use map",
                   }));
  // Naming a function leaves out the other functions and also the block of defaults.
  const auto one = Consignes_cmd::list_lines(std::string("autre"), teaching_test::syntax_ptr(), builtin(), manifest,
                                             sources);
  EXPECT_EQ(one, (std::vector<std::string>{"  autre:", "    • @use map"}));
  // French sets a blank before the colon; English does not.
  const auto fr = Consignes_cmd::list_lines(std::nullopt, teaching_test::syntax_ptr(), french(), manifest, sources);
  ASSERT_GE(fr.size(), 5u);
  EXPECT_EQ(fr[0], "  défaut :");
  EXPECT_EQ(fr[4], "  somme :");
}

}  // namespace
}  // namespace zorv::Consignes_verif
