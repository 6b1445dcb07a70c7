// The program entry: segments and their fences, containment of faulty declarations, the
// trailing expression and its head, unreadable lines, and the program record's fields.
#include "program_fixture.h"

namespace zorv {
namespace {

using parse_test::program;

// Sends whole texts through lexer, layout and parse_program, then checks the declarations, the
// entry expression, the diagnostics and the side lists of marks, specs and modifier words. Most
// tests use program() with its defaults, segments and margin rule on, and two switch one of these
// off to show what it contributes. Expected trees and diagnostics are exact strings, so positions
// are part of what is tested.
TEST(ProgramEntry, EmptyInputHasUnitEntry) {
  for (const char* src : {"", "\n\n", "-- only a comment\n"}) {
    auto r = program(src);
    EXPECT_TRUE(r.program.decls.empty()) << src;
    EXPECT_EQ(parse_test::dump(r.program.entry), "(ECon Unit)") << src;
    EXPECT_EQ(r.diags, "") << src;
  }
  // Here the token list itself is empty, bypassing lexer and layout, so the parser cannot count on
  // finding even an Eof token.
  auto [p, ds] = Parser::parse_program({});
  EXPECT_TRUE(p.decls.empty());
  EXPECT_EQ(parse_test::dump(p.entry), "(ECon Unit)");
  EXPECT_TRUE(ds.empty());
}

TEST(ProgramEntry, MainIsTheEntryAtTheEof) {
  auto r = program("main : Int\nmain = 1\n");
  EXPECT_EQ(parse_test::dump(r.program.entry, true), "(EVar@3:0-3:0 main)");
  EXPECT_FALSE(r.program.entry_head.has_value());
  EXPECT_TRUE(Parser::defines_entry(r.program.decls));
  // A main under pub is no plain signature or equation of main.
  EXPECT_FALSE(Parser::defines_entry(program("pub main = 1\n").program.decls));
}

TEST(ProgramEntry, FinalExpressionIsTheEntryAndStopsTheParse) {
  auto r = program("double x = x * 2\ndouble 21\n");
  EXPECT_EQ(r.diags, "");
  // Only the equation is a declaration; `double 21` goes to the entry instead. The operators stay
  // a flat chain at this stage.
  EXPECT_EQ(r.tree, "(DEquation double [(PVar x)] (EOpChain [(COperand (EVar x)) (COperator *) (COperand (ELit (LInt 2)))]))");
  EXPECT_EQ(parse_test::dump(r.program.entry, true), "(EApp@2:0-2:9 (EVar@2:0-2:6 double) (ELit@2:7-2:9 (LInt 21)))");
  ASSERT_TRUE(r.program.entry_head.has_value());
  EXPECT_EQ(r.program.entry_head->first, "double");
  // The head's span covers the name alone, columns 0 to 6, while the whole application runs to 9.
  EXPECT_EQ(parse_test::at(r.program.entry_head->second), "@2:0-2:6");
  // A final expression that is no application has no head.
  EXPECT_FALSE(program("x = 1\nx + 1\n").program.entry_head.has_value());
}

struct Line_case {
  const char* src;
  const char* diags;
};

TEST(ProgramEntry, UnreadableLinesAreReportedByShape) {
  // Missing-equals and spec-block reports span the whole line, while false_friend_def and
  // uppercase_head point at the first word only. `def f x` counts as a definition of something
  // named def; it takes the call shape `def f(x)` to get the false-friend report.
  const Line_case cases[] = {
      {"examples f 2\ng = 1\n", "E0021 spec_block_not_indented @1:0-1:12 name=examples"},
      {"properties p\ng = 1\n", "E0021 spec_block_not_indented @1:0-1:12 name=properties"},
      // With a signature of that name, the line is a definition missing its equals sign.
      {"examples : Int\nexamples 2\ng = 1\n", "E0021 missing_equals @2:0-2:10 name=examples"},
      {"f : Int\nf 2\ng = 1\n", "E0021 missing_equals @2:0-2:3 name=f"},
      {"def f x\ng = 1\n", "E0021 missing_equals @1:0-1:7 name=def"},
      {"def f(x) + 1\ng = 1\n", "E0021 false_friend_def @1:0-1:3"},
      {"Foo x\ng = 1\n", "E0021 uppercase_head @1:0-1:3 name=Foo lower=foo"},
      {"42 x\ng = 1\n", "E0021 unreadable_decl @1:0-1:4"},
  };
  for (const auto& c : cases) {
    auto r = program(c.src);
    EXPECT_EQ(r.diags, c.diags) << c.src;
    // The line after the unreadable one is read normally.
    EXPECT_NE(r.tree.find("(DEquation g [] (ELit (LInt 1)))"), std::string::npos) << c.src;
  }
}

TEST(ProgramEntry, TwoFaultyDeclarationsAreBothReportedAndTheRestIsRead) {
  auto r = program(
      "a = 1\n"
      "b : Int -> ->\n"
      "c = 3\n"
      "d x = case x of\n"
      "e = 5\n");
  // The first report points at the second arrow, where a type should start; the second covers
  // `case x`, columns 6 to 12.
  EXPECT_EQ(r.diags,
            "E0020 expected_type @2:11-2:13 got=Sym(->) got_kind=symbol got_value=->\n"
            "E0021 empty_case @4:6-4:12");
  // Five lines give five declarations, so the faulty b and d still count in the list.
  EXPECT_EQ(r.program.decls.size(), 5u);
  EXPECT_NE(r.tree.find("(DEquation c [] (ELit (LInt 3)))"), std::string::npos);
  EXPECT_NE(r.tree.find("(DEquation e [] (ELit (LInt 5)))"), std::string::npos);
}

TEST(ProgramEntry, IndentedTopLevelLinesAreReportedOncePerRun) {
  auto r = program("a = 1\n  b = 2\n  c = 3\nd = 4\n  e = 5\n");
  EXPECT_EQ(r.diags, "E0020 decl_off_margin @2:2-2:3 col=2\nE0020 decl_off_margin @5:2-5:3 col=2");
  EXPECT_EQ(r.program.decls.size(), 5u);
  // The last argument turns the margin rule off, and the same indentation passes silently.
  EXPECT_EQ(program("a = 1\n  b = 2\n", {}, true, false).diags, "");
}

TEST(ProgramEntry, WithoutSegmentsAnErrorSkipsTheRest) {
  const char* src = "a = (1\nb = 2\nc = 3\n";
  auto segmented = program(src);
  auto whole = program(src, {}, false);
  // The unclosed parenthesis in a is confined to its own segment, so b and c are still read.
  // Without segments at least one declaration is lost.
  EXPECT_EQ(segmented.program.decls.size(), 3u);
  EXPECT_LT(whole.program.decls.size(), 3u);
  EXPECT_FALSE(whole.diag_list.empty());
}

TEST(ProgramEntry, ModifierAloneOnItsLineJoinsTheDeclaration) {
  auto r = program("pub\nf = 1\n");
  EXPECT_EQ(r.diags, "");
  EXPECT_EQ(r.tree, "(DPub (DEquation f [] (ELit (LInt 1))))");
  ASSERT_EQ(r.program.modifier_words.size(), 1u);
  EXPECT_EQ(r.program.modifier_words[0].second, "pub");
}

TEST(ProgramEntry, ModifierWordsAreSortedByOffset) {
  auto r = program("pub f = 1\npublic g = 2\nexport h = 3\n");
  std::vector<std::string> words;
  for (const auto& [span, w] : r.program.modifier_words) words.push_back(w + parse_test::at(span));
  // Word and position are joined in one string, so a single comparison checks spelling, place and
  // order.
  EXPECT_EQ(words, (std::vector<std::string>{"pub@1:0-1:3", "public@2:0-2:6", "export@3:0-3:6"}));
  // export as a visibility word is deprecated in the native dialect.
  EXPECT_EQ(r.diags, "E0020 deprecated_export_visibility @3:0-3:6");
  // The code begins with E like those of errors, so the severity is checked separately.
  EXPECT_EQ(r.diag_list[0].severity, Severity::Warning);
}

TEST(ProgramEntry, MarksAndSpecsComeInTheOrderMet) {
  auto r = program("exercise\nf = 1\ngiven\ng = (?! 2)\n  examples\n    g --> 2\nbudget 5\n");
  std::string marks;
  for (const auto& m : r.program.marks) marks += parse_test::dump(m) + " ";
  // Marks from modifiers and from inside an expression share one list, in source order. The
  // trailing space comes from the loop above.
  EXPECT_EQ(marks, "MarkExercise MarkGiven MarkQueryBang ");
  ASSERT_EQ(r.program.specs.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<Surface::SpecSectionItem>(r.program.specs[0]));
  EXPECT_TRUE(std::holds_alternative<Surface::SpecBudgetItem>(r.program.specs[1]));
}

TEST(ProgramEntry, HeadIsUserWrittenOnlyForAWrittenName) {
  ParserState st = parse_test::state("f x = g x\n");
  const Span& f = st.tokens[0].span;
  EXPECT_TRUE(Parser::head_is_user_written(st, "f", f));
  EXPECT_FALSE(Parser::head_is_user_written(st, "g", f));
  EXPECT_FALSE(Parser::head_is_user_written(st, "x", f));  // x is written elsewhere
  // Name and span have to agree: g is accepted with the span of token 3, where it is written, but
  // was refused with that of f.
  EXPECT_TRUE(Parser::head_is_user_written(st, "g", st.tokens[3].span));
}

TEST(ProgramEntry, ParseDeclsKeepsTheDeclarations) {
  // This entry point hands back just declarations and diagnostics, with no program record around
  // them.
  auto [decls, diags] = Parser::parse_decls(parse_test::tokens("a = 1\nb = 2\n"));
  EXPECT_EQ(decls.size(), 2u);
  EXPECT_TRUE(diags.empty());
}

}  // namespace
}  // namespace zorv
