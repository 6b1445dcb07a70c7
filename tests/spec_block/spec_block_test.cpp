// Spec-block extraction: blanking, items, tests, budgets, local scopes, the memo and the
// queries that put side results back.
#include <gtest/gtest.h>

#include "spec_block/spec_block.h"
#include "support/text.h"
#include "syntax_def/syntax_def.h"
#include "syntax_def/syntax_toml_embedded.h"

namespace zorv {
namespace {

using namespace Spec_block;
namespace CT = Spec_claim_text;

// Runs extraction on small source texts and checks both of its outcomes: the returned block, whose
// code is the text with spec lines emptied, and the side results read through the last_ functions.
// Those side results describe the most recent extraction, so a check on them must come before the
// next call to extract or to a query that does not restore them. A memo can answer a repeated
// text, and extract_reads tells whether it did. This helper splits texts into lines, with an empty
// last piece after a final newline.
std::vector<std::string> lines_of(const std::string& s) { return zorv::Text::split_line_copies(s); }

class SpecBlockTest : public ::testing::Test {
 protected:
  // The memo and the side results outlive a call, so a test must neither inherit them nor leave
  // them behind.
  void SetUp() override { reset_for_tests(); }
  void TearDown() override { reset_for_tests(); }
};

const std::string sq_text =
    "sq : Int -> Int\n"
    "sq x = x * x\n"
    "  examples\n"
    "    sq 2 === 4\n"
    "    sq 3 --> 9\n"
    "    sq 0\n"
    "\n"
    "main = sq 3\n";

TEST_F(SpecBlockTest, ExamplesAreBlankedAndRead) {
  const auto b_shared = extract(sq_text);
  const SpecBlock& b = *b_shared;
  std::vector<std::string> in = lines_of(sq_text), code = lines_of(b.code);
  ASSERT_EQ(code.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(code[i], i >= 2 && i <= 6 ? "" : in[i]) << i + 1;
  ASSERT_EQ(b.examples.size(), 3u);
  EXPECT_EQ(b.examples[0].fn, "sq");
  EXPECT_EQ(b.examples[0].lhs, "sq 2");
  EXPECT_EQ(b.examples[0].rhs, "4");
  // The connector holds the display symbol, while written keeps the spelling of the source.
  EXPECT_EQ(b.examples[0].connector, "\xE2\x89\xA1");
  EXPECT_EQ(b.examples[0].written, "===");
  EXPECT_EQ(b.examples[0].line, 4);
  ASSERT_TRUE(b.examples[0].lhs_span);
  EXPECT_EQ(b.examples[0].lhs_span->file, Sym(""));
  EXPECT_EQ(b.examples[1].connector, "\xE2\x86\x9D");
  // An item without a connector is kept as a bare example, with its whole text as lhs.
  EXPECT_TRUE(b.examples[2].bare);
  EXPECT_EQ(b.examples[2].lhs, "sq 0");
  EXPECT_EQ(last_owners(), (std::vector<std::pair<std::string, int32_t>>{{"sq", 1}}));
  ASSERT_EQ(last_sections().size(), 1u);
  EXPECT_EQ(last_sections()[0].last, 6);
  EXPECT_EQ(last_sections()[0].last_blank, 7);
  EXPECT_EQ(last_line_keys()[3], "examples:sq");
  EXPECT_EQ(last_line_keys()[7], "");
}

TEST_F(SpecBlockTest, NoSpecConstructs) {
  // Texts without a spec word are not parsed: whatever they hold, their code is their text.
  const std::string texts[] = {
      "f x = x\n\nmain = f 1\n",
      "f x = x\r\nmain = f 1",
      "f x = = 1\nmain = (f\n",                    // syntax errors
      "f 0 = 1\ng = 2\nf n = n\nmain = f 3\n",  // one function in two groups
  };
  for (const std::string& text : texts) {
    const auto b_shared = extract(text);
    const SpecBlock& b = *b_shared;
    // The comparison is exact, so carriage returns and a missing final newline must come through
    // unchanged.
    EXPECT_EQ(b.code, text) << text;
    EXPECT_TRUE(b.examples.empty() && b.properties.empty() && b.tests.empty() && b.ignored.empty());
    EXPECT_FALSE(b.oracle);
    EXPECT_TRUE(std::holds_alternative<NoBudget>(b.budget));
    EXPECT_TRUE(b.variants.second.empty());
    EXPECT_TRUE(last_sections().empty() && last_misplaced().empty());
  }
}

TEST_F(SpecBlockTest, BudgetWords) {
  struct Case {
    std::string line;
    BudgetDecl want;
  };
  // A unit must follow the digits directly and a trailing comment is ignored. The hour limit comes
  // from 64-bit milliseconds: 2562047788015 * 3600000 is 9223372036854000000, which fits below
  // 9223372036854775807, while one more hour adds 3600000 and passes it. Such a value becomes
  // Invalid with its text kept, instead of wrapping around.
  const Case cases[] = {
      {"budget 250ms", TimeMs{250}},        {"budget 2min", TimeMs{120000}},
      {"budget 3s -- quick", TimeMs{3000}}, {"budget 1h", TimeMs{3600000}},
      {"budget fast", Invalid{"fast"}},     {"budget 2 s", Invalid{"2 s"}},
      {"budget", Invalid{""}},              {"budget -5ms", Invalid{"-5ms"}},
      {"budget ms", Invalid{"ms"}},         {"budget 99999999999999h", Invalid{"99999999999999h"}},
      {"budget 99999999999999999999ms", Invalid{"99999999999999999999ms"}},
      {"budget 2562047788015h", TimeMs{2562047788015LL * 3600000}},
      {"budget 2562047788016h", Invalid{"2562047788016h"}},
      {"other 3s", NoBudget{}},              {"", NoBudget{}},
  };
  for (const Case& c : cases) {
    BudgetDecl got = budget_decl(c.line);
    // The alternatives must agree before the values are read, because std::get throws on a
    // different one.
    ASSERT_EQ(got.index(), c.want.index()) << c.line;
    if (const auto* t = std::get_if<TimeMs>(&got)) {
      EXPECT_EQ(t->ms, std::get<TimeMs>(c.want).ms) << c.line;
    }
    if (const auto* i = std::get_if<Invalid>(&got)) {
      EXPECT_EQ(i->text, std::get<Invalid>(c.want).text) << c.line;
    }
  }
  // In a file, the first Invalid wins over any TimeMs.
  const auto b_shared = extract("f = 1\nbudget 1s\nbudget oops\n");
  const SpecBlock& b = *b_shared;
  ASSERT_TRUE(std::holds_alternative<Invalid>(b.budget));
  EXPECT_EQ(std::get<Invalid>(b.budget).text, "oops");
  // The budget lines are emptied whether or not they could be read; the fourth entry is the piece
  // after the final newline.
  EXPECT_EQ(lines_of(b.code), (std::vector<std::string>{"f = 1", "", "", ""}));
  EXPECT_EQ(last_line_keys()[1], "budget");
  const auto big_shared = extract("f = 1\nbudget 99999999999999h\n");
  const SpecBlock& big = *big_shared;
  EXPECT_TRUE(std::holds_alternative<Invalid>(big.budget));
}

TEST_F(SpecBlockTest, MemoComputesOnceAndRestoresSideResults) {
  const std::string other = "g : Int\ng = 1\n  properties\n    g > 0\n";
  // Only differences from this count are checked, so the test does not depend on how many texts
  // were read earlier.
  const int64_t before = extract_reads();
  extract(sq_text);
  extract(sq_text);
  EXPECT_EQ(extract_reads(), before + 1);
  extract(other);
  // Extracting another text replaces the side results, which sets up the restore checked below.
  EXPECT_EQ(last_owners(), (std::vector<std::pair<std::string, int32_t>>{{"g", 1}}));
  const auto again_shared = extract(sq_text);
  const SpecBlock& again = *again_shared;
  // The count stays at two reads although the owners and sections are those of sq_text again: a
  // memo hit must bring back the side results along with the block.
  EXPECT_EQ(extract_reads(), before + 2);
  EXPECT_EQ(last_owners(), (std::vector<std::pair<std::string, int32_t>>{{"sq", 1}}));
  EXPECT_EQ(last_sections().size(), 1u);
  EXPECT_EQ(last_sections()[0].word, "examples");
  EXPECT_EQ(again.examples.size(), 3u);
  // Another syntax definition value is another key.
  set_syntax(Syntax_def::load_from_string(Syntax_toml_embedded::text).value());
  // The text is unchanged but the syntax is not, so the stored result may not be used and a third
  // read takes place.
  extract(sq_text);
  EXPECT_EQ(extract_reads(), before + 3);
}

// A text in which no spec word occurs is not lexed by the extraction; one where a spec word
// occurs only in a comment or a string is. Both give the text as code, every line as code,
// and the lexer's diagnostics of the text.
TEST_F(SpecBlockTest, TextsWithoutSpecItems) {
  struct Case {
    std::string text;
    std::vector<std::string> diags;  // key and span
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"f = 1\r\ng = \"open\n", {"unterminated_string <spec>:2:4-3:0"}},
      {"f = 1 -- examples, tests\ng = \"open\n", {"unterminated_string <spec>:2:4-3:0"}},
      {"s = \"budget oracle\"\n{- test \"t\" -}\n", {}},
  };
  // The line keys and the diagnostics of an unlexed text are made when first asked for,
  // whichever comes first.
  for (const bool keys_first : {true, false})
    for (const Case& c : cases) {
      const auto block = extract(c.text);
      EXPECT_EQ(block->code, c.text);
      EXPECT_TRUE(block->examples.empty() && block->tests.empty() && block->properties.empty()) << c.text;
      EXPECT_TRUE(last_sections().empty()) << c.text;
      // One empty key is expected per line, including the empty piece after a final newline.
      const std::vector<std::string> blank_keys(lines_of(c.text).size(), "");
      // Asking for keys here makes them before the diagnostics; in the other round the diagnostics
      // are asked for first and the keys only at the end.
      if (keys_first) {
        EXPECT_EQ(last_line_keys(), blank_keys) << c.text;
      }
      std::vector<std::string> got;
      for (const Diagnostic& d : last_parse_diags()) got.push_back(d.key + " " + Span::pp(d.primary.span));
      EXPECT_EQ(got, c.diags) << c.text;
      EXPECT_EQ(last_line_keys(), blank_keys) << c.text;
    }
}

// A text heavier than the memo is not stored there, but the last one is kept: extracting it
// again (the run road does, right after finding its entry) reads it once.
TEST_F(SpecBlockTest, LastLargeTextIsKept) {
  std::string large;
  // Numbered definitions are added until the text exceeds 2100000 bytes, giving f0 = 0, f1 = 1 and
  // so on.
  for (int i = 0; large.size() <= 2100000; ++i) large += "f" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  const std::string other = large + "g = 1\n";
  const int64_t before = extract_reads();
  const auto first = extract(large);
  EXPECT_EQ(first->code, large);
  // This compares the returned handles, not the contents: the second call must give the very same
  // block.
  EXPECT_EQ(extract(large), first);
  EXPECT_EQ(extract_reads(), before + 1);
  // One added line makes a different text, so the kept block must not answer for it.
  EXPECT_EQ(extract(other)->code, other);
  EXPECT_EQ(extract_reads(), before + 2);
}

TEST_F(SpecBlockTest, LocalOwners) {
  // The local h uses q, a parameter of f, so its example would have no meaning outside f. No
  // example is extracted, yet the item line is still emptied.
  const std::string capturing =
      "f q = h 1\n"
      "  where\n"
      "    h y = y + q\n"
      "      examples\n"
      "        h 1 === 2\n"
      "main = f 1\n";
  const auto b_shared = extract(capturing);
  const SpecBlock& b = *b_shared;
  std::vector<std::string> code = lines_of(b.code);
  EXPECT_EQ(code[3], "      examples");  // the header keeps its code
  EXPECT_EQ(code[4], "");
  EXPECT_EQ(code[5], "main = f 1");
  EXPECT_TRUE(b.examples.empty());
  // The line keys name the local owner even though nothing was extracted from the section.
  EXPECT_EQ(last_line_keys()[3], "examples:local:h");
  EXPECT_EQ(last_line_keys()[4], "examples:local:h");

  // This h depends on nothing but its own parameter, so its definition can be copied into a scope
  // and the property checked outside f.
  const std::string free =
      "f q = h q\n"
      "  where\n"
      "    h y = y + 1\n"
      "      properties\n"
      "        h 1 > 1\n";
  const auto c_shared = extract(free);
  const SpecBlock& c = *c_shared;
  ASSERT_EQ(c.properties.size(), 1u);
  // The property is filed under the enclosing top-level f, and the let prefix makes h visible to
  // the claim.
  EXPECT_EQ(c.properties[0].fn, "f");
  EXPECT_EQ(c.properties[0].scope.prefix, "let\n    h y = y + 1\n in ");
  EXPECT_EQ(c.properties[0].scope.origins, (std::vector<std::optional<int32_t>>{std::nullopt, 3}));
  EXPECT_TRUE(is_scoped(c.properties[0].scope));
  // The header is emptied here, unlike in the capturing case, because the section was really taken
  // up.
  EXPECT_EQ(lines_of(c.code)[3], "");
  EXPECT_EQ(last_line_keys()[3], "properties:local:h");
}

TEST_F(SpecBlockTest, TopLevelTests) {
  const std::string text =
      "f x = x\n"
      "test \"empty\"\n"
      "test \"one\"\n"
      "  f 2 === 2\n"
      "test \"forall\"\n"
      "  forall (n : Int) . f n === n\n"
      "test \"trial\"\n"
      "  x <- claimInput arbitrary\n"
      "  f x === x\n"
      "test \"plain\"\n"
      "  y = 2\n"
      "  f y\n";
  const auto b_shared = extract(text);
  const SpecBlock& b = *b_shared;
  ASSERT_EQ(b.tests.size(), 5u);
  // A top-level test belongs to no function, so fn stays empty on the test itself.
  for (const auto& t : b.tests) EXPECT_EQ(t.fn, "");
  EXPECT_EQ(b.tests[0].name, "empty");
  // A test without a body still yields a property, whose claim is about the unit value.
  ASSERT_TRUE(std::holds_alternative<Property>(b.tests[0].body));
  EXPECT_EQ(CT::text(lower_property_to_do(std::get<Property>(b.tests[0].body).property)),
            "claimHolds \"\xE2\x89\xA1\" (()) True");
  ASSERT_TRUE(std::holds_alternative<Property>(b.tests[1].body));
  const SpecProperty& one = std::get<Property>(b.tests[1].body).property;
  EXPECT_EQ(one.fn, "one");
  EXPECT_EQ(one.text, "f 2 === 2");
  EXPECT_EQ(one.line, 3);
  ASSERT_TRUE(std::holds_alternative<Property>(b.tests[2].body));
  EXPECT_EQ(std::get<Property>(b.tests[2].body).property.binders.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<Do>(b.tests[3].body));
  const DoBlock& trial = std::get<Do>(b.tests[3].body).block;
  // Drawing an input with claimInput makes the block a trial. The claim after it is lowered to
  // claimHolds, while the draw is copied as written.
  EXPECT_TRUE(trial.trial);
  EXPECT_EQ(trial.lines, (std::vector<std::string>{"x <- claimInput arbitrary", "claimHolds \"===\" (f x) (x)"}));
  // The copied statement keeps its file position.
  ClaimText t = do_text(trial.items);
  EXPECT_EQ(CT::source_pos(t, 0), std::optional<Position>(Position{static_cast<int32_t>(text.find("x <- claim")), 8, 2}));
  ASSERT_TRUE(std::holds_alternative<Do>(b.tests[4].body));
  // A body of several lines that draws no input is still a do block, but not a trial.
  EXPECT_FALSE(std::get<Do>(b.tests[4].body).block.trial);
  EXPECT_EQ(lines_of(b.code)[1], "");
  EXPECT_EQ(lines_of(b.code)[11], "");
  EXPECT_EQ(last_line_keys()[3], "test:one");
  EXPECT_EQ(last_heads().size(), 5u);
}

TEST_F(SpecBlockTest, IgnoredMisplacedConsignesAndVariantCounts) {
  const std::string text =
      "data Colour = Red | Blue\n"
      "  examples\n"
      "    Red\n"
      "insert : Int -> List Int -> List Int\n"
      "insert x xs = x :: xs\n"
      "  properties\n"
      "    insert y ys = ys\n"
      "  consignes Use recursion.\n"
      "    Keep it short.\n"
      "  variants 2\n";
  const auto b_shared = extract(text);
  const SpecBlock& b = *b_shared;
  // The examples follow a data declaration, which is no definition to check, so the section is
  // recorded with its header line and the preceding name. Its header stays in the code and its
  // item is emptied.
  EXPECT_EQ(b.ignored, (std::vector<std::pair<int32_t, std::string>>{{2, "Colour"}}));
  EXPECT_EQ(lines_of(b.code)[1], "  examples");
  EXPECT_EQ(lines_of(b.code)[2], "");
  EXPECT_EQ(last_line_keys()[5], "properties:insert");
  ASSERT_EQ(last_misplaced().size(), 1u);
  // An equation for insert inside its own properties section is reported as misplaced, with its
  // line, function and section word.
  EXPECT_EQ(last_misplaced()[0], (std::tuple<int32_t, std::string, std::string>{7, "insert", "properties"}));
  ASSERT_EQ(b.variants.second.size(), 1u);
  // The declared count and the number of groups found are kept apart, so a difference such as 2
  // against 1 can be seen.
  EXPECT_EQ(b.variants.second[0].declared, std::optional<int64_t>(2));
  EXPECT_EQ(b.variants.second[0].written, 1);
  EXPECT_EQ(b.variants.second[0].text, "2");
  auto sites = misplaced_eqn_sites("m.zorv", text);
  ASSERT_EQ(sites.size(), 1u);
  // Columns count from zero and the stop is exclusive: the equation starts after 4 spaces and is
  // 16 characters long, hence 4 to 20.
  EXPECT_EQ(std::get<0>(sites[0]).start.line, 7);
  EXPECT_EQ(std::get<0>(sites[0]).start.col, 4);
  EXPECT_EQ(std::get<0>(sites[0]).stop.col, 20);
  EXPECT_EQ(std::get<2>(sites[0]), "properties");
  EXPECT_EQ(count_sections("examples", text), 1);
  const auto& consignes = last_consignes();
  ASSERT_EQ(consignes.size(), 2u);  // newest first
  // Text on the header line and text on a continuation line become separate entries, each with its
  // own line.
  EXPECT_EQ(consignes[1], (std::tuple<std::string, int32_t, std::string>{"insert", 8, "Use recursion."}));
  EXPECT_EQ(consignes[0], (std::tuple<std::string, int32_t, std::string>{"insert", 9, "Keep it short."}));
}

TEST_F(SpecBlockTest, VariantSetsBindTheVariantsEquations) {
  const std::string text =
      "f : Int -> Int\n"
      "f n = n\n"
      "variant fast\n"
      "pub f n = n + 0\n"
      "  variants 2\n"
      "g = 1\n";
  const auto b_shared = extract(text);
  const SpecBlock& b = *b_shared;
  ASSERT_EQ(b.variants.first.size(), 1u);  // g has one group: no set
  const VariantSet& v = b.variants.first[0];
  EXPECT_EQ(v.fn, "f");
  ASSERT_EQ(v.groups.size(), 2u);
  // The first group is the definition in the file itself, so claims about it need no let around
  // them.
  EXPECT_FALSE(is_scoped(std::get<2>(v.groups[0])));
  EXPECT_EQ(std::get<0>(v.groups[1]), 2);
  EXPECT_EQ(std::get<1>(v.groups[1]), "fast");
  const SpecScope& s = std::get<2>(v.groups[1]);
  EXPECT_EQ(s.prefix, "let\n  f : Int -> Int\n  f n = n + 0\n in ");
  EXPECT_EQ(s.origins, (std::vector<std::optional<int32_t>>{std::nullopt, 1, 4}));
  EXPECT_EQ(s.indent, 2);
  ASSERT_EQ(b.variants.second.size(), 1u);
  EXPECT_EQ(b.variants.second[0].written, 2);
}

TEST_F(SpecBlockTest, QueriesPutSideResultsBack) {
  const std::string text = "h : Int\nh = 1\n  properties\n    h > 0\n  examples\n    h === 1\n";
  extract(sq_text);
  // The first two arguments select which sections to mask, so with both false the result is empty.
  EXPECT_TRUE(masked_sections(false, false, text).empty());
  auto masked = masked_sections(true, false, text);
  ASSERT_EQ(masked.size(), 1u);
  EXPECT_EQ(masked[0], (std::tuple<std::string, int32_t, int32_t>{"properties", 3, 4}));
  // The owners are those of sq_text again, although the query extracted another text in between.
  EXPECT_EQ(last_owners(), (std::vector<std::pair<std::string, int32_t>>{{"sq", 1}}));
  EXPECT_EQ(last_sections().size(), 2u);  // sections are not put back by this query
  extract(sq_text);
  auto keys = spec_line_keys(text);
  EXPECT_EQ(keys[2], "properties:h");
  EXPECT_EQ(last_owners(), (std::vector<std::pair<std::string, int32_t>>{{"sq", 1}}));
  // Unlike masked_sections, spec_line_keys also puts the sections back.
  EXPECT_EQ(last_sections().size(), 1u);
  // A query over a text without spec words puts back what it changed, and only that.
  extract(sq_text);
  EXPECT_TRUE(misplaced_eqn_sites("m.zorv", "f = 1\ng = 2\n").empty());
  EXPECT_EQ(last_owners(), (std::vector<std::pair<std::string, int32_t>>{{"sq", 1}}));
  // The owners return to sq_text, but the line keys remain those of the queried text: two lines
  // and the piece after the final newline.
  EXPECT_EQ(last_line_keys(), std::vector<std::string>(3, ""));
  // Restoring must also work when the earlier owners were empty, without leaving any from the
  // query.
  extract("f = 1\n");
  EXPECT_TRUE(misplaced_eqn_sites("m.zorv", "g = 2\n").empty());
  EXPECT_TRUE(last_owners().empty());
}

TEST(SpecBlockTexts, SmallHelpers) {
  EXPECT_EQ(connector_display("==="), "\xE2\x89\xA1");
  EXPECT_EQ(connector_display("-->*"), "\xE2\x86\xA0");
  // Only leading spaces count, so a tab in front ends the count at 0.
  EXPECT_EQ(indent_of("\t  x"), 0);
  EXPECT_EQ(indent_of("   x"), 3);
  // Lines are trimmed, empty ones dropped and the rest joined by one space.
  EXPECT_EQ(one_line("  a\n\n   b  \n"), "a b");
  EXPECT_EQ(ignored_note("m.zorv", 4, ""),
            "note: m.zorv:4: this spec block belongs to no definition, so it is not checked (examples and "
            "properties are checked on a top-level definition)");
  EXPECT_EQ(ignored_note("m.zorv", 4, "T"),
            "note: m.zorv:4: this spec block (after 'T') belongs to no definition, so it is not checked (examples "
            "and properties are checked on a top-level definition)");
  SpecScope s{"let\n", {std::nullopt}, 0};
  EXPECT_EQ(in_scope(s, "x"), "let\nx");
}

}  // namespace
}  // namespace zorv
