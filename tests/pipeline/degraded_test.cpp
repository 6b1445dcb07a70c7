// Stubbing one file, the rejection lookup and its snapshot, and the reuse switch, without
// compiling (the compiling paths have golden files under tests/pipeline/context).
#include <gtest/gtest.h>

#include <cstdlib>

#include "loader/prim_table.h"
#include "pipeline/degraded.h"
#include "pipeline/pipeline.h"
#include "support/guard.h"

namespace zorv {
namespace {

// Checks how a file with errors is blanked so that the rest can still be used, how rejected names
// are looked up, and that the reuse switch disables reuse. The environment built here has no
// prelude, which is enough because the tests only need declarations to be parsed. The rejection
// tables and the reuse sessions are process-wide, so the tests that touch them reset them or
// restore what they change.
CompileEnv bare_env() {
  return Pipeline::env_without_prelude(Syntax_def::load_default().value(), Cli::primitive_table());
}

// The span is empty (start equals stop) and only its offset varies, so the offset alone decides
// which declaration an error falls in.
Diagnostic error_at(const std::string& file, int64_t offset, std::string key = "type_mismatch") {
  Span s;
  s.file = Sym(file);
  s.start = Position{int32_t(offset), 1, 0};
  s.stop = s.start;
  return Diagnostic::make("E0200", std::move(key), Severity::Error, s, {});
}

TEST(StubFile, BlanksWholeFunctionsAndKeepsEveryLineFeed) {
  const std::string text = "f : Int\nf = 1\n\ng 0 = 1\ng n = 2\n\nh = 3\n";
  // g2 is 23 and h is 32. In the last case upto is 26, so blanking stops after the three
  // characters "g n" and leaves " = 2" in place.
  const int64_t g2 = int64_t(text.find("g n")), h = int64_t(text.find("h ="));
  struct Case {
    const char* what;
    std::vector<Diagnostic> diags;
    std::optional<int64_t> upto;
    std::string blanked;
    std::vector<std::string> names;
  } cases[] = {
      {"an error in g's second equation blanks both", {error_at("a.zorv", g2 + 2)}, std::nullopt,
       "f : Int\nf = 1\n\n       \n       \n\nh = 3\n", {"g", "g"}},
      {"a signature's error blanks it alone", {error_at("a.zorv", 2)}, std::nullopt,
       "       \nf = 1\n\ng 0 = 1\ng n = 2\n\nh = 3\n", {}},
      {"an error at or after upto is not used", {error_at("a.zorv", h)}, h, text, {}},
      {"no range reaches past upto", {error_at("a.zorv", g2)}, g2 + 3,
       "f : Int\nf = 1\n\n       \n    = 2\n\nh = 3\n", {"g", "g"}},
  };
  for (const auto& c : cases) {
    Pipeline::Stubbed s = Pipeline::stub_file(bare_env(), "a.zorv", text, c.diags, c.upto);
    EXPECT_EQ(s.text, c.blanked) << c.what;
    // Equal length keeps every offset in the blanked text valid for the original. It is asserted
    // because the loop below indexes both strings.
    ASSERT_EQ(s.text.size(), text.size()) << c.what;
    for (size_t i = 0; i < text.size(); ++i) EXPECT_EQ(text[i] == '\n', s.text[i] == '\n') << c.what;
    std::vector<std::string> names;
    // One pair is expected per blanked equation, hence g twice; a blanked signature adds none.
    for (const auto& [n, ds] : s.pairs) names.push_back(n);
    EXPECT_EQ(names, c.names) << c.what;
  }
}

TEST(Rejections, LookupFallsBackToTheFirstKeyOfTheSameBareName) {
  const Pipeline::Stub_snapshot saved = Pipeline::stub_tables_snapshot();
  // Restores the saved tables even when the ASSERT below leaves the test early.
  ScopeExit back([&] { Pipeline::stub_tables_restore(saved); });
  Pipeline::stub_tables_restore({{{"A.size", {error_at("a.zorv", 1)}}, {"B.size", {error_at("b.zorv", 2)}}},
                                 {{"lenght", "length"}}});
  // "size" is not itself a key, so the first key ending in it, A.size, answers; the full key
  // B.size finds its own entry.
  ASSERT_TRUE(Pipeline::rejection_of("size"));
  EXPECT_EQ(Pipeline::rejection_of("size")->front().primary.span.file.str(), "a.zorv");
  EXPECT_EQ(Pipeline::rejection_of("B.size")->front().primary.span.file.str(), "b.zorv");
  EXPECT_FALSE(Pipeline::rejection_of("other"));
  EXPECT_EQ(Pipeline::clause_typo_of("lenght"), "length");
  Pipeline::stub_tables_reset();
  EXPECT_FALSE(Pipeline::rejection_of("size"));
  EXPECT_FALSE(Pipeline::clause_typo_of("lenght"));
}

TEST(DeclReuse, SwitchedOffOpensNoSession) {
  Decl_reuse::reset_sessions();
  setenv("ZORV_NO_DECL_REUSE", "1", 1);
  ScopeExit back([] { unsetenv("ZORV_NO_DECL_REUSE"); });
  const CompileEnv env = bare_env();
  auto groups = std::make_shared<const std::vector<BindingGroup>>();
  Decl_reuse::open_compile(false, "unit", groups,
                           [env](const std::string& f, const std::string& t) { return Pipeline::parse_decls_only(env, f, t); },
                           [](const std::string&) { return std::optional<std::string>(); });
  const std::string text = "f : Int\nf = 1\n";
  // Accepts either no view or a view identical to the text; the next line is stricter and requires
  // no view.
  EXPECT_EQ(Decl_reuse::blanked_view("a.zorv", text).value_or(text), text);
  EXPECT_FALSE(Decl_reuse::blanked_view("a.zorv", text));
  BindingGroup g;
  g.bindings.push_back(CoreBinding{Sym("f"), std::nullopt, Core::mk(Kind::IntLit{Big_int(int64_t{1})})});
  // With reuse off, the group passed in comes back alone, with nothing restored and both counters
  // still at zero.
  auto done = Decl_reuse::finish({g});
  ASSERT_TRUE(done);
  EXPECT_EQ(done->restored, 0);
  ASSERT_EQ(done->groups.size(), 1u);
  EXPECT_FALSE(Decl_reuse::reused_last_build());
  EXPECT_EQ(Decl_reuse::stats(), (std::pair<int64_t, int64_t>{0, 0}));
}

}  // namespace
}  // namespace zorv
