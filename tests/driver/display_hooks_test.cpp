// The command line's stand-ins for the display primitives: a scene or a universe is described
// on one line of text.
#include <gtest/gtest.h>

#include "cli/driver.h"
#include "eval/value.h"

namespace zorv {
namespace {

TEST(DisplayHooks, ScenesAndUniversesAreDescribedAsText) {
  EXPECT_EQ(Cli::scene_text(false, Value::int_(3)), "(scène) 3\n");
  EXPECT_EQ(Cli::scene_text(true, Value::str("x")), "(scène plein écran) \"x\"\n");
  const Value fields[] = {Value::int_(640), Value::int_(480), Value::str("jeu")};
  EXPECT_EQ(Cli::universe_text(true, Value::con(Sym("World"), fields)),
            "(univers plein écran) 640×480 \"jeu\" — exécutez dans le playground (runner navigateur à venir)\n");
  // Fewer than three fields: nothing to describe.
  EXPECT_EQ(Cli::universe_text(false, Value::con2(Sym("Pair"), Value::int_(1), Value::int_(2))),
            "(univers) ? — exécutez dans le playground (runner navigateur à venir)\n");
}

}  // namespace
}  // namespace zorv
