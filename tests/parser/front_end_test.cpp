// The front end as its users meet it (lexer, bracket check, layout, parser; the order of
// parse-dump): one report per fault, at the right place and in the right words, and no
// declaration or entry made up from what a fault left behind.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "errors/catalog.h"
#include "lexer/bracket_check.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "program_fixture.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

using errors::Catalog;
using errors::DetailLevel;

struct Front_end_result {
  std::vector<Diagnostic> diags;  // lexer, bracket check, parser
  std::string reports;            // "CODE key LINE:COL", one per line
  std::string tree;               // the declarations, one dump per line
  std::string entry;
};

Front_end_result front_end(std::string_view text) {
  LexResult lexed = Lexer::lex_full(parse_test::syntax(), "t.zorv", text, false, false);
  std::vector<Diagnostic> brackets = Bracket_check::check(*lexed.tokens);
  auto [program, parsed] = Parser::parse_program(Layout::apply(parse_test::syntax(), *lexed.tokens));
  Front_end_result r;
  for (const auto* list : {&lexed.diagnostics, &brackets, &parsed})
    r.diags.insert(r.diags.end(), list->begin(), list->end());
  for (const Diagnostic& d : r.diags)
    r.reports += (r.reports.empty() ? "" : "\n") + d.code + " " + d.key + " " +
                 std::to_string(d.primary.span.start.line) + ":" + std::to_string(d.primary.span.start.col);
  for (const SurfaceDecl& d : program.decls) r.tree += (r.tree.empty() ? "" : "\n") + parse_test::dump(d);
  r.entry = parse_test::dump(program.entry);
  return r;
}

const Catalog& catalogue(const char* file) {
  static std::map<std::string, Catalog> loaded;
  auto it = loaded.find(file);
  if (it == loaded.end()) {
    auto r = Catalog::load_from_file(testing_support::source_path(std::string("data/errors/") + file));
    if (!r.ok()) throw std::runtime_error(r.error());
    it = loaded.emplace(file, r.value()).first;
  }
  return it->second;
}

// The message of the only (or the given) report of a text.
std::string message(std::string_view text, const char* file, DetailLevel level, size_t index = 0) {
  Front_end_result r = front_end(text);
  if (index >= r.diags.size()) return "<no report " + std::to_string(index) + ">";
  Catalog c = catalogue(file);
  Catalog::set_detail(c, level);
  return Catalog::render_message(c, r.diags[index]);
}

struct Report_case {
  const char* src;
  const char* reports;
};

void check_reports(const std::vector<Report_case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(front_end(c.src).reports, c.reports) << c.src;
}

// A broken last line gets the report it gets in the middle of a file, and the entry stays
// main: neither a definition with `=` or `:=` in it, nor the tail of a declaration, nor
// what a reported declaration left behind is the program's expression.
TEST(FrontEnd, BrokenLastLineIsReportedAsInTheMiddle) {
  const Report_case lines[] = {
      {"f x == 0 = True", "E0021 unreadable_decl 2:0"},
      {"x := 5", "E0021 unreadable_decl 2:0"},
      {"f : Maybe [Int]", "E0021 unreadable_decl 2:10"},
      {"data T = mk Int", "E0099 lowercase_constructor 2:9"},
  };
  for (const auto& line : lines) {
    Front_end_result last = front_end(std::string("main = print 1\n") + line.src + "\n");
    EXPECT_EQ(last.reports, line.reports) << line.src;
    EXPECT_EQ(last.entry, "(EVar main)") << line.src;
    Front_end_result middle = front_end(std::string("main = print 1\n") + line.src + "\ng = 1\n");
    EXPECT_EQ(middle.reports, line.reports) << line.src;
  }
  // A line of its own that reads as an expression is still the entry.
  EXPECT_EQ(front_end("main = print 1\nf 3\n").entry, "(EApp (EVar f) (ELit (LInt 3)))");
}

