// Manual pages of diagnostics and the run-time message pieces of the code generators.
#include "errors/manual.h"

#include <gtest/gtest.h>

#include "errors/runtime_emit.h"

namespace zorv {
namespace {

using errors::Catalog;
using errors::Locale;

// Checks which diagnostics have a manual page and at what address, and how a catalogue template is
// cut into literal and slot pieces. The page index is global, so each test that uses it resets it
// first, and the one that fills it resets it again at the end. core_line builds on the template
// split: it returns the head of the message apart from the pieces.
TEST(Manual, TheEmptyIndexAnswersNothing) {
  Manual_pages_index::reset();
  Diagnostic d = Diagnostic::make("E0020", "expected_token", Severity::Error, Span::none, {});
  EXPECT_FALSE(Manual::has_page("E0020", "expected_token"));
  EXPECT_TRUE(Manual::pages_of_code("E0020").empty());
  EXPECT_EQ(Manual::error_page_url(Locale::En, d), std::nullopt);
}

TEST(Manual, ListedPagesAndTheirAddresses) {
  Manual_pages_index::reset();
  // The E0020 pages are listed as x, then b, but pages_of_code answers with b before x.
  Manual_pages_index::current().pages = {{"E0020", "x"}, {"E0021", "y"}, {"E0020", "b"}};
  EXPECT_TRUE(Manual::has_page("E0020", "x"));
  EXPECT_EQ(Manual::pages_of_code("E0020"), (std::vector<std::string>{"E0020.b", "E0020.x"}));
  EXPECT_EQ(Manual::error_page_source("E0020", "x"), "erreurs/E0020/x.md");
  Diagnostic d = Diagnostic::make("E0020", "x", Severity::Error, Span::none, {});
  std::string root(Manual::site_root);
  EXPECT_EQ(Manual::error_page_url(Locale::En, d), root + "en/manual/erreurs/E0020/x.html");
  EXPECT_EQ(Manual::error_page_url(Locale::Fr, d), root + "manuel/erreurs/E0020/x.html");
  // A dot inside the path is not taken for an extension: .html is added after the whole name.
  EXPECT_EQ(Manual::page_url(Locale::Fr, "a.b/page"), root + "manuel/a.b/page.html");
  Manual_pages_index::reset();
}

TEST(RuntimeEmit, SplitTemplate) {
  using P = TemplatePiece;
  auto lit = [](const char* t) { return P{P::Lit{t}}; };
  auto slot = [](const char* n) { return P{P::Slot{n}}; };
  EXPECT_EQ(Runtime_emit::split_template("index {i} out of {n}"),
            (std::vector<P>{lit("index "), slot("i"), lit(" out of "), slot("n")}));
  // Adjacent slots have no empty literal between them.
  EXPECT_EQ(Runtime_emit::split_template("{a}{b} end"), (std::vector<P>{slot("a"), slot("b"), lit(" end")}));
  // A brace that is never closed stays ordinary text, in one piece with its surroundings.
  EXPECT_EQ(Runtime_emit::split_template("open { never closed"), (std::vector<P>{lit("open { never closed")}));
  EXPECT_TRUE(Runtime_emit::split_template("").empty());
}

TEST(RuntimeEmit, CoreLineFallsBackToFullAndRaisesWithoutTemplate) {
  auto c = Catalog::load_from_string(
      "[severity]\nerror = \"erreur\"\n[E0100.panic.full]\ntemplate = \"panic: {msg}\"\n");
  ASSERT_TRUE(c.ok());
  Catalog cat = c.value();
  // The catalogue has only the full template, so the Beginner level must fall back to it.
  Catalog::set_detail(cat, errors::DetailLevel::Beginner);
  auto [prefix, pieces] = Runtime_emit::core_line(cat, "E0100", "panic");
  EXPECT_EQ(prefix, "erreur[E0100]: ");
  EXPECT_EQ(pieces, (std::vector<TemplatePiece>{TemplatePiece{TemplatePiece::Lit{"panic: "}},
                                                TemplatePiece{TemplatePiece::Slot{"msg"}}}));
  try {
    (void)Runtime_emit::core_line(cat, "E0100", "guard_no_match");
    // Reached only if core_line returns normally for a variant that has no template at any level.
    FAIL() << "no exception";
  } catch (const Runtime_emit::Missing_template& e) {
    EXPECT_EQ(e.code, "E0100");
    EXPECT_EQ(e.variant, "guard_no_match");
  }
}

}  // namespace
}  // namespace zorv
