// Optimisation levels.
#include "common/opt_level.h"

#include <gtest/gtest.h>

namespace zorv {
namespace {

// Pins the three tuning numbers of the levels and their text forms. The default level's 60, 12 and
// 24 lie between those of size and speed. Parsing ignores case but refuses a trailing space.
TEST(Opt_level, SpellingsAndTuningNumbers) {
  EXPECT_EQ(Opt_level::params(Opt_level::speed), (Opt_level::Params{160, 32, 96}));
  EXPECT_EQ(Opt_level::params(Opt_level::size), (Opt_level::Params{20, 6, 4}));
  EXPECT_EQ(Opt_level::params(Opt_level::default_level()), (Opt_level::Params{60, 12, 24}));
  EXPECT_EQ(Opt_level::of_string("SPEED"), std::optional<Opt_level>(Opt_level::speed));
  EXPECT_FALSE(Opt_level::of_string("speed ").has_value());
  EXPECT_EQ(Opt_level::to_string(Opt_level::balanced), "balanced");
}

}  // namespace
}  // namespace zorv
