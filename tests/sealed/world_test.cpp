// World scanning: module paths, extents, signatures, imports, public names and the parse memo.
#include <gtest/gtest.h>

#include "pipeline/compile_env.h"
#include "sealed/world.h"
#include "syntax_def/syntax_def.h"

namespace zorv {
namespace {

// Tests how a world's source text is cut into declarations, how names, signatures and imports are
// read from them, and how parses are remembered. A text goes through World::parse first;
// World::extents then gives each declaration its start and stop offsets, which the readers of
// signatures and slices take. The memo belongs to no object, so the fixture empties it around each
// test.
CompileEnv env_with_default_syntax() {
  CompileEnv env;
  auto syntax = Syntax_def::load_default();
  EXPECT_TRUE(syntax.ok());
  env.syntax = syntax.value();
  return env;
}

class WorldScan : public ::testing::Test {
 protected:
  void SetUp() override { World::reset_parse_memo(); }
  void TearDown() override { World::reset_parse_memo(); }
  CompileEnv env = env_with_default_syntax();
};

TEST_F(WorldScan, ModulePaths) {
  EXPECT_EQ(World::rel_of_module("Tri.Liste"), "Tri/Liste.zorv");
  EXPECT_EQ(World::rel_of_module("Ref"), "Ref.zorv");
  EXPECT_EQ(World::module_of_rel("Tri/Liste.zorv"), "Tri.Liste");
  // Dots already in a folder name are kept and a missing extension is accepted, so different paths
  // can give the same module path.
  EXPECT_EQ(World::module_of_rel("a.b/C"), "a.b.C");
}

TEST_F(WorldScan, ExtentsSignaturesAndPublicNames) {
  const std::string text =
      "import Tri.Liste as L\n"
      "pub double : Int\n"
      "  -> Int\n"
      "-- a comment at the margin\n"
      "double x = x * 2\n"
      "\n"
      "(+.) : Int -> Int -> Int\n"
      "a +. b = a + b\n"
      "once pub late : Int\n"
      "late = 1\n"
      "data Shape = Circle | Square\n";
  auto parsed = World::parse(env, "Ref.zorv", text);
  // The offsets count within parsed.text, so slices must be taken from that text too.
  auto ex = World::extents(parsed.text, parsed.decls);
  ASSERT_GE(ex.size(), 8u);
  EXPECT_EQ(ex[0].start, 0);
  EXPECT_EQ(World::import_line(parsed.text, ex[0].decl), std::optional<std::string>("import Tri.Liste as L"));
  EXPECT_EQ(World::import_path(ex[0].decl), std::optional<std::string>("Tri.Liste"));
  // An extent runs up to the next declaration and so takes in the comment in between. The
  // signature text below drops that comment and the pub marker but keeps the inner line break.
  EXPECT_EQ(World::slice(parsed.text, ex[1].start, ex[1].stop), "pub double : Int\n  -> Int\n-- a comment at the margin\n");
  EXPECT_TRUE(World::is_pub(ex[1].decl));
  EXPECT_EQ(World::signature_text(parsed.text, ex[1].decl, ex[1].stop),
            (std::optional<std::pair<std::string, std::string>>({"double", "double : Int\n  -> Int"})));
  std::optional<std::pair<std::string, std::string>> op;
  for (const auto& e : ex)
    if (World::value_name(e.decl) == std::optional<std::string>("+.") && !op)
      op = World::signature_text(parsed.text, e.decl, e.stop);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->second, "(+.) : Int -> Int -> Int");
  // The parser always puts pub outside once, so both written orders count as public.
  EXPECT_EQ(World::public_names(ex), (std::vector<std::string>{"double", "late"}));
  EXPECT_EQ(World::type_name(ex.back().decl), std::optional<std::string>("Shape"));
  EXPECT_EQ(ex.back().stop, static_cast<int64_t>(parsed.text.size()));
  EXPECT_TRUE(World::extents("", {}).empty());
}

TEST_F(WorldScan, ParseMemoKeysAndLimit) {
  World::parse(env, "A.zorv", "x = 1\n");
  World::parse(env, "B.zorv", "x = 1\n");
  // The last argument is part of the key: A, B and A with the flag make three entries, and the
  // fourth call finds the first.
  World::parse(env, "A.zorv", "x = 1\n", true);
  World::parse(env, "A.zorv", "x = 1\n");
  EXPECT_EQ(World::parse_memo_size(), 3);
  // Another syntax definition does not read the first one's parses.
  CompileEnv other = env_with_default_syntax();
  // A copy with equal content still misses, so definitions are told apart by object.
  other.syntax = std::make_shared<const Syntax_def>(*env.syntax);
  World::parse(other, "A.zorv", "x = 1\n");
  EXPECT_EQ(World::parse_memo_size(), 4);
  World::reset_parse_memo();
  for (int i = 0; i < 128; ++i) World::parse(env, "A.zorv", "x = " + std::to_string(i) + "\n");
  EXPECT_EQ(World::parse_memo_size(), 128);
  // The 129th text empties the full memo before it is stored, leaving one entry.
  World::parse(env, "A.zorv", "y = 0\n");
  EXPECT_EQ(World::parse_memo_size(), 1);
}

TEST_F(WorldScan, MentionedListsLowerCaseIdentifiers) {
  // Just is dropped for its capital and + is no identifier; the second x stays, so the list may
  // hold duplicates.
  EXPECT_EQ(World::mentioned(env, "f x = Just (g x) + h"),
            (std::vector<std::string>{"f", "x", "g", "x", "h"}));
}

}  // namespace
}  // namespace zorv
