// The pattern grammar: constructor applications and operators, literals, as-patterns,
// tuples, lists, records, annotations, and the wildcard that stands for what is missing.
#include "parse_fixture.h"

namespace zorv {
namespace {

using parse_test::run;

using PatCase = parse_test::Case;

// Reads short pattern sources and compares the dumped tree and the printed diagnostics as exact
// strings, so a change in either output format shows up here too. Tables go through run(), which
// takes this wrapper as its rule and builds a fresh parser state per source. Where the resting
// place of the cursor matters, a test builds the state itself and looks at the next token
// afterwards.
SurfacePattern pat(ParserState& st) { return Parser::parse_pattern(st); }

TEST(PatternGrammar, Forms) {
  // The rows also fix how forms nest: `::` groups to the right, application binds tighter than
  // `::`, and parentheses stay in the tree as PParen. `{ a b }` shows that the comma between
  // record fields may be left out, and a field without `=` binds a variable of its own name.
  const PatCase cases[] = {
      {"_", "PWild", ""},
      {"x", "(PVar x)", ""},
      {"-3", "(PInt -3)", ""},
      {"1_000", "(PInt 1000)", ""},
      {"-2.5", "(PFloat -2.5)", ""},
      {"'c'", "(PChar 99)", ""},
      {"\"s\"", "(PString s)", ""},
      {"x :: y :: zs", "(PCon :: [(PVar x) (PCon :: [(PVar y) (PVar zs)])])", ""},
      {"Just x :: rest", "(PCon :: [(PCon Just [(PVar x)]) (PVar rest)])", ""},
      {"Just (Left x) y", "(PCon Just [(PParen (PCon Left [(PVar x)])) (PVar y)])", ""},
      {"A.B.C x", "(PCon A.B.C [(PVar x)])", ""},
      {"x @ (Just y)", "(PAs x (PParen (PCon Just [(PVar y)])))", ""},
      {"x@(Just y)", "(PAs x (PParen (PCon Just [(PVar y)])))", ""},
      {"{ a, b = _ }", "(PRecord [(a . (PVar a)) (b . PWild)])", ""},
      {"{ a b }", "(PRecord [(a . (PVar a)) (b . (PVar b))])", ""},
      {"(p : Int)", "(PAnnot (PVar p) (TCon Int))", ""},
      {"(p)", "(PParen (PVar p))", ""},
      {"(p, q)", "(PTuple [(PVar p) (PVar q)])", ""},
      {"()", "(PCon Unit [])", ""},
      {"[]", "(PList [])", ""},
      {"[p]", "(PList [(PVar p)])", ""},
      {"[p, q]", "(PList [(PVar p) (PVar q)])", ""},
  };
  for (const auto& c : cases) {
    auto p = run(c.src, pat);
    EXPECT_EQ(p.tree, c.tree) << c.src;
    EXPECT_EQ(p.diags, c.diags) << c.src;
    // Without this a rule that stopped early could pass, since run() itself reports nothing about
    // leftover tokens.
    EXPECT_TRUE(p.at_end) << c.src;
  }
}

TEST(PatternGrammar, Spans) {
  auto p = run("-3", pat, {}, true);
  // Lines count from 1 and columns from 0, with the stop column exclusive: `-3` is 0 to 2, sign
  // included.
  EXPECT_EQ(p.tree, "(PInt@1:0-1:2 -3)");
  p = run("Just x :: rest", pat, {}, true);
  EXPECT_EQ(p.tree,
            "(PCon@1:0-1:14 ::@1:7-1:9 [(PCon@1:0-1:6 Just@1:0-1:4 [(PVar@1:5-1:6 x)]) (PVar@1:10-1:14 rest)])");
  // The unit constructor's name is made up: no span.
  p = run("()", pat, {}, true);
  EXPECT_EQ(p.tree, "(PCon@1:0-1:2 Unit [])");
}

TEST(PatternGrammar, AtomTakesNoArguments) {
  ParserState st = parse_test::state("Just x");
  // parse_pattern would take x as an argument; the atom rule leaves it as the next token.
  EXPECT_EQ(parse_test::dump(Parser::parse_pattern_atom(st)), "(PCon Just [])");
  EXPECT_TRUE(Parser::is_ident(Parser::peek(st)));
  // Spaced dots end a constructor path.
  st = parse_test::state("A . B");
  EXPECT_EQ(parse_test::dump(Parser::parse_pattern(st)), "(PCon A [])");
}

TEST(PatternGrammar, Errors) {
  // For an unclosed bracket the diagnostic says Eof but points at the last token read: in `[p, q`
  // that is q, columns 4 to 5.
  const PatCase cases[] = {
      {"- x", "PWild", "E0020 expected_token @1:2-1:3 expected=a number after '-' got=Ident(x) got_kind=name got_value=x"},
      {"{ 1 }", "(PRecord [])", "E0020 expected_record_field @1:2-1:3 got=Int(1) got_kind=number got_value=1"},
      {"(p", "(PParen (PVar p))", "E0020 expected_token @1:1-1:2 expected=')' got=Eof got_kind=eof got_value= [eof]"},
      {"[p, q", "(PList [(PVar p) (PVar q)])",
       "E0020 expected_token @1:4-1:5 expected=']' got=Eof got_kind=eof got_value= [eof]"},
      {"=", "PWild", "E0020 expected_pattern @1:0-1:1 got=Op(=) got_kind=operator got_value=="},
  };
  for (const auto& c : cases) {
    auto p = run(c.src, pat);
    EXPECT_EQ(p.tree, c.tree) << c.src;
    EXPECT_EQ(p.diags, c.diags) << c.src;
  }
  // The token after `-` stays; a bad record entry stays.
  ParserState st = parse_test::state("- x");
  // The tree is dropped on purpose; only the cursor position is of interest.
  Parser::parse_pattern(st);
  EXPECT_TRUE(Parser::is_ident(Parser::peek(st)));
  // A record that is not closed ends at its brace.
  auto p = run("{ 1 }", pat, {}, true);
  EXPECT_EQ(p.tree, "(PRecord@1:0-1:1 [])");
}

TEST(PatternGrammar, TheIsRefusedOncePerParse) {
  ParserState st = parse_test::state("(the, the)");
  // Both words become wildcards, but only the first, at columns 1 to 4, is reported.
  EXPECT_EQ(parse_test::dump(Parser::parse_pattern(st)), "(PTuple [PWild PWild])");
  EXPECT_EQ(parse_test::diags(st), "E0099 the_is_reserved @1:1-1:4");
}

}  // namespace
}  // namespace zorv
