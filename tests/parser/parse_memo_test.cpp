// The per-parse table of rule results changes no result: every corpus and golden file, and
// nested programs whose trials fail and are read again, give the same tree, spans, specs and
// diagnostics with the table and without it.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "parser/parse_memo.h"
#include "program_fixture.h"
#include "support/text.h"

namespace zorv {
namespace {

namespace fs = std::filesystem;

std::string everything(std::string_view text, ParseOptions options) {
  auto [p, ds] = Parser::parse_program(parse_test::tokens(text), options);
  Surface_dump::Options o;
  o.spans = true;
  std::string out = Surface_dump::dump(p, o);
  for (const Diagnostic& d : ds) out += "\n" + parse_test::diag_line(d);
  return out;
}

void same_with_and_without_table(std::string_view text, const std::string& what) {
  ParseOptions options = what.size() > 4 && what.substr(what.size() - 4) == ".idr" ? Parser::idris_options()
                                                                                   : Parser::default_options();
  std::string with = everything(text, options);
  Parser::Parse_memo::set_enabled(false);
  std::string without = everything(text, options);
  Parser::Parse_memo::reset();
  EXPECT_EQ(with, without) << what;
}

TEST(ParseMemo, SourceFilesReadTheSame) {
  for (const char* dir : {"tests/parser/corpus", "tests/parser/golden", "fuzz/corpus/parser"}) {
    for (const auto& e : fs::directory_iterator(fs::path(ZORV_SOURCE_DIR) / dir)) {
      if (e.path().extension() != ".zorv" && e.path().extension() != ".idr") continue;
      same_with_and_without_table(Text::read_file(e.path().string()).value_or(""), e.path().filename().string());
    }
  }
}

TEST(ParseMemo, NestedTrialsReadTheSame) {
  auto indent = [](int k) { return std::string(static_cast<size_t>(2 * k), ' '); };
  // Declarations deeper than their blocks, whose loops warn: each is tried, then re-read.
  std::string deeper = "f = do\n";
  for (int i = 0; i < 8; ++i)
    deeper += indent(2 * i + 1) + "while c\n" + indent(2 * i + 3) + "x\n" + indent(2 * i + 2) + "g" +
              std::to_string(i) + " = do\n";
  deeper += indent(18) + "pure 1\n";
  same_with_and_without_table(deeper, "deeper declarations");
  // One-line statement lists nested in handler clauses.
  std::string inline_lists = "n = ";
  for (int i = 0; i < 8; ++i) inline_lists += "handle e with op -> y = ";
  same_with_and_without_table(inline_lists + "1\n", "nested clause bodies");
  // Spec sections nested in the claims of spec sections.
  std::string specs = "s x = x\n";
  for (int i = 0; i < 6; ++i)
    specs += indent(2 * i + 1) + "examples\n" + indent(2 * i + 2) + "s " + std::to_string(i) + " --> do\n";
  same_with_and_without_table(specs + indent(14) + "1\n", "nested spec sections");
  // A misspelt then: the repair reads the if again with the word as the keyword.
  same_with_and_without_table("f = do\n  if x thn\n    a = 1\n    b\n  else c\n", "then repair");
}

// The constraint trial of a type is skipped when no `=>` lies ahead before the fence: the
// `=>` of a later declaration, or one that only a bad type reaches, must not change a result.
TEST(ParseMemo, ConstraintTrialsReadTheSame) {
  for (const char* text : {
           "f : Int -> Int\nf x = x\ng : Eq a => a -> Bool\ng x = x == x\n",
           "h : (Eq a, Show a)\n  => a -> String\nh x = show x\n",
           "k : Eq a\n  => a -> a\nk x = x\n",
           "m : Int => Int\nm = 1\n",
           "n : Maybe (List a) -> Int\nn _ = 0\np : (Ord a) => a\np = q\n",
           "r : (Eq a, Int) => a\nr = r\n",
       })
    same_with_and_without_table(text, text);
}

}  // namespace
}  // namespace zorv