// After a fault, what is left of the declaration goes without a further report; a later
// line of the same segment at the margin is read again.
TEST(FrontEnd, OneReportPerFault) {
  check_reports({
      {"f x = if x > 0 thn 1 else 2\n", "E0020 keyword_typo_expected 1:15"},
      // A stray or mismatched closer is the bracket check's to report.
      {"x = f (g 1))\n", "E0020 unexpected_close 1:11"},
      {"f x = (x + 1]\n", "E0020 mismatched_bracket 1:12"},
      {"g = \\x => x + 1\n", "E0020 expected_arrow_in_lambda 1:7"},
      // No report of the `}` the layout wrote after the branch.
      {"f n = case n of\n  0 = \"zero\"\n", "E0020 expected_arrow_in_case_branch 2:4"},
      // Read on as a string: the definition has its body.
      {"x = 'hello'\n", "E0001 single_quoted_string 1:4"},
      {"pub\nprivate\nd = 4\n", "E0020 expected_token 2:0"},
  });
  Front_end_result r = front_end("g = \\x => x + 1\n");
  EXPECT_EQ(r.entry, "(ECon Unit)");
  EXPECT_EQ(front_end("x = 'hello'\n").tree, "(DEquation x [] (ELit (LString hello)))");
  EXPECT_EQ(front_end("pub\nprivate\nd = 4\n").tree, "(DEquation d [] (ELit (LInt 4)))");
}

TEST(FrontEnd, NamespaceWithItsBraceOnTheHeaderLine) {
  const parse_test::Case cases[] = {
      {"namespace A.B { f = 1 }\ng = 2\n",
       "(DEquation A.B.f [] (ELit (LInt 1)))\n(DNamespace [A.B.f])\n(DEquation g [] (ELit (LInt 2)))", ""},
      {"namespace N {\n  f = 1\n}\ng = 2\n",
       "(DEquation N.f [] (ELit (LInt 1)))\n(DNamespace [N.f])\n(DEquation g [] (ELit (LInt 2)))", ""},
      // Empty namespaces at the margin: the braces the layout adds start no declaration.
      {"namespace E {}\ng = 2\n", "(DEquation g [] (ELit (LInt 2)))", ""},
      {"namespace E\ng = 2\n", "(DEquation g [] (ELit (LInt 2)))", ""},
      {"mutual\ng = 2\n", "(DEquation g [] (ELit (LInt 2)))", ""},
  };
  for (const auto& c : cases) {
    Front_end_result r = front_end(c.src);
    EXPECT_EQ(r.tree, c.tree) << c.src;
    EXPECT_EQ(r.reports, c.diags) << c.src;
    EXPECT_EQ(r.entry, "(ECon Unit)") << c.src;
  }
}

// What was found is worded by one rule: the end of a definition (a segment's fence) is
// not the end of the file.
TEST(FrontEnd, TheEndOfADefinitionIsNotTheEndOfTheFile) {
  check_reports({{"f = \\\ng = 1\n", "E0020 expected_param_after_lambda 1:5"}});
  EXPECT_EQ(message("f = \\\ng = 1\n", "en.toml", DetailLevel::Full),
            "expected a parameter after `\\`, found the end of the definition");
  EXPECT_EQ(message("f = \\\ng = 1\n", "fr.toml", DetailLevel::Full),
            "paramètre attendu après « \\ » ; trouvé : la fin de la définition");
  EXPECT_EQ(message("f = \\\n", "en.toml", DetailLevel::Full), "expected a parameter after `\\`, found the end of the file");
}

TEST(FrontEnd, AnOperatorThatEndsADefinition) {
  check_reports({
      {"f x = x +\ng = 2\n", "E0020 margin_operand 1:8"},
      {"f x = x +\n", "E0020 margin_operand 1:8"},
      {"f x = x +", "E0020 margin_operand 1:8"},
      {"f x = x `div`\ng = 2\n", "E0020 margin_operand 1:8"},
  });
  EXPECT_EQ(message("f x = x +\ng = 2\n", "en.toml", DetailLevel::Full),
            "the operator + ends its line, but the definition ends there: its right operand is missing");
  EXPECT_EQ(message("f x = x +\ng = 2\n", "fr.toml", DetailLevel::Full),
            "l'opérateur « + » termine sa ligne, mais la définition s'arrête là : son opérande de droite manque");
}

