// Deprecated Prelude names and their warning.
#include "errors/deprecations.h"

#include <gtest/gtest.h>

namespace zorv {
namespace {

// Checks how an old Prelude name finds its replacement and what the resulting warning holds. A
// value name is found bare or behind "Prelude.", while another module's qualifier, or the prefix
// with nothing after it, finds none.
TEST(Deprecations, Replacements) {
  EXPECT_EQ(Deprecations::value_replacement("Prelude.readInt"), std::optional<std::string>("parseInt"));
  EXPECT_EQ(Deprecations::value_replacement("readInt"), std::optional<std::string>("parseInt"));
  EXPECT_EQ(Deprecations::value_replacement("read"), std::optional<std::string>("parse"));
  EXPECT_FALSE(Deprecations::value_replacement("Prelude.").has_value());
  EXPECT_FALSE(Deprecations::value_replacement("List.readInt").has_value());
  EXPECT_EQ(Deprecations::strip_prelude("Prelude."), "Prelude.");
  EXPECT_EQ(Deprecations::interface_replacement("Read"), std::optional<std::string>("Parse"));
  // Unlike a value name, an interface name behind the prefix finds nothing.
  EXPECT_FALSE(Deprecations::interface_replacement("Prelude.Read").has_value());
}

TEST(Deprecations, WarningCarriesSlotsAndSuggestion) {
  Span s = Span::fresh();
  Diagnostic d = Deprecations::warn(s, "readInt", "parseInt");
  EXPECT_EQ(d.code, "W0005");
  EXPECT_EQ(d.key, "deprecated_name");
  EXPECT_EQ(d.severity, Severity::Warning);
  EXPECT_EQ(d.primary.span, s);
  EXPECT_EQ(d.slots, (Slots{{"old", "readInt"}, {"new", "parseInt"}}));
  ASSERT_EQ(d.suggestions.size(), 1u);
  // The suggested edit covers the same span as the primary label, so applying it replaces the
  // reported name in place.
  EXPECT_EQ(d.suggestions[0].span, s);
  EXPECT_EQ(d.suggestions[0].replacement, "parseInt");
  EXPECT_TRUE(d.notes.empty());
  EXPECT_TRUE(d.secondary.empty());
}

}  // namespace
}  // namespace zorv
