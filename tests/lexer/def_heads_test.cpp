// Definition heads, signature names, entry lines and the partition of a text by opening word.
#include <gtest/gtest.h>

#include "golden_support.h"
#include "lexer/line_kind.h"

namespace zorv {
namespace {

LineIndexRef index_of(std::string_view text) {
  return Line_kind::of_source(golden::default_syntax_ptr(), text, false);
}

std::optional<std::string> signature(std::string_view line) {
  return Line_kind::signature_name(*index_of(line), 1);
}
std::optional<std::string> definition(std::string_view line) {
  return Line_kind::definition_head(*index_of(line), 1);
}

TEST(DefHeads, SignatureNames) {
  struct Case {
    const char* line;
    std::optional<std::string> name;
  } cases[] = {
      {"pub f : Int -> Int", "f"},
      {"(+) : Int -> Int -> Int", "(+)"},
      {"M.Sub.f : Int", "M.Sub.f"},
      {"M . f : Int", std::nullopt},  // blanks around the dot: no qualified name
      {"data : Int", std::nullopt},   // a declaration word
      {"opaque type T : Type", std::nullopt},  // "opaque" is never taken for the name
      {"  g : Int", "g"},             // the column is not examined
      {"f x : Int", std::nullopt},
      {"f = 1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(signature(c.line), c.name) << c.line;
}

TEST(DefHeads, DefinitionHeads) {
  struct Case {
    const char* line;
    std::optional<std::string> name;
  } cases[] = {
      {"f x | x > 0 = 1", "f"},
      {"x <+> y = z", "<+>"},
      {"(x :: xs) ++ ys = r", "++"},
      {"Just x = e", std::nullopt},       // a constructor pattern binds no definition
      {"once cache = build", "cache"},
      {"pub once cache = build", "cache"},
      {"let x = 1", std::nullopt},
      {"f x", std::nullopt},               // no defining equals sign
      {"f x | otherwise", std::nullopt},   // a guard without an equation after it
      {"f (a, b) _ = a", "f"},
      {"M.g x = x", "M.g"},
      {"(f) x = 1", "f"},                  // a parenthesised head with arguments
      {"((f)) x = 1", std::nullopt},       // the inner group has nothing after it
      {"(f) = 1", std::nullopt},           // nothing after the group
      {"where x = 1", std::nullopt},
      {"f : Int", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(definition(c.line), c.name) << c.line;
}

TEST(DefHeads, ValueNames) {
  EXPECT_TRUE(Line_kind::is_value_name("f"));
  EXPECT_TRUE(Line_kind::is_value_name("_x"));
  EXPECT_TRUE(Line_kind::is_value_name("(+)"));
  EXPECT_TRUE(Line_kind::is_value_name("M.f"));
  EXPECT_TRUE(Line_kind::is_value_name("élan"));
  EXPECT_FALSE(Line_kind::is_value_name("Just"));
  EXPECT_FALSE(Line_kind::is_value_name("M.T"));
}

TEST(DefHeads, EntryLines) {
  const std::string text =
      "main : IO ()\n"     // 1: signature
      "main = run\n"       // 2: definition
      "  main = run\n"     // 3: indented
      "pub main = run\n"   // 4: not starting with main
      "main\n"             // 5: alone
      "mainly = 1\n";      // 6
  auto es = Line_kind::entry(*index_of(text));
  ASSERT_EQ(es.size(), 2u);
  EXPECT_EQ(es[0], std::make_pair(1, Line_kind::EntryKind::Signature));
  EXPECT_EQ(es[1], std::make_pair(2, Line_kind::EntryKind::Definition));
}

// The entry lines read from the text alone agree with the index's, on lines that only look
// like an entry (inside comments and strings) and on the line ends and the byte-order mark the
// lexer knows.
TEST(DefHeads, EntryLinesWithoutAnIndex) {
  using K = Line_kind::EntryKind;
  struct Case {
    std::string text;
    std::vector<std::pair<int32_t, K>> want;
  };
  const std::vector<Case> cases = {
      {"f = 1\n", {}},
      {"-- main = 1\n{- block\nmain = 1 -}\nmain\n", {}},
      {"s = \"\"\"\nmain = 1\n\"\"\"\n", {}},
      {"\xEF\xBB\xBFmain = 1\n", {{1, K::Definition}}},
      {"f = 1\rmain : Int\rmain = f\r", {{2, K::Signature}, {3, K::Definition}}},
      {"f = 1\r\nmain = \"\"\"\nmain = 2\n\"\"\"\n", {{2, K::Definition}}},
      {"main x = x\nmainly = 1\n  main = 2\n", {{1, K::Definition}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Line_kind::entry(*index_of(c.text)), c.want) << c.text;
    EXPECT_EQ(Line_kind::entry(*golden::default_syntax_ptr(), c.text), c.want) << c.text;
  }
}

TEST(DefHeads, TopLevelAndOpeningWord) {
  const std::string text = "import Lib\n  import Lib\nf = 1\n(x) = 2\n\n";
  LineIndexRef idx = index_of(text);
  EXPECT_TRUE(Line_kind::top_level(*idx, 1));
  EXPECT_FALSE(Line_kind::top_level(*idx, 2));
  EXPECT_EQ(Line_kind::opens_keyword(*idx, 1), "import");
  EXPECT_EQ(Line_kind::opens_keyword(*idx, 2), std::nullopt);
  EXPECT_EQ(Line_kind::opens_keyword(*idx, 3), "f");
  EXPECT_EQ(Line_kind::opens_keyword(*idx, 4), std::nullopt);  // a delimiter
  EXPECT_FALSE(Line_kind::top_level(*idx, 5));
}

TEST(DefHeads, Partition) {
  const std::string text = "module\nmodule Main\nimport Lib\n  import Lib\nf = 1";
  Line_kind::Partition p = Line_kind::partition(*index_of(text), text);
  EXPECT_EQ(p.module_names, (std::vector<std::string>{"Main"}));
  EXPECT_EQ(p.import_lines, (std::vector<std::string>{"import Lib"}));
  ASSERT_EQ(p.other_lines.size(), 2u);
  EXPECT_EQ(p.other_lines[0], std::make_pair(4, std::string("  import Lib")));
  EXPECT_EQ(p.other_lines[1], std::make_pair(5, std::string("f = 1")));
}

}  // namespace
}  // namespace zorv
