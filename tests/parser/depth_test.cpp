// Deeply nested input ends with a tree or with diagnostics, never with a crash: on the big
// stack the nesting is read; on a small stack the depth check reports E0020
// `nesting_too_deep` and skips the declaration, and the next one is read normally.
#include "program_fixture.h"
#include "support/big_stack.h"

namespace zorv {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string indent(int k) { return std::string(static_cast<size_t>(k), ' '); }

// The nesting a test reads on the big stack, smaller where the stack counts as shallower.
int scaled(int n) { return Big_stack::depth_limited() ? n / 50 : n; }

struct Outcome {
  size_t decls = 0;
  std::vector<std::string> keys;
};

Outcome parse(const std::string& text) {
  auto [p, ds] = Parser::parse_program(parse_test::tokens(text));
  Outcome o;
  o.decls = p.decls.size();
  for (const auto& d : ds) o.keys.push_back(d.key);
  return o;
}

TEST(DeepNesting, ReadOnTheBigStack) {
  // 100,000 parentheses, closed.
  Outcome parens = parse("x = " + repeat("(", scaled(100000)) + "1" + repeat(")", scaled(100000)) + "\n");
  EXPECT_EQ(parens.decls, 1u);
  EXPECT_TRUE(parens.keys.empty());
  // As deep, the program's final line: no `=` follows, so it is not tried as an equation head
  // (a trial that parsed the rest of the nest at every level).
  auto [entry, entry_diags] =
      Parser::parse_program(parse_test::tokens(repeat("(", scaled(100000)) + "1" + repeat(")", scaled(100000)) + "\n"));
  EXPECT_TRUE(entry_diags.empty());
  EXPECT_TRUE(std::holds_alternative<Surface::EParen>(entry.entry->desc));
  // A 10,000-deep else-if chain, on one line and over lines.
  EXPECT_TRUE(parse("f x = " + repeat("if x then 1 else ", scaled(10000)) + "0\n").keys.empty());
  std::string lines = "f x =\n";
  const int chain = scaled(3000);
  for (int i = 0; i < chain; ++i) lines += indent(i + 1) + "if x then 1 else\n";
  EXPECT_TRUE(parse(lines + indent(chain + 1) + "0\n").keys.empty());
  // Nested where, case and do blocks.
  std::string wheres = "f = g0\n", cases = "f x = case x of\n", dos = "f = do\n";
  const int blocks = scaled(1000);
  for (int i = 0; i < blocks; ++i) {
    wheres += indent(2 * i + 1) + "where\n" + indent(2 * i + 2) + "g" + std::to_string(i) + " = g" +
              std::to_string(i + 1) + "\n";
    cases += indent(i + 1) + "A -> case x of\n";
    dos += indent(i + 1) + "x <- do\n";
  }
  EXPECT_TRUE(parse(wheres).keys.empty());
  EXPECT_TRUE(parse(cases + indent(blocks + 1) + "_ -> 0\n").keys.empty());
  EXPECT_TRUE(parse(dos + indent(blocks + 1) + "pure 1\n").keys.empty());
}

// A nesting past the parser's cap is refused where the cap is passed, long before the big
// stack would run out, and the next declaration is read.
TEST(DeepNesting, PastTheCapReportsWhereItIsPassed) {
  struct Shape {
    std::string_view open, close;
    int rules = 2;  // opened per level
    int bracket = 0;  // where the level's bracket lies in `open`
    int uncounted = 0;  // levels before the first one the scan counts
    int levels = 2 * Parser::max_rule_depth;
  };
  for (const Shape& shape :
       {Shape{"[", "]"}, Shape{"(1 + ", ")"}, Shape{"if x then (", ") else 0", 4, 10}, Shape{"if x then 0 else (", ")", 4, 17},
        // A chain of lets, each the body of the one before: the first opens no rule of the chain.
        Shape{"let a = 1 in ", "", 1, 0, 1, Parser::max_rule_depth + 2}}) {
    const std::string text =
        "x = " + repeat(shape.open, shape.levels) + "0" + repeat(shape.close, shape.levels) + "\ny = 1\n";
    auto [p, ds] = Parser::parse_program(parse_test::tokens(text));
    ASSERT_EQ(ds.size(), 1u) << shape.open;
    EXPECT_EQ(ds[0].code + " " + ds[0].key, "E0020 nesting_too_deep");
    // The nesting is refused on the opener that passes the cap, found by a scan before any
    // rule is opened (a bracket opening an if branch stands for the four rules of its level).
    const int64_t past = Parser::max_rule_depth / shape.rules + shape.uncounted;
    EXPECT_EQ(ds[0].primary.span.start.offset, 4 + static_cast<int64_t>(shape.open.size()) * past + shape.bracket)
        << shape.open;
    EXPECT_EQ(p.decls.size(), 1u) << shape.open;  // y
  }
}

TEST(DeepNesting, UnclosedParenthesesEndWithDiagnostics) {
  Outcome o = parse("x = " + repeat("(", scaled(20000)) + "\ny = 1\n");
  EXPECT_FALSE(o.keys.empty());
  EXPECT_EQ(o.decls, 2u);
}

TEST(DeepNesting, ASmallStackReportsTheNestingAndGoesOn) {
  const std::string text = "x = " + repeat("(", 100000) + "1" + repeat(")", 100000) + "\n" +
                           "y = \\a -> do\n  1\n" + "z = 3\n";
  Outcome o;
  Big_stack::run(
      [&] {
        o = parse(text);
        return 0;
      },
      size_t(8) << 20);
  ASSERT_FALSE(o.keys.empty());
  EXPECT_EQ(o.keys[0], "nesting_too_deep");
  EXPECT_EQ(o.decls, 2u);  // y and z
  // Nested blocks too.
  std::string dos = "f = do\n";
  for (int i = 0; i < 4000; ++i) dos += indent(i + 1) + "x <- do\n";
  dos += indent(4001) + "pure 1\ng = 2\n";
  Outcome blocks;
  Big_stack::run(
      [&] {
        blocks = parse(dos);
        return 0;
      },
      size_t(4) << 20);
  ASSERT_FALSE(blocks.keys.empty());
  EXPECT_EQ(blocks.keys[0], "nesting_too_deep");
  EXPECT_EQ(blocks.decls, 1u);
}

}  // namespace
}  // namespace zorv
