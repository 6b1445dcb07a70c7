// Pipeline state, declaration texts, module search, qualification and signature spans.
#include <gtest/gtest.h>

#include <random>

#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "pipeline/pipeline.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

Diagnostic warn(const std::string& key) { return Diagnostic::make("W0001", key, Severity::Warning, Span::none, {}); }

TEST(PipelineState, WarningsKeepEmissionOrderAndReplayAppends) {
  Pipeline::reset_state();
  ASSERT_TRUE(Pipeline::gate_diags({warn("a")}).ok());
  ASSERT_TRUE(Pipeline::gate_diags({warn("b")}).ok());
  Pipeline::replay_warnings({warn("c")});
  auto err = Pipeline::gate_diags({warn("x"), Diagnostic::make("E0001", "e", Severity::Error, Span::none, {})});
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().size(), 2u);
  auto w = Pipeline::take_warnings();
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0].key, "a");
  EXPECT_EQ(w[2].key, "c");
  EXPECT_TRUE(Pipeline::take_warnings().empty());
}

TEST(PipelineState, ClauseTypoFallsBackOnBareNames) {
  Pipeline::reset_state();
  Pipeline::note_clause_typos({Diagnostic::make("W0011", "clause_name_typo", Severity::Warning, Span::none,
                                                {{"sig", "M.lenght"}, {"written", "lengt"}})});
  EXPECT_EQ(Pipeline::clause_typo_of("lenght").value_or(""), "lengt");
  EXPECT_EQ(Pipeline::clause_typo_of("M.lenght").value_or(""), "lengt");
  EXPECT_FALSE(Pipeline::clause_typo_of("other"));
}

TEST(PipelineState, QuickRefusesProofsAndRestores) {
  Pipeline::reset_state();
  auto [v, refused] = Pipeline::quick([] { return Pipeline::proof_allowed(); });
  EXPECT_FALSE(v);
  EXPECT_TRUE(refused);
  EXPECT_TRUE(Pipeline::proof_allowed());
  EXPECT_THROW(Pipeline::quick([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_TRUE(Pipeline::proof_allowed());
}

TEST(PipelineState, VerificationSwitchCountsPresenceOnly) {
  {
    testing_support::ScopedEnv env("ZORV_NO_VERIFY_PARSE", "0");
    Pipeline::reset_state();
    EXPECT_FALSE(std::get<1>(Pipeline::comfort_state()));
    EXPECT_TRUE(Pipeline::env_set("ZORV_NO_VERIFY_PARSE"));
  }
  testing_support::ScopedEnv env("ZORV_NO_VERIFY_PARSE", std::nullopt);
  Pipeline::reset_state();
  EXPECT_TRUE(std::get<1>(Pipeline::comfort_state()));
}

TEST(DeclReuse, BlankRangesKeepsLineFeedsAndLength) {
  std::mt19937 rng(7);
  const std::string text = "f x =\n  x + 1\n\ng : Int\ng = 2\n";
  for (int i = 0; i < 500; ++i) {
    std::uniform_int_distribution<int64_t> d(-5, static_cast<int64_t>(text.size()) + 5);
    std::vector<std::pair<int64_t, int64_t>> ranges{{d(rng), d(rng)}, {d(rng), d(rng)}};
    const std::string out = Decl_reuse::blank_ranges(text, ranges);
    ASSERT_EQ(out.size(), text.size());
    for (size_t k = 0; k < text.size(); ++k) ASSERT_EQ(out[k] == '\n', text[k] == '\n');
  }
}

TEST(ModuleSearch, BasesInOrder) {
  const Pipeline::Roots deps{{"dep", "/x/dep"}};
  EXPECT_EQ(Pipeline::module_search_bases(".", deps, "", {"dep", "M"}),
            (std::vector<std::string>{"./dep/M", "/x/dep/M"}));
  EXPECT_EQ(Pipeline::module_search_bases(".", deps, "", {"dep"}), (std::vector<std::string>{"./dep"}));
  EXPECT_EQ(Pipeline::module_search_bases(".", {}, "/std", {"A"}), (std::vector<std::string>{"./A", "/std/A"}));
  EXPECT_TRUE(Pipeline::is_idris_stdlib_import({"Data", "Vect"}));
  EXPECT_FALSE(Pipeline::is_idris_stdlib_import({"Prelude", "Types"}));
}

TEST(ModuleSearch, ResolverHidesDisk) {
  testing_support::TempDir dir;
  const std::string path = dir.write("M.zorv", "disk");
  CompileEnv env;
  EXPECT_EQ(Pipeline::read_module_source(env, path).value_or(""), "disk");
  env.source_resolver = std::make_shared<const Source_resolver>(
      [](const std::string&) -> std::optional<std::string> { return std::string("memory"); });
  EXPECT_EQ(Pipeline::read_module_source(env, path).value_or(""), "memory");
  EXPECT_FALSE(Pipeline::read_module_source(CompileEnv{}, dir.path() + "/none.zorv"));
}

}  // namespace
}  // namespace zorv
