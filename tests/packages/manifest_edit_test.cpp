// Manifest editing as text: where the new line goes, which line an update replaces.
#include <gtest/gtest.h>

#include "packages/deps.h"
#include "packages/fixture.h"

namespace zorv::Deps {
namespace {

using packages_test::error_of;

TEST(ManifestEdit, EntryTexts) {
  using K = ManifestEntry::Kind;
  EXPECT_EQ(entry_text({K::Registry, "@e/l", "1.0"}), "{ registry = \"@e/l\", version = \"1.0\" }");
  EXPECT_EQ(entry_text({K::Git_tag, "https://h/r\".git", "v1"}), "{ git = \"https://h/r\\\".git\", tag = \"v1\" }");
  EXPECT_EQ(entry_text({K::Git_rev, "u", "abc"}), "{ git = \"u\", rev = \"abc\" }");
  EXPECT_EQ(entry_text({K::Path, "../é", ""}), "{ path = \"../\\195\\169\" }");
}

TEST(ManifestEdit, HeaderLines) {
  for (const char* yes : {"[dependencies]", "  [dependencies]  ", "[dependencies] # mine", "[dependencies]\t",
                          "[dependencies]#x"})
    EXPECT_TRUE(is_deps_header(yes)) << yes;
  for (const char* no : {"[ dependencies ]", "[dependencies.x]", "[dependenciesx]", "dependencies", "[dev-dependencies]"})
    EXPECT_FALSE(is_deps_header(no)) << no;
}

TEST(ManifestEdit, InsertingALine) {
  const std::string line = "x = { path = \"p\" }";
  const std::pair<std::string, std::string> appended[] = {
      {"", "\n[dependencies]\nx = { path = \"p\" }\n"},
      {"[project]\nname = \"a\"", "[project]\nname = \"a\"\n\n[dependencies]\nx = { path = \"p\" }\n"},
      {"[project]\n", "[project]\n\n[dependencies]\nx = { path = \"p\" }\n"},
  };
  for (const auto& [before, after] : appended) EXPECT_EQ(insert_dep(false, before, line), after);
  EXPECT_EQ(insert_dep(true, "# c\n[dependencies] # deps\ny = { path = \"q\" }\n", line),
            "# c\n[dependencies] # deps\nx = { path = \"p\" }\ny = { path = \"q\" }\n");
  EXPECT_EQ(error_of([&] { insert_dep(true, "[ dependencies ]\ny = 1\n", line); }),
            "the manifest declares [dependencies] in a form `zorv add` cannot safely edit — add the entry to zorv.toml "
            "by hand");
}

TEST(ManifestEdit, ReplacingOnlyTheDependencyLine) {
  const std::string text =
      "[other]\nlib = \"keep\"\n[dependencies]\n  lib = { git = \"u\", tag = \"a\" } # old\nlib = { second }\n"
      "[tail]\nlib = 2";
  EXPECT_EQ(replace_dep_line(text, "lib", "lib = NEW"),
            "[other]\nlib = \"keep\"\n[dependencies]\nlib = NEW\nlib = { second }\n[tail]\nlib = 2");
  EXPECT_FALSE(replace_dep_line(text, "none", "x").has_value());
  EXPECT_FALSE(replace_dep_line("[other]\nlib = 1\n", "lib", "x").has_value());
}

}  // namespace
}  // namespace zorv::Deps
