// Deeply nested input ends with a tree or with diagnostics, never with a crash: on the big
// stack the nesting is read; on a small stack the depth check reports E0020
// `nesting_too_deep` and skips the declaration, and the next one is read normally.
#include <limits>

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

Outcome parse(const std::string& text, ParseOptions options = {}) {
  auto [p, ds] = Parser::parse_program(parse_test::tokens(text), options);
  Outcome o;
  o.decls = p.decls.size();
  for (const auto& d : ds) o.keys.push_back(d.key);
  return o;
}

// The nesting cap raised out of the way, as the tests of later passes on deep inputs do.
ParseOptions uncapped() {
  ParseOptions o;
  o.max_nesting = std::numeric_limits<int>::max();
  return o;
}

TEST(DeepNesting, ReadOnTheBigStack) {
  // 100,000 parentheses, closed: past the nesting cap, one clean report and nothing read;
  // with the cap raised, read.
  const std::string nest = repeat("(", scaled(100000)) + "1" + repeat(")", scaled(100000)) + "\n";
  if (scaled(100000) > ParseOptions::nesting_cap) {
    Outcome capped = parse("x = " + nest + "y = 1\n");
    EXPECT_EQ(capped.keys, std::vector<std::string>{"nesting_too_deep"});
    EXPECT_EQ(capped.decls, 1u);  // y
  }
  Outcome parens = parse("x = " + nest, uncapped());
  EXPECT_EQ(parens.decls, 1u);
  EXPECT_TRUE(parens.keys.empty());
  // As deep, the program's final line: no `=` follows, so it is not tried as an equation head
  // (a trial that parsed the rest of the nest at every level).
  auto [entry, entry_diags] = Parser::parse_program(parse_test::tokens(nest), uncapped());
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
    auto [p, ds] = Parser::parse_program(parse_test::tokens(text), uncapped());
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

// Brackets inside brackets, and lets each the body of the one before, are levels of the
// nesting cap: one past it is refused at the opener that passes it, the cap itself is read.
// Long flat forms (operator chains, list items, do blocks, else-if chains) are no nesting.
TEST(DeepNesting, TheNestingCapCountsBracketsAndChainedLets) {
  const int cap = ParseOptions::nesting_cap;
  struct Shape {
    std::string_view open, close;
    int bracket = 0;  // where the level's opener lies in `open`
    int uncounted = 0;  // levels before the first one counted (a chain's first `let` follows no `in`)
  };
  for (const Shape& shape : {Shape{"(", ")"}, Shape{"[", "]"}, Shape{"{ v = ", " }"}, Shape{"(\\x -> ", ") 1"},
                             Shape{"if x then (", ") else 0", 10}, Shape{"(case x of _ -> ", ")"},
                             Shape{"let a = 1 in ", "", 0, 1}, Shape{"(let a = 1 in ", ")"},
                             Shape{"\"\\{ ", " }\""}}) {
    auto text = [&](int levels) {
      return "x = " + repeat(shape.open, levels) + "0" + repeat(shape.close, levels) + "\ny = 1\n";
    };
    Outcome at_cap = parse(text(cap + shape.uncounted));
    EXPECT_TRUE(at_cap.keys.empty()) << shape.open;
    auto [p, ds] = Parser::parse_program(parse_test::tokens(text(cap + 1 + shape.uncounted)));
    ASSERT_EQ(ds.size(), 1u) << shape.open;
    EXPECT_EQ(ds[0].code + " " + ds[0].key, "E0020 nesting_too_deep");
    const int64_t past = cap + shape.uncounted;
    EXPECT_EQ(ds[0].primary.span.start.offset, 4 + static_cast<int64_t>(shape.open.size()) * past + shape.bracket)
        << shape.open;
    EXPECT_EQ(p.decls.size(), 1u) << shape.open;  // y
  }
  // A cap of the caller's: the same nest read under a higher one.
  ParseOptions higher;
  higher.max_nesting = 2 * cap;
  EXPECT_TRUE(parse("x = " + repeat("(", cap + 1) + "0" + repeat(")", cap + 1) + "\n", higher).keys.empty());

  // A chain of field accesses nests one level per `.field`; many short chains add none.
  auto chain = [](int n) { return "x = b" + repeat(".v", n) + "\ny = 1\n"; };
  EXPECT_TRUE(parse(chain(cap)).keys.empty());
  auto [cp, cds] = Parser::parse_program(parse_test::tokens(chain(cap + 1)));
  ASSERT_EQ(cds.size(), 1u);
  EXPECT_EQ(cds[0].code + " " + cds[0].key, "E0020 nesting_too_deep");
  EXPECT_EQ(cds[0].primary.span.start.offset, 5 + 2 * static_cast<int64_t>(cap));

  std::string terms = "x = 1", items = "x = [1", dos = "f = do\n", accesses = "x = 0";
  for (int i = 0; i < 32000; ++i) {
    accesses += " + b.v.v";
    terms += " + 1";
    items += ", 1";
    dos += "  printLine \"x\"\n";
  }
  for (const std::string& flat : {terms + "\n", items + "]\n", dos, accesses + "\n",
                                   "f x = " + repeat("if x then 1 else ", 32000) + "0\n"})
    EXPECT_TRUE(parse(flat).keys.empty()) << flat.substr(0, 20);
}

TEST(DeepNesting, UnclosedParenthesesEndWithDiagnostics) {
  Outcome o = parse("x = " + repeat("(", scaled(20000)) + "\ny = 1\n", uncapped());
  EXPECT_FALSE(o.keys.empty());
  EXPECT_EQ(o.decls, 2u);
  if (scaled(20000) > ParseOptions::nesting_cap) {
    Outcome capped = parse("x = " + repeat("(", scaled(20000)) + "\ny = 1\n");
    EXPECT_EQ(capped.keys, std::vector<std::string>{"nesting_too_deep"});
    EXPECT_EQ(capped.decls, 1u);  // y
  }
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
