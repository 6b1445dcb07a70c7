// Diagnostic records: starting values, enrichment by copying and the shared name supply.
#include "errors/diagnostic.h"

#include <gtest/gtest.h>

namespace zorv {
namespace {

// Checks that diagnostics are extended by copying: adding a slot or a note returns a new record,
// and the one passed in keeps its contents. The name supply is the exception, since copies point
// at the same one until with_fresh_names gives a copy its own. The helper varies only the line, so
// two spans built for one line compare equal.
Span at_line(int32_t line) {
  Span s;
  s.file = Sym("a.zorv");
  s.start = Position{10, line, 2};
  s.stop = Position{12, line, 4};
  return s;
}

TEST(Diagnostic, MakeLeavesEveryOptionalPartEmpty) {
  Diagnostic d = Diagnostic::make("E0020", "unclosed_bracket", Severity::Error, at_line(3), {{"open", "("}});
  EXPECT_EQ(d.code, "E0020");
  EXPECT_EQ(d.key, "unclosed_bracket");
  EXPECT_EQ(d.severity, Severity::Error);
  EXPECT_EQ(d.primary.span, at_line(3));
  EXPECT_EQ(d.primary.text, "");
  EXPECT_FALSE(d.primary.chrome_key.has_value());
  EXPECT_TRUE(d.primary.chrome_slots.empty());
  EXPECT_TRUE(d.secondary.empty());
  EXPECT_TRUE(d.notes.empty());
  EXPECT_TRUE(d.suggestions.empty());
  EXPECT_FALSE(d.at_eof);
  ASSERT_TRUE(d.names);
  EXPECT_TRUE(d.names->reserved.empty());
  // Pins the number behind Info, so a severity inserted before it fails here.
  EXPECT_EQ(static_cast<int>(Severity::Info), 2);
}

TEST(Diagnostic, FirstSlotOfANameWins) {
  // The name x is given twice and lookup returns the earlier value, so with_slot has to make its
  // own value win over both.
  Diagnostic d = Diagnostic::make("E0001", "k", Severity::Error, Span::none, {{"x", "old"}, {"x", "older"}});
  EXPECT_EQ(Diagnostic::slot(d.slots, "x"), std::optional<std::string>("old"));
  Diagnostic e = Diagnostic::with_slot(d, "x", "new");
  EXPECT_EQ(Diagnostic::slot(e.slots, "x"), std::optional<std::string>("new"));
  EXPECT_EQ(Diagnostic::slot(d.slots, "x"), std::optional<std::string>("old"));
  EXPECT_FALSE(Diagnostic::slot(d.slots, "y").has_value());
}

TEST(Diagnostic, SyntheticSecondaryLabelsAreNotShown) {
  Diagnostic d = Diagnostic::make("E0100", "k", Severity::Error, at_line(1), {});
  // A span fabricated from a real one can still be shown. Of the three labels stored below only
  // the one on Span::none drops out, and the other two keep their order.
  Span fabricated = Span::fabricated_at(at_line(5));
  d = Diagnostic::with_secondary(d, Diagnostic::labelled(Span::none, "hidden"));
  d = Diagnostic::with_secondary(d, Diagnostic::labelled(fabricated, "shown"));
  d = Diagnostic::with_secondary(d, Diagnostic::labelled_inner("", "branch_renders", {{"t", "Int"}}, at_line(6)));
  ASSERT_EQ(d.secondary.size(), 3u);
  auto shown = Diagnostic::shown_secondary(d);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "shown");
  EXPECT_EQ(shown[1].chrome_key, std::optional<std::string>("branch_renders"));
}

TEST(Diagnostic, CopiesShareTheirNameSupplyUnlessRefreshed) {
  Diagnostic d = Diagnostic::make("E0300", "type_mismatch", Severity::Error, at_line(2), {});
  EXPECT_EQ(Names::name(*d.names, "?4"), "a");
  Diagnostic noted = Diagnostic::with_note(d, DiagnosticNote{"fact", {{"lang", "Python"}}, std::nullopt});
  EXPECT_EQ(noted.notes.size(), 1u);
  EXPECT_TRUE(d.notes.empty());
  // The supply already gave "a" to ?4 through d, so the copy continues with "b" for ?9, and d then
  // reads that same "b".
  EXPECT_EQ(Names::name(*noted.names, "?9"), "b");
  EXPECT_EQ(Names::name(*d.names, "?9"), "b");

  Diagnostic fresh = Diagnostic::with_fresh_names(noted);
  EXPECT_EQ(Names::name(*fresh.names, "?9"), "a");
  EXPECT_EQ(Names::name(*noted.names, "?9"), "b");
}

TEST(Diagnostic, DefaultRecordHasASupply) {
  Diagnostic d;  // the parser fills a record directly
  ASSERT_TRUE(d.names);
  EXPECT_EQ(Names::name(*d.names, "?1"), "a");
}

}  // namespace
}  // namespace zorv
