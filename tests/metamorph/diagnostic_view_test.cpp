// Diagnostic views: the fields kept from a diagnostic and the printed text.
#include "metamorph/diagnostic_view.h"

#include <gtest/gtest.h>

namespace zorv {
namespace {

// Offsets stay at zero because the printed view shows only line and columns, as in "2:4-9".
Span on_line(int32_t line, int32_t from, int32_t to) {
  Span s;
  s.start = Position{0, line, from};
  s.stop = Position{0, line, to};
  return s;
}

TEST(DiagnosticView, KeepsLabelsSlotsAndSuggestions) {
  auto catalog = errors::Catalog::load(errors::Locale::En);
  ASSERT_TRUE(catalog.ok());
  Diagnostic d = Diagnostic::make("E0200", "mismatch", Severity::Error, on_line(2, 4, 9), {{"expected", "Int"}});
  // A label given as free words is printed as "(texte)", without the words; the next one has a
  // key, which is printed with its slots.
  d.secondary.push_back(Diagnostic::labelled(on_line(3, 0, 2), "some words"));
  d.secondary.push_back(Diagnostic::labelled(on_line(4, 1, 5), "", std::string("because_of"), {{"ty", "String"}}));
  // The quote and the newline in the replacement must come out escaped, so that a suggestion stays
  // on one printed line.
  d.suggestions.push_back(Suggestion{on_line(2, 4, 9), "show \"x\"\n"});
  Metamorph::DiagnosticView v = Metamorph::view(catalog.value(), d);
  EXPECT_EQ(v.key, errors::Catalog::resolved_key(catalog.value(), d));
  EXPECT_EQ(Metamorph::view_text(v),
            "  clé        " + v.key +
                "\n"
                "  primaire   2:4-9\n"
                "  secondaire 3:0-2  chrome=(texte)\n"
                "  secondaire 4:1-5  chrome=because_of ty=String\n"
                "  slot       expected = Int\n"
                "  suggestion 2:4-9 -> \"show \\\"x\\\"\\n\"\n");
}

}  // namespace
}  // namespace zorv
