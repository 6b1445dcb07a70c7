// Golden tests of the declaration passes: every tests/desugar/golden/decl_passes/*.zorv
// (and *.idr, read in the Idris dialect) names on its first line the passes to run, in
// pipeline order ("-- passes: variants records deriving"). The output lists each pass's
// warnings where they are given and its diagnostics (the run stops at a failing pass),
// then the resulting program. The fresh-name counter of the deriving pass starts from 0
// for each file (and is put back afterwards), so the numbers do not depend on test order.
// ZORV_UPDATE_GOLDEN=1 rewrites the expected files instead of comparing; review the diff.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "decl_pass_fixture.h"
#include "desugar/deriving.h"
#include "desugar/records.h"
#include "desugar/variants.h"
#include "support/guard.h"

namespace zorv {
namespace {

using namespace decl_pass_test;
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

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
  const fs::path dir = fs::path(ZORV_SOURCE_DIR) / "tests/desugar/golden/decl_passes";
  const char* update = std::getenv("ZORV_UPDATE_GOLDEN");
  const bool rewrite = update && std::string(update) == "1";
  std::vector<fs::path> inputs;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".zorv" || e.path().extension() == ".idr") inputs.push_back(e.path());
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty());
  for (const fs::path& in : inputs) {
    std::string got = run_passes(in, slurp(in));
    fs::path expected_path = in;
    expected_path += ".out";
    if (rewrite) {
      std::ofstream(expected_path, std::ios::binary) << got;
      continue;
    }
    ASSERT_TRUE(fs::exists(expected_path)) << "missing " << expected_path << " (run with ZORV_UPDATE_GOLDEN=1)";
    EXPECT_EQ(got, slurp(expected_path)) << in.filename();
  }
}

}  // namespace
}  // namespace zorv
