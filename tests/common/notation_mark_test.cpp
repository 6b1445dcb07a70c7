// Notation marks.
#include "common/notation_mark.h"

#include <gtest/gtest.h>

namespace zorv {
namespace {

// Pins the debug text of two marks, hyphen included, and equality between two objects built
// separately from the same mark.
TEST(Notation_mark, Texts) {
  EXPECT_EQ(Notation_mark::debug(Notation_mark::comprehension_head), "comprehension-head");
  EXPECT_EQ(Notation_mark::debug(Notation_mark::generator), "generator");
  EXPECT_EQ(Notation_mark(Notation_mark::guard), Notation_mark(Notation_mark::guard));
}

}  // namespace
}  // namespace zorv
