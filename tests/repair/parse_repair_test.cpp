// Parse-error repair on whole sources: which E0022 replaces a declaration's syntax errors,
// what stays, the refusals of the gate and the text utilities.
#include <gtest/gtest.h>

#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "repair/parse_repair.h"
#include "repair/repair_fixture.h"
#include "test_support/test_support.h"

namespace zorv::Repair {
namespace {

using testing_support::ScopedEnv;

using testing_fixture::syntax;

// The parser's diagnostics of a source refined (the bracket check has passed before, as in
// the stage driver).
std::vector<Diagnostic> refined(const std::string& source, std::vector<Diagnostic>* raw = nullptr) {
  LexResult lexed = Lexer::lex(syntax(), "t.zorv", source);
  std::vector<Token> laid = Layout::apply(syntax(), *lexed.tokens);
  auto [program, diags] = Parser::parse_program(laid, {}, true, true);
  if (raw) *raw = diags;
  return refine(syntax(), {}, source, laid, diags);
}

// code.key @line:col-col, the slots, then each suggestion as [line:col text].
std::string describe(const Diagnostic& d) {
  std::string out = d.code + "." + d.key + " @" + std::to_string(d.primary.span.start.line) + ":" +
                    std::to_string(d.primary.span.start.col) + "-" + std::to_string(d.primary.span.stop.col);
  for (const auto& [k, v] : d.slots) out += " " + k + "=" + v;
  for (const auto& s : d.suggestions)
    out += " [" + std::to_string(s.span.start.line) + ":" + std::to_string(s.span.start.col) + " " + s.replacement + "]";
  return out;
}

std::vector<std::string> described(const std::vector<Diagnostic>& ds) {
  std::vector<std::string> out;
  for (const auto& d : ds) out.push_back(describe(d));
  return out;
}

TEST(ParseRepair, BrokenDeclarationsGetOneProvedEdit) {
  struct Case {
    const char* source;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"f :: Int -> Int\n", {"E0022.repair_replace_sig @1:2-4 token=: got=:: becomes=signature name=f [1:2 :]"}},
      // the first place a ")" makes the equation parse, a one-character span after it
      {"f : Int -> Int\nf x = (x + 1\n",
       {"E0022.repair_insert_eqn @2:7-8 token=) got= becomes=equation name=f [2:7 )]"}},
      // a replacement outranks the insertion of "=" that also passes
      {"f : Int -> Int\nf x == x\n  where y = 1\n",
       {"E0022.repair_replace_eqn @2:4-6 token== got=== becomes=equation name=f [2:4 =]"}},
      // a deletion carries no suggestion text
      {"f : Int -> Int\nf x = x + 1;\n", {"E0022.repair_delete_eqn @2:11-12 token=; got= becomes=equation name=f"}},
      {"f : Int -> Int;\nf x = x\n", {"E0022.repair_delete_sig @1:14-15 token=; got= becomes=signature name=f"}},
      // an operator at the margin is deleted as such...
      {"f : Int -> Int\nf x = x\n+ 1\n", {"E0022.repair_delete_margin @3:0-1 token=+ got= becomes=equation name=f"}},
      // ... but the operator a margin-operand error stands on is never deleted
      {"f : Int -> Int\nf x = x +\n", {"E0020.margin_operand @2:8-9 op=+"}},
      // the lexical-fault schema's whole-line correction
      {"xs : List Int\nxs = [1; 2]\n", {"E0022.semicolon_separator @2:7-8 found=; fix=xs = [1, 2] [2:0 xs = [1, 2]]"}},
      // a declaration that does not parse and one that does: only the first changes
      {"f : Int -> Int\nf x = x -> x\n\ng : Int\ng = 1\n",
       {"E0022.repair_delete_eqn @2:8-10 token=-> got= becomes=equation name=f"}},
  };
  for (const Case& c : cases) EXPECT_EQ(described(refined(c.source)), c.expected) << c.source;
}

TEST(ParseRepair, WithoutTriggerOrCandidateTheErrorsStay) {
  // keys outside the trigger list come back unchanged, in order
  std::vector<Diagnostic> raw;
  const std::string source = "f : Int -> Int\nf = \\x - x\n\ng Int -> Int\n";
  std::vector<Diagnostic> out = refined(source, &raw);
  ASSERT_FALSE(raw.empty());
  EXPECT_EQ(described(out), described(raw));

  // a declaration longer than 101 lines, or with more than 600 candidates, gets none and
  // keeps its error
  auto long_decl = [](int lines, const char* line) {
    std::string s = "f : Int\nf = 1\n";
    for (int i = 0; i < lines; ++i) s += line;
    return s + "  + 1;\n";
  };
  EXPECT_EQ(refined(long_decl(99, "  -- more\n")).front().code, "E0022");
  EXPECT_EQ(refined(long_decl(100, "  -- more\n")).front().code, "E0020");
  EXPECT_EQ(refined(long_decl(30, "  + 1\n")).front().code, "E0022");
  EXPECT_EQ(refined(long_decl(45, "  + 1\n")).front().code, "E0020");
}

TEST(ParseRepair, GateRefusalsAndRankedCandidatesAreTraced) {
  ScopedEnv debug("ZORV_REPAIR_DEBUG", "");
  testing::internal::CaptureStderr();
  const std::vector<Diagnostic> out = refined("f x = g x where g y y\n");
  const std::string err = testing::internal::GetCapturedStderr();
  // "=" inserted after either `y` is refused, the line has one already; the ranked
  // candidates follow the fragment
  const std::string refusal =
      "[repair] PÉAGE refuse \"=\" : un `=` de tête existe déjà sur la ligne — elle est déjà une équation, il n'en "
      "manque pas un second\n";
  EXPECT_EQ(err, refusal + refusal +
                     "[repair] fragment l1-1:\nf x = g x where g y y\n[repair] ok + \" : \"@17-17\n");
  EXPECT_EQ(described(out),
            std::vector<std::string>{"E0022.repair_insert_eqn @1:17-18 token=: got= becomes=equation name=f [1:17 :]"});
}

TEST(ParseRepair, TextUtilities) {
  EXPECT_EQ(line_starts("a\nb\n"), (std::vector<int64_t>{0, 2}));
  EXPECT_EQ(line_starts(""), (std::vector<int64_t>{0}));
  EXPECT_EQ(line_at(1, "ab\ncd"), (std::optional<std::pair<int64_t, std::string>>{{3, "cd"}}));
  EXPECT_FALSE(line_at(2, "ab\ncd"));
  EXPECT_FALSE(line_at(-1, "ab"));
  // a written module header never counts as a repair
  EXPECT_TRUE(valid_repair(syntax(), {}, 1, "f : Int\nf = 1\n"));
  EXPECT_FALSE(valid_repair(syntax(), {}, 1, "module M\n\nf : Int\nf = 1\n"));
  EXPECT_FALSE(valid_repair(syntax(), {}, 3, "f : Int\nf = 1\n"));
  EXPECT_EQ(describe_repaired(0, {}, syntax(), "f : Int\nf = 1\n"), "signature:f");
  EXPECT_EQ(describe_repaired(9, {}, syntax(), "f : Int\nf = 1\n"), "equation:f");
  EXPECT_EQ(recognize_decimal_comma(syntax(), 1, "x : Double\nx = 3,5 + 1"),
            (std::optional<std::tuple<int64_t, int64_t, std::string>>{{15, 18, "3,5"}}));
  EXPECT_EQ(recognize_french_connective(syntax(), 0, "f x = x est 1"),
            (std::optional<std::tuple<int64_t, int64_t, std::string>>{{8, 11, "est"}}));
  EXPECT_FALSE(recognize_french_connective(syntax(), 0, "est x = 1"));
  EXPECT_TRUE(is_comment("  -- note"));
  EXPECT_FALSE(is_comment("-"));
  EXPECT_TRUE(is_blank_or_indented("  x"));
  EXPECT_FALSE(is_blank_or_indented("x"));
}

}  // namespace
}  // namespace zorv::Repair
