// Golden tests of the declaration passes: every tests/desugar/golden/decl_passes/*.zorv
// (and *.idr, read in the Idris dialect) names on its first line the passes to run, in
// pipeline order ("-- passes: variants records deriving"). The output lists each pass's
// warnings where they are given and its diagnostics (the run stops at a failing pass),
// then the resulting program. The fresh-name counter of the deriving pass starts from 0
// for each file (and is put back afterwards), so the numbers do not depend on test order.
// ZORV_REGEN=1 rewrites the expected files instead of comparing; review the diff.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "decl_pass_fixture.h"
#include "desugar/deriving.h"
#include "desugar/records.h"
#include "desugar/variants.h"
#include "support/guard.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

using namespace decl_pass_test;
namespace fs = std::filesystem;

std::string run_passes(const fs::path& file, const std::string& text) {
  const bool idris = file.extension() == ".idr";
  LexResult lexed = Lexer::lex_full(syntax(), file.filename().string(), text, idris, false);
  auto [program, parse_diags] = Parser::parse_program(Layout::apply(syntax(), *lexed.tokens),
                                                      idris ? Parser::idris_options() : Parser::default_options());
  std::string out;
  for (const Diagnostic& d : parse_diags) out += "parser: " + diag_line(d) + "\n";

  std::istringstream first_line(text.substr(0, text.find('\n')));
  std::string word;
  std::vector<std::string> passes;
  while (first_line >> word)
    if (word != "--" && word != "passes:") passes.push_back(word);

  Restore<int64_t> counter(Deriving::state().fresh_counter, 0);
  for (const std::string& pass : passes) {
    Result<SurfaceProgram, std::vector<Diagnostic>> r = Err(std::vector<Diagnostic>{});
    if (pass == "variants") {
      r = Variants_desugar::desugar_program(program);
    } else if (pass == "records") {
      r = Record_desugar::desugar_program(program);
    } else if (pass == "deriving") {
      r = Deriving::desugar_program(program, {}, [&](const Diagnostic& w) { out += pass + ": " + diag_line(w) + "\n"; });
    } else {
      return "unknown pass " + pass + "\n";
    }
    if (!r.ok()) {
      for (const Diagnostic& d : r.error()) out += pass + ": " + diag_line(d) + "\n";
      return out;
    }
    program = std::move(r).value();
  }
  return out + Surface_dump::dump(program) + "\n";
}

TEST(DeclPassesGolden, EveryCaseMatchesItsDump) {
  testing_support::check_golden("tests/desugar/golden/decl_passes", {".zorv", ".idr"},
                                [](const std::string& path, const std::string& text) { return run_passes(path, text); });
}

}  // namespace
}  // namespace zorv