TEST(FrontEnd, AReservedWordAsAParameter) {
  check_reports({
      {"f type = type + 1\n", "E0020 keyword_as_param 1:2"},
      {"f of = of\n", "E0020 keyword_as_param 1:2"},
      {"f x where = x\ng = 1\n", "E0020 keyword_as_param 1:4"},
      {"f (x, y) if = 1\n", "E0020 keyword_as_param 1:9"},
      // A misspelt modifier before a declaration keyword stays that.
      {"pubb data T = A\n", "E0020 unknown_modifier 1:0"},
  });
  EXPECT_EQ(front_end("f x where = x\ng = 1\n").tree, "(DEquation g [] (ELit (LInt 1)))");
  EXPECT_EQ(message("f type = type + 1\n", "en.toml", DetailLevel::Full),
            "`type` is a reserved word and cannot name a parameter");
  EXPECT_EQ(message("f type = type + 1\n", "fr.toml", DetailLevel::Full),
            "« type » est un mot réservé et ne peut pas nommer un paramètre");
}

TEST(FrontEnd, AStrayCharacterIsReportedWhole) {
  check_reports({{"x = \xE2\x80\x9Chello\xE2\x80\x9D\n", "E0001 unexpected_char 1:4\nE0001 unexpected_char 1:10"}});
  EXPECT_EQ(message("x = \xE2\x80\x9Chello\xE2\x80\x9D\n", "en.toml", DetailLevel::Full),
            "unexpected character `\xE2\x80\x9C`");
  EXPECT_EQ(message("x = \xE2\x80\x9Chello\xE2\x80\x9D\n", "fr.toml", DetailLevel::Full, 1),
            "caractère inattendu « \xE2\x80\x9D »");
}

TEST(FrontEnd, OnlyALineIsMisaligned) {
  check_reports({{"main = do\n  for x xs\n    print x\n", "E0020 expected_token 2:8"}});
}

TEST(FrontEnd, ElifOnOneLine) {
  Front_end_result r = front_end("f c d = if c then 1 elif d then 2 else 3\n");
  EXPECT_EQ(r.reports, "E0020 false_friend_elif 1:20");
  EXPECT_EQ(r.tree,
            "(DEquation f [(PVar c) (PVar d)] (EKeyword if [(EVar c) (ELit (LInt 1)) "
            "(EKeyword if [(EVar d) (ELit (LInt 2)) (ELit (LInt 3))])]))");
  // An elif that a nested if took as its own stays in that if.
  r = front_end("f a b c = if a then if b then 1 elif c then 2 else 3 else 4\n");
  EXPECT_EQ(r.reports, "E0020 false_friend_elif 1:32");
  EXPECT_EQ(r.tree,
            "(DEquation f [(PVar a) (PVar b) (PVar c)] (EKeyword if [(EVar a) (EKeyword if [(EVar b) (ELit (LInt 1)) "
            "(EKeyword if [(EVar c) (ELit (LInt 2)) (ELit (LInt 3))])]) (ELit (LInt 4))]))");
}

// French words what was expected from [tokens] at full detail too; English keeps the
// grammar's short text there.
TEST(FrontEnd, FrenchNeverShowsTheGrammarsEnglish) {
  EXPECT_EQ(message("pub 1\n", "fr.toml", DetailLevel::Full),
            "attendu : une déclaration après « pub » ; trouvé : le nombre « 1 »");
  EXPECT_EQ(message("pub 1\n", "en.toml", DetailLevel::Full), "expected a declaration after 'pub', found the number `1`");
  EXPECT_EQ(message("pub 1\n", "en.toml", DetailLevel::Beginner),
            "Something is missing here: zorv expected a declaration after `pub`, but found the number `1`.");
}

// The forms the catalogue recommends are read without a report.
TEST(FrontEnd, RecommendedFormsParse) {
  for (const char* src : {"f xs = [y | x <- xs, y = x * 2]\n", "main = do\n  y = 2\n  print y\n",
                          "f x = if x > 0 then 1 else if x < 0 then -1 else 0\n", "f x = the Int 3\n"})
    EXPECT_EQ(front_end(src).reports, "") << src;
  // The comprehension form replaces `let`, which is refused there.
  EXPECT_NE(message("f xs = [y | x <- xs, let y = x * 2 in y]\n", "en.toml", DetailLevel::Full, 0)
                .find("[y | x <- xs, y = x * 2]"),
            std::string::npos);
}

}  // namespace
}  // namespace zorv
