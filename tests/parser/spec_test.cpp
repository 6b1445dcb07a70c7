// Spec sections and their claims: slices and headers, fallen equations, tests and the form
// of their items, owners and attachment, salvage; claims split at their depth-0 markers.
#include "program_fixture.h"

namespace zorv {
namespace {

using namespace Surface;
using parse_test::at;
using parse_test::dump;
using parse_test::program;

// The claim of a whole text (every token but the final Eof), and the state it was read in.
struct Claim_read {
  // The state is kept beside the claim so that a test can also check the diagnostics and the
  // cursor.
  ParserState st;
  Claim claim;
};
Claim_read claim_of(std::string_view text) {
  ParserState st = parse_test::state(text);
  // The last token is the Eof, so size - 2 is the one before it. The loop then drops trailing
  // Newlines, because a token range includes both of its ends.
  int hi = static_cast<int>(st.tokens.size()) - 2;
  while (hi > 0 && Parser::is_newline(st.tokens[static_cast<size_t>(hi)])) --hi;
  // The claim is read before the state is moved into the result; the other order would read from a
  // moved-from state.
  Claim c = Parser::parse_spec_claim(st, {0, hi});
  return {std::move(st), std::move(c)};
}

// A segment that could not be read as an expression is kept as text and shown by its span alone,
// such as `text@1:0-1:11`.
std::string seg(const ClaimSegment& s) {
  if (const auto* e = std::get_if<SegExpr>(&s)) return dump(e->expr);
  return "text" + at(std::get<SegText>(s).span);
}

TEST(SpecClaims, ExampleWithConnector) {
  auto [st, c] = claim_of("f 2 --> 4");
  EXPECT_EQ(seg(c.body), "(EApp (EVar f) (ELit (LInt 2)))");
  ASSERT_TRUE(c.connector.has_value());
  EXPECT_EQ(c.connector->first, "-->");
  EXPECT_EQ(at(c.connector->second), "@1:4-1:7");
  EXPECT_EQ(seg(*c.rhs), "(ELit (LInt 4))");
  // The body ends at its last token, so the space before the connector belongs to neither side.
  EXPECT_EQ(at(*c.body_span), "@1:0-1:3");
  EXPECT_EQ(at(*c.rhs_span), "@1:8-1:9");
  EXPECT_FALSE(c.forall_span.has_value());
  EXPECT_TRUE(st.diags.empty());
  // A claim is read from the range it is given, and the cursor is back where it was afterwards.
  EXPECT_EQ(st.pos, 0);
}

TEST(SpecClaims, BinderLists) {
  {
    auto [st, c] = claim_of("forall (n in 0..10) . f n >= 0");
    ASSERT_EQ(c.binders.size(), 1u);
    EXPECT_EQ(c.binders[0].names[0].text, "n");
    EXPECT_FALSE(c.binders[0].ty.has_value());
    const auto& range = std::get<RangeInterval>(*c.binders[0].range);
    EXPECT_EQ(seg(range.low), "(ELit (LInt 0))");
    EXPECT_EQ(seg(range.high), "(ELit (LInt 10))");
    // The span of the forall part runs from the word through the dot at column 20, while the
    // binder's own span takes in its parentheses, columns 7 to 19.
    EXPECT_EQ(at(*c.forall_span), "@1:0-1:21");
    EXPECT_EQ(at(c.binders[0].span), "@1:7-1:19");
    EXPECT_FALSE(c.connector.has_value());
  }
  {
    auto [st, c] = claim_of("forall x y : Int . x + y == y + x");
    ASSERT_EQ(c.binders.size(), 1u);
    // Names that share a written type form one binder with two names. Without a type, as in the
    // next case, each name becomes a binder of its own.
    EXPECT_EQ(c.binders[0].names.size(), 2u);
    EXPECT_EQ(dump(*c.binders[0].ty), "(TCon Int)");
  }
  {
    auto [st, c] = claim_of("forall x y . p");
    ASSERT_EQ(c.binders.size(), 2u);
    EXPECT_EQ(at(c.binders[1].span), "@1:9-1:10");
  }
  {
    auto [st, c] = claim_of("forall (n < 5) (m : Int) . p");
    ASSERT_EQ(c.binders.size(), 2u);
    // `n < 5` gives only an upper bound, so it is a different range alternative from `0..10`,
    // which has both ends.
    EXPECT_EQ(seg(std::get<RangeBelow>(*c.binders[0].range).bound), "(ELit (LInt 5))");
    EXPECT_EQ(dump(*c.binders[1].ty), "(TCon Int)");
  }
  {
    // Not a binder list: the word forall stays in the text of the claim.
    auto [st, c] = claim_of("forall x 3 . p");
    EXPECT_FALSE(c.forall_span.has_value());
    EXPECT_TRUE(c.binders.empty());
    EXPECT_EQ(seg(c.body), "text@1:0-1:14");
  }
}

TEST(SpecClaims, PremiseDepthAndText) {
  {
    auto [st, c] = claim_of("n > 0 ==> f n > 0");
    // The text before `==>` becomes the premise, and only what follows it is the body.
    EXPECT_EQ(seg(*c.premise), "(EOpChain [(COperand (EVar n)) (COperator >) (COperand (ELit (LInt 0)))])");
    EXPECT_EQ(seg(c.body),
              "(EOpChain [(COperand (EApp (EVar f) (EVar n))) (COperator >) (COperand (ELit (LInt 0)))])");
  }
  {
    auto [st, c] = claim_of("g (a --> b)");
    // The arrow stands inside parentheses, at depth 1, so it does not split the claim. The whole
    // is then no expression either and stays text.
    EXPECT_FALSE(c.connector.has_value());
    EXPECT_EQ(seg(c.body), "text@1:0-1:11");
  }
  {
    auto [st, c] = claim_of("this is, plainly, prose");
    EXPECT_EQ(seg(c.body), "text@1:0-1:23");
    // The attempt to read prose as an expression fails silently: falling back to text must leave
    // no diagnostics behind.
    EXPECT_TRUE(st.diags.empty());
  }
  {
    auto [st, c] = claim_of("forall (n in 0..10) .");
    EXPECT_TRUE(Parser::claim_lacks_body(c));
    // A missing body is an empty text segment placed right after the dot, so it still has a
    // position to report.
    EXPECT_EQ(seg(c.body), "text@1:21-1:21");
  }
  {
    auto [st, c] = claim_of("f (\xE2\x88\x83 x) === y");
    // The flag is set even though the sign is inside parentheses, and the claim still counts as
    // having a body.
    EXPECT_TRUE(c.has_exists);
    EXPECT_FALSE(Parser::claim_lacks_body(c));
  }
}

TEST(SpecClaims, VirtualDelimitersAndRangeSpans) {
  // "where" opens a layout block: its braces are virtual, the written ones are not.
  ParserState st = parse_test::state("f = x where\n  x = { a = 1 }\n");
  // -1 stands for not found, which the two checks after the loop rely on.
  int virtual_open = -1, written_open = -1;
  for (int i = 0; i < static_cast<int>(st.tokens.size()); ++i)
    if (Parser::is_delim(st.tokens[static_cast<size_t>(i)], "{"))
      (Parser::spec_is_virtual(st, i) ? virtual_open : written_open) = i;
  EXPECT_GE(virtual_open, 0);
  EXPECT_GE(written_open, 0);
  // A written opening brace raises the depth by one; markers after it are then no longer at depth
  // 0.
  EXPECT_EQ(Parser::spec_depth_bump(st.tokens[static_cast<size_t>(written_open)]), 1);
  // A range's span skips the Newlines and virtual tokens at its ends.
  EXPECT_EQ(at(Parser::spec_range_span(st, {virtual_open, written_open + 4})), "@2:2-2:15");
}

TEST(SpecClaims, AbsorbJoinsABodilessForallWithTheNextRange) {
  // The callback returns the claim if the range lacks a body and nothing if it is complete. It
  // recognises the first range by its end, 3.
  auto lacks = [](Parser::Token_range r) -> std::optional<Claim> {
    if (r.second != 3) return std::nullopt;  // only the first range lacks a body
    Claim c{Span::none, {}, std::nullopt, SegText{Span::none}, std::nullopt, std::nullopt, std::nullopt,
            std::nullopt, false};
    return c;
  };
  std::vector<Parser::Token_range> joined = Parser::absorb_forall_ranges(lacks, {{0, 3}, {5, 8}, {10, 12}});
  ASSERT_EQ(joined.size(), 2u);
  // The joined range runs from the start of the first to the end of the second, so it also covers
  // token 4 between them.
  EXPECT_EQ(joined[0], (Parser::Token_range{0, 8}));
  EXPECT_EQ(joined[1], (Parser::Token_range{10, 12}));
}

// One section of a program's specs.
const SpecSectionNode& section(const parse_test::Program_result& r, size_t i) {
  // The reference points into the result, which must outlive it. A missing index or an item that
  // is no section throws, which fails the test.
  return std::get<SpecSectionItem>(r.program.specs.at(i)).section;
}

TEST(SpecSections, HeadersAndSlices) {
  auto r = program(
      "f x = x\n"
      "  examples\n"
      "  requires x > 0\n"
      "  ensures r\n"
      "  ensures r == x + 1\n"
      "    r > 0\n");
  EXPECT_EQ(r.diags, "");
  ASSERT_EQ(r.program.specs.size(), 4u);
  // An empty section ends at its word.
  EXPECT_TRUE(section(r, 0).entries.empty());
  // With no entries there is nothing else to end at, so the two spans are equal.
  EXPECT_EQ(at(section(r, 0).end_span), at(section(r, 0).word_span));
  // The rest of an items header line is the first entry.
  EXPECT_EQ(section(r, 1).entries.size(), 1u);
  EXPECT_EQ(at(section(r, 1).entries[0].first), "@3:11-3:16");
  // A binder header alone, then with the rest of the line as an entry.
  EXPECT_EQ(at(*section(r, 2).header), "@4:10-4:11");
  EXPECT_TRUE(section(r, 2).entries.empty());
  EXPECT_EQ(at(*section(r, 3).header), "@5:10-5:11");
  // In `ensures r == x + 1` the leading `r` is both the header and the start of the first claim:
  // header and entry both begin at column 10. The indented `r > 0` is the second entry.
  ASSERT_EQ(section(r, 3).entries.size(), 2u);
  EXPECT_EQ(at(section(r, 3).entries[0].first), "@5:10-5:20");
}

TEST(SpecSections, SliceBoundaries) {
  auto r = program(
      "f x = x\n"
      "  examples\n"
      "    f (1 +\n"
      "      2) --> 3\n"
      "\n"
      "    f 4 --> 4\n"
      "    f 5 = 5\n"
      "  properties\n"
      "    forall (n in 0..5).\n"
      "    f n >= 0\n");
  EXPECT_EQ(r.diags, "");
  const auto& ex = section(r, 0);
  // Five lines of text give three entries: the open parenthesis joins two lines into one slice,
  // and the blank line yields none.
  ASSERT_EQ(ex.entries.size(), 3u);
  EXPECT_EQ(at(ex.entries[0].first), "@3:4-4:14");  // across the parenthesis
  EXPECT_TRUE(std::holds_alternative<EntryClaim>(ex.entries[1].second));
  // `f 5 = 5` has the shape of an equation, not of an example, so it is kept as a fallen entry
  // that remembers the function it defines.
  EXPECT_EQ(std::get<EntryFallen>(ex.entries[2].second).function, "f");
  const auto& props = section(r, 1);
  ASSERT_EQ(props.entries.size(), 1u);  // the bodiless forall line took the next one
  const Claim& c = std::get<EntryClaim>(props.entries[0].second).claim;
  EXPECT_EQ(c.binders.size(), 1u);
  EXPECT_EQ(seg(c.body), "(EOpChain [(COperand (EApp (EVar f) (EVar n))) (COperator >=) (COperand (ELit (LInt 0)))])");
}

TEST(SpecSections, TestsAndTheFormsOfTheirItems) {
  auto r = program(
      "f x = x\n"
      "  tests\n"
      "    test \"forms\"\n"
      "      y <- pure 2\n"
      "      f y == 2\n"
      "      z = 3\n"
      "      var w := 1\n"
      "      forall (n in 1..3) .\n"
      "        f n > 0\n"
      "      x := 1\n"
      "    plain line\n");
  // The stray line is reported at its first word only, and the test read before it is kept.
  EXPECT_EQ(r.diags,
            "E0020 expected_token @11:4-11:9 expected=a `test \"\xE2\x80\xA6\"` declaration got=Ident(plain) "
            "got_kind=name got_value=plain");
  const auto& tests = section(r, 0).tests;
  ASSERT_EQ(tests.size(), 1u);
  EXPECT_EQ(tests[0].name, "forms");
  // The span of the name includes the quotes, though the name itself does not.
  EXPECT_EQ(at(tests[0].name_span), "@3:9-3:16");
  std::vector<std::string> forms;
  // The names are looked up by variant index, so their order must follow the alternatives of the
  // form type; reordering those would mislabel the items.
  const char* names[] = {"FormBind", "FormDefs", "FormForall", "FormExpr", "FormOther", "FormFallen"};
  for (const auto& item : tests[0].items) forms.push_back(std::string(names[item.form.index()]) + (item.claim ? "+claim" : ""));
  // Seven statements fill eight lines but give six items: the bodiless forall joins the line below
  // it. Both `z = 3` and `var w := 1` count as definitions, and `x := 1` is taken as an expression
  // with a claim.
  EXPECT_EQ(forms, (std::vector<std::string>{"FormBind", "FormExpr+claim", "FormDefs", "FormDefs",
                                             "FormForall+claim", "FormExpr+claim"}));
}

TEST(SpecSections, OwnersAndAttachment) {
  auto r = program("data T = A\n  examples\n    A --> A\nf : Int\n  examples\n    f --> 1\n");
  // A section under a type is reported, yet it is still stored with `T` as its owner.
  EXPECT_EQ(r.diags, "E0023 after_type @2:2-2:10 kw=examples name=T");
  ASSERT_EQ(r.program.specs.size(), 2u);
  const auto& t = std::get<SpecSectionItem>(r.program.specs[0]).owner;
  EXPECT_EQ(t.name, "T");
  EXPECT_EQ(t.kind, SpecOwnerKind::Type);
  EXPECT_EQ(at(t.span), "@1:5-1:6");
  const auto& f = std::get<SpecSectionItem>(r.program.specs[1]).owner;
  EXPECT_EQ(f.kind, SpecOwnerKind::Signature);
  EXPECT_FALSE(f.nested);
  // Inside a where body the owner is nested; a namespace qualifies it.
  auto n = program("namespace N\n  g = h\n    where\n      h = 1\n        examples\n          h --> 1\n");
  EXPECT_EQ(n.diags, "");
  const auto& h = std::get<SpecSectionItem>(n.program.specs.at(0)).owner;
  // The qualified name comes from the namespace alone; the enclosing `g` does not appear in it.
  EXPECT_EQ(h.name, "N.h");
  EXPECT_TRUE(h.nested);
}

TEST(SpecSections, SalvageKeepsSectionsOfSkippedLines) {
  auto r = program("42 x\n  examples\n    1 --> 1\ng = 1\n");
  // The unreadable line gets one report. Its section survives with an empty owner name, and
  // parsing resumes at `g`.
  EXPECT_EQ(r.diags, "E0021 unreadable_decl @1:0-1:4");
  ASSERT_EQ(r.program.specs.size(), 1u);
  const auto& item = std::get<SpecSectionItem>(r.program.specs[0]);
  EXPECT_EQ(item.owner.name, "");
  EXPECT_EQ(item.section.entries.size(), 1u);
  EXPECT_EQ(r.tree, "(DEquation g [] (ELit (LInt 1)))");
}

TEST(SpecSections, ParseSpecSectionNeedsASectionWord) {
  ParserState st = parse_test::state("f x\n");
  // Calling this away from a section word is a mistake of the caller, not of the user's text, so
  // it throws instead of recording a diagnostic.
  EXPECT_THROW(Parser::parse_spec_section(st), InternalError);
}

}  // namespace
}  // namespace zorv
