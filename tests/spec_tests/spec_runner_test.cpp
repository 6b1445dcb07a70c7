// The test runner's pieces below the verdict printers: counts, relocation of claim
// diagnostics, claim layout, the test context and its caches, dependency reach, and the
// guard every evaluation of code under test goes through.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "loader/prelude_load.h"
#include "errors/render.h"
#include "pipeline/pipeline.h"
#include "spec_tests/relocate.h"
#include "spec_tests/spec_depends.h"
#include "spec_tests/spec_examples_batch.h"
#include "spec_tests/spec_results.h"
#include "spec_tests/spec_variants.h"
#include "test_support/test_support.h"

// A named namespace keeps the declarations below (Env, prelude_env) apart from those of the
// files batched with this one.
namespace zorv::spec_runner_cases {
namespace {

using Spec_runner::report_counts;
using Spec_runner::status_str;
using Spec_runner::TestStatus;
using Spec_runner::TestOutcome;
using Spec_runner::SpecReport;
using Spec_runner::SectionKind;
using Spec_runner::ReportCounts;
using Spec_runner::line_span;
using Spec_runner::relocate_example_diag;
using Spec_runner::relocate_to_line;
using Spec_runner::relocate_scope;
using Spec_runner::tuple_of_texts;
using Spec_runner::mentions_word;
using Spec_runner::all_in_decls;
using Spec_runner::owner_bypassed;
using Spec_runner::named_stub;
using Spec_runner::eval_outcome;
using Spec_runner::Crashed;
using Spec_runner::eval_expr;
using Spec_runner::example_pair_verdict;
using Spec_runner::ExampleVerdict;
using Spec_runner::compile_expr;
using Spec_runner::guarded_eval;
using Spec_runner::guarded_apply;
using Spec_runner::with_ctx_scope;
using Spec_runner::ctx_compile;
using Spec_runner::ctx_stats;
using Spec_runner::ctx_reset;
using Spec_runner::ctx_entry_for;
using Spec_runner::ctx_recency;
using Spec_runner::compile_strict;
namespace Verdict = Spec_runner::Verdict;
using Env = Spec_runner::Env;
namespace CT = Spec_claim_text;

// One environment is shared by all tests here, which loads the prelude once. Its identity matters
// as well: a context scope opened for a different CompileEnv object, even an equal copy, does not
// serve this one.
const Env& prelude_env() {
  static const Env env = [] {
    auto catalog = errors::Catalog::load(errors::Locale::En);
    return std::make_shared<const CompileEnv>(Cli::load_env(catalog.value(), {}));
  }();
  return env;
}

// The stop column adds the byte length to the column, which holds for ASCII text on one line. For
// a multi-byte character the caller has to correct stop.col.
Span at(const std::string& file, int64_t offset, int32_t line, int32_t col, int64_t len) {
  Span s;
  s.file = Sym(file);
  s.start = Position{int32_t(offset), line, col};
  s.stop = Position{int32_t(offset + len), line, col + int32_t(len)};
  return s;
}

TEST(SpecResults, CountsEveryStatus) {
  SpecReport r;
  std::vector<TestOutcome> outcomes;
  for (TestStatus s : {TestStatus::pass, TestStatus::fail, TestStatus::pending, TestStatus::timed_out,
                       TestStatus::crashed, TestStatus::untestable}) {
    TestOutcome o;
    o.status = s;
    outcomes.push_back(o);
  }
  r.sections.emplace_back(SectionKind::Examples, outcomes);
  // With one outcome of each status, the first two counts are 1, the third gathers three statuses,
  // the fourth holds the remaining one, and the last is the total of 6.
  EXPECT_EQ(report_counts(r), (ReportCounts{1, 1, 3, 1, 6}));
  EXPECT_EQ(report_counts(SpecReport{}), ReportCounts{});
  EXPECT_EQ(status_str(TestStatus::timed_out), "timed_out");
}

class Relocation : public ::testing::Test {
 protected:
  // line 1 "f = 1", line 2 "  examples", line 3 "    é + 1 ≡ True"
  const std::string file = "/r/reloc.zorv";
  const std::string text = "f = 1\n  examples\n    \xC3\xA9 + 1 \xE2\x89\xA1 True\n";
  // The path need not exist on disk: line and column lookups use the text registered here.
  // TearDown removes it again so that it does not leak into other tests.
  void SetUp() override { errors::Render::register_source(file, text); }
  void TearDown() override { errors::Render::clear_source(file); }
  SpecExample example() {
    SpecExample ex;
    ex.lhs = "\xC3\xA9 + 1";
    ex.rhs = "True";
    ex.written = "\xE2\x89\xA1";
    ex.line = 3;
    // The spans of an example name no file; the relocated diagnostics are expected to carry the
    // file passed to the call.
    ex.lhs_span = at("", 21, 3, 4, 6);
    // The left side is 6 bytes but 5 characters long, so the stop column computed by at, 10, is
    // set back to 9.
    ex.lhs_span->stop.col = 9;
    ex.rhs_span = at("", 32, 3, 12, 4);
    return ex;
  }
};

TEST_F(Relocation, LineSpans) {
  const auto l2 = line_span(file, 2);
  ASSERT_TRUE(l2);
  EXPECT_EQ(l2->start, (Position{8, 2, 2}));
  EXPECT_EQ(l2->stop, (Position{16, 2, 10}));
  EXPECT_FALSE(line_span(file, 9));
  EXPECT_FALSE(line_span(file, 0));
}

TEST_F(Relocation, ExampleClaims) {
  const SpecExample ex = example();
  const int64_t claim = 100;  // the claim starts at program offset 100
  // Offset of the right side within the claim. The left side begins at 2, as passed to the
  // relocation below; its 6 bytes and 2 bytes of separator put the right side at 10.
  const int64_t rhs_at = int64_t(ex.lhs.size()) + 4;
  struct Case {
    const char* what;
    Span in;
    Span out;
  } cases[] = {
      // the rhs "True" of the claim lands on the rhs, columns counted in characters
      {"rhs", at(file, claim + rhs_at, 1, 0, 4), at(file, 32, 3, 12, 4)},
      // the annotation of the claim text covers no side: the whole example
      {"literal", at(file, claim + rhs_at + 6, 1, 0, 3), [&] {
         // The length 0 fixes only the start. The stop is written by hand because the example
         // covers 15 bytes but 12 columns.
         Span s = at(file, 21, 3, 4, 0);
         s.stop = Position{36, 3, 16};
         return s;
       }()},
      {"declarations", at(file, 2, 1, 2, 1), at(file, 2, 1, 2, 1)},
      {"context file", at("ctx:///r/reloc.zorv", claim + 3, 1, 3, 2), at("ctx:///r/reloc.zorv", claim + 3, 1, 3, 2)},
  };
  // An offset below the claim's start, such as 2, lies in the declarations and is already right,
  // so it stays. A span in another file stays too, even where its offset, 103, would fall inside
  // the left side.
  for (const Case& c : cases) {
    Diagnostic d = Diagnostic::make("E0200", "type_mismatch", Severity::Error, c.in, {});
    EXPECT_EQ(relocate_example_diag(file, claim, 2, rhs_at, ex, d).primary.span, c.out) << c.what;
  }
  Diagnostic d = Diagnostic::make("E0200", "type_mismatch", Severity::Error, at(file, claim + 2, 1, 0, 1), {});
  // Offset 116 lies in the claim but beyond the right side, which ends at 114, so no source text
  // corresponds to that edit and it is dropped. The edit at offset 2 is in the declarations and is
  // kept.
  d.suggestions = {{at(file, claim + rhs_at + 6, 1, 0, 1), "x"}, {at(file, 2, 1, 2, 1), "y"}};
  const Diagnostic moved = relocate_example_diag(file, claim, 2, rhs_at, ex, d);
  ASSERT_EQ(moved.suggestions.size(), 1u);
  EXPECT_EQ(moved.suggestions[0].replacement, "y");
}

TEST_F(Relocation, LineAndScope) {
  Diagnostic d = Diagnostic::make("E0200", "type_mismatch", Severity::Error, at(file, 200, 1, 0, 3), {});
  EXPECT_EQ(relocate_to_line(file, 150, 0, d).primary.span, d.primary.span);
  EXPECT_EQ(relocate_to_line(file, 150, 2, d).primary.span, *line_span(file, 2));
  // a two-line scope copied from lines 1 and 2 with two columns of shift; the error sits on
  // the scope's second line at column 5
  SpecScope scope;
  scope.prefix = "let a = 1\n in let b = 2 in ";
  // Entry by entry, the source line each line of the prefix was copied from.
  scope.origins = {1, 2};
  scope.indent = 2;
  // The first prefix line is 9 bytes plus a newline, so 300 + 10 + 5 is column 5 of the second.
  Diagnostic in_scope = Diagnostic::make("E0200", "type_mismatch", Severity::Error, at(file, 300 + 10 + 5, 2, 5, 1), {});
  const Span s = relocate_scope(file, 300, scope, in_scope).primary.span;
  EXPECT_EQ(s.start, (Position{6 + 3, 2, 3}));
}

TEST(ClaimLayout, BatchPositions) {
  // Three claims of lengths L, L + 10 and L + 20: each component is 18 bytes longer than its
  // claim, and ", " separates them.
  std::vector<SpecExample> exs(3);
  exs[0].lhs = "1";
  exs[1].lhs = "12345678912";
  exs[2].lhs = "123456789123456789123";
  for (auto& e : exs) e.rhs = "2";
  // The length is measured from the claim itself, so the arithmetic below holds whatever text
  // surrounds the two sides.
  const int64_t len = CT::length(Spec_examples_batch::claim_t(exs[0]));
  const auto b = Spec_examples_batch::examples_batch_body("decls", exs);
  // The second component starts after the opening parenthesis, the first component and the
  // two-byte separator; the third follows by the same rule with a claim 10 bytes longer.
  const int64_t c2 = 1 + (len + 18) + 2, c3 = c2 + (len + 10 + 18) + 2;
  // Each claim sits behind a 17-byte function head, and a closing parenthesis makes up the 18
  // bytes per component. The extra 1 is the parenthesis of the tuple.
  EXPECT_EQ(b.claims[0].first, 1 + 17);
  EXPECT_EQ(b.claims[1].first, c2 + 17);
  EXPECT_EQ(b.claims[2].first, c3 + 17);
  // The same position counted from the start of the program instead of the expression: 5 bytes of
  // declarations and one separating byte come before it.
  EXPECT_EQ(b.claim_offsets[0], 18 + 6);
  // a single example is its function alone
  const auto one = Spec_examples_batch::examples_batch_body("", {exs[0]});
  // rfind with position 0 tests for a prefix. Without a tuple around it the single claim starts at
  // 17, not 18.
  EXPECT_EQ(one.expression.rfind("(\\(__u : Int) -> ", 0), 0u);
  EXPECT_EQ(one.claims[0].first, 17);

  auto [two, pos] = tuple_of_texts({CT::lit("abc"), CT::lit("de")});
  EXPECT_EQ(two, "(abc, de)");
  EXPECT_EQ(pos[1].first, 1 + 3 + 2);
  // One text alone gets no parentheses, so its position is not moved by one as in a tuple.
  EXPECT_EQ(tuple_of_texts({CT::lit("abc")}).first, "abc");
}

TEST(ClaimLayout, WholeWordsAndDeclarationErrors) {
  struct {
    const char* text;
    // A quote, an underscore or a letter next to f continues the identifier and rules out a match;
    // a blank, a parenthesis or the end of the text does not.
    bool found;
  } words[] = {{"f x", true}, {"f' x", false}, {"f_2 x", false}, {"gf x", false}, {"(f)", true}, {"", false}};
  for (const auto& w : words) EXPECT_EQ(mentions_word(w.text, "f"), w.found) << w.text;
  EXPECT_FALSE(mentions_word("f", ""));
  const std::string decls = "f = 1\n";
  auto diag = [](const std::string& file, int64_t offset) {
    return Diagnostic::make("E0200", "x", Severity::Error, at(file, offset, 1, 0, 1), {});
  };
  // The declarations are blamed when there is at least one diagnostic and none lies in this file
  // after their 6 bytes. Offset 7 is past them and turns the answer, while offset 40 in another
  // file does not count.
  EXPECT_FALSE(all_in_decls("/a.zorv", decls, {}));
  EXPECT_TRUE(all_in_decls("/a.zorv", decls, {diag("/a.zorv", 2), diag("/lib.zorv", 40)}));
  EXPECT_FALSE(all_in_decls("/a.zorv", decls, {diag("/a.zorv", 2), diag("/a.zorv", 7)}));
}

TEST(ExampleVerdicts, BypassOwnersAndOutcomes) {
  Diagnostic w = Diagnostic::make("W0008", "bypassed", Severity::Warning, Span::none,
                                  {{"name", "f"}, {"winner", "List.f"}});
  // The owner is compared by its last component, so A.B.f matches the warning about f. The pair
  // holds the bypassed name and the winner.
  EXPECT_EQ(owner_bypassed("A.B.f", {w}), (std::pair<std::string, std::string>{"f", "List.f"}));
  EXPECT_FALSE(owner_bypassed("g", {w}));
  EXPECT_FALSE(owner_bypassed(" ", {w}));
  EXPECT_TRUE(named_stub(Diagnostic::make("E0100", "undefined_declaration", Severity::Error, Span::none, {{"name", "f"}})));
  // A hole carries the name "?" and is not a declaration someone could go and write, so it does
  // not count as a named stub.
  EXPECT_FALSE(named_stub(Diagnostic::make("E0100", "undefined_declaration", Severity::Error, Span::none, {{"name", "?"}})));
  EXPECT_TRUE(std::holds_alternative<Crashed>(
      eval_outcome(Diagnostic::make("E0100", "division_by_zero", Severity::Error, Span::none, {}))));
}

// Two function values compared at run time: Incomparable, with the connective as written.
TEST(ExampleVerdicts, FunctionsAreIncomparable) {
  // Declared first so that it is destroyed last, after the evaluated values below.
  Gc_heap::Thread_scope collected;
  const Env& env = prelude_env();
  // Both functions are evaluated as one pair, whose two constructor arguments then serve as the
  // sides of the comparison.
  auto r = eval_expr(env, Eval::default_limits(), "/t/inc.zorv", "", "(\\x -> x + 1, \\y -> y)");
  ASSERT_TRUE(r.ok());
  SpecExample ex;
  ex.written = "-->";
  ex.line = 0;
  const ExampleVerdict v = example_pair_verdict("/t/inc.zorv", nullptr, std::nullopt, ex, r.value().con_args()[0],
                                                r.value().con_args()[1]);
  const auto* inc = std::get_if<Verdict::Incomparable>(&v);
  ASSERT_TRUE(inc);
  EXPECT_EQ(inc->conn, "-->");
  EXPECT_EQ(inc->kind, Spec_equal::Opaque_kind::Function);
}

// Code under test that ends the process is a run-time error of the item: the exit request
// never escapes the runner, whose status would then be the student's.
TEST(EvaluationGuard, ExitBecomesADiagnostic) {
  Gc_heap::Thread_scope collected;
  const Env& env = prelude_env();
  Pipeline::CompileResult c = compile_expr(env, "/t/exit.zorv", "stop : Int -> Int with IO\nstop n = exit n\n", "stop 7");
  ASSERT_TRUE(c.ok());
  // Evaluating stop 7 only yields an IO action, so this step succeeds. The exit happens when the
  // action is run, and that is where the error must appear.
  Eval::Eval_result action = guarded_eval(c.value().program, Eval::default_limits());
  ASSERT_TRUE(action.ok());
  Eval::Eval_result ran = Spec_runner::guarded_run(action.value());
  ASSERT_FALSE(ran.ok());
  EXPECT_EQ(ran.error().code, "E0100");
  EXPECT_EQ(ran.error().key, "exit_in_test");
  // The requested status is kept as a slot of the diagnostic instead of becoming the status of the
  // process.
  EXPECT_EQ(Diagnostic::slot(ran.error().slots, "status"), "7");
}

TEST(SpecDepends, ReachOfTopLevelBindings) {
  const Env& env = prelude_env();
  auto graph_of = [&](const std::string& text) {
    Pipeline::Compile_settings s;
    s.optimize = false;
    // The term read below is that of the last compilation, so it has to be fetched before another
    // compile_program replaces it.
    auto r = Pipeline::compile_program(*env, "/t/deps.zorv", text, s);
    EXPECT_TRUE(r.ok());
    return Spec_depends::of_term(*Pipeline::ann_source_term_of_last());
  };
  // Collecting into a set makes the comparison independent of the order in which the reach is
  // found.
  auto names = [](std::vector<Sym> xs) {
    std::set<std::string> out;
    for (Sym x : xs) out.insert(x.str());
    return out;
  };
  auto only = [](const char* n) { return [n](Sym s) { return s.view() == n; }; };
  const auto chain = graph_of("f : Int\nf = g 1 + length [1]\ng : Int -> Int\ng x = h\nh : Int\nh = 0\n");
  // f uses g and g uses h, so both are reached. The root is not in its own reach, and neither is
  // length, which comes from the prelude.
  EXPECT_EQ(names(Spec_depends::reach(chain, only("f"))), (std::set<std::string>{"g", "h"}));
  EXPECT_TRUE(Spec_depends::reach(chain, [](Sym) { return false; }).empty());
  const auto cycle = graph_of("f : Int -> Int\nf x = g x\ng : Int -> Int\ng x = f x\n");
  // In a cycle the root does appear, because it is reached again through g. The walk must also end
  // although the graph does not.
  EXPECT_EQ(names(Spec_depends::reach(cycle, only("f"))), (std::set<std::string>{"f", "g"}));
  EXPECT_TRUE(Spec_depends::reach(Spec_depends::empty(), [](Sym) { return true; }).empty());
  // Numbers without an engine answer null, so a caller has to test the pointer.
  EXPECT_EQ(Spec_engine::on(0), nullptr);
  EXPECT_EQ(Spec_engine::on(1000000), nullptr);
}

// A folder with a module A and units importing it: units with an import context.
class TestContext : public ::testing::Test {
 protected:
  std::filesystem::path dir;
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folder.
    dir = std::filesystem::temp_directory_path() / ("zorv_ctx_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    write("A.zorv", "module A\n\npub twice : Int -> Int\ntwice x = x * 2\n");
    // Clears the contexts and their counters. The tests compare absolute numbers of builds and
    // rebases, which would be off after any earlier test.
    ctx_reset();
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string write(const std::string& name, const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // its path is returned.
    std::ofstream(dir / name) << text;
    return (dir / name).string();
  }
};

TEST_F(TestContext, ScopeTagsShareBuildsThroughTheRebaseTable) {
  const Env& env = prelude_env();
  const std::string decls = "import A\n\nf : Int -> Int\nf x = A.twice x + 1\n";
  const std::string file = write("Main.zorv", decls);
  // Opens a scope of its own for each call; the tag is the only thing that differs between the two
  // compilations.
  auto compile_in = [&](const std::string& tag) {
    return with_ctx_scope(env, tag, [&] { return ctx_compile(env, file, decls, "f 2"); });
  };
  auto first = compile_in("one");
  // There are two layers to check: an empty optional means no context was available, and the inner
  // result tells whether the compilation succeeded.
  ASSERT_TRUE(first && first->ok());
  EXPECT_EQ(ctx_stats().builds, 1);
  auto second = compile_in("two");
  ASSERT_TRUE(second && second->ok());
  EXPECT_EQ(ctx_stats().builds, 1);  // not elaborated again
  EXPECT_EQ(ctx_stats().rebases, 1);
  // outside any scope, or in a scope of another environment, there is no context
  EXPECT_FALSE(ctx_compile(env, file, decls, "f 2"));
  // A copy has the same content but another address, and the scope opened for it does not serve
  // env: contexts are tied to the environment object.
  auto other = std::make_shared<const CompileEnv>(*env);
  EXPECT_FALSE(with_ctx_scope(other, "", [&] { return ctx_compile(env, file, decls, "f 2"); }));
}

TEST_F(TestContext, TheThirtyThirdFileEvictsTheLeastRecent) {
  const Env& env = prelude_env();
  with_ctx_scope(env, "", [&] {
    for (int i = 0; i < 33; ++i) {
      // The text differs for each file, so every entry has to be built. The files are never
      // written, since the declarations are passed along with the path.
      const std::string decls = "f : Int\nf = " + std::to_string(i) + "\n";
      ASSERT_TRUE(ctx_entry_for(env, (dir / ("U" + std::to_string(i) + ".zorv")).string(), decls));
    }
  });
  const std::vector<std::string> keys = ctx_recency();
  ASSERT_EQ(keys.size(), 32u);
  // The leading U in the pattern keeps U10, U20 and U30 from matching, so this looks for the first
  // file alone.
  for (const std::string& k : keys) EXPECT_EQ(k.find("U0.zorv"), std::string::npos);
  // The list runs from the most to the least recently used. Eviction does not lower the build
  // counter, which stays at 33 with 32 entries left.
  EXPECT_NE(keys.front().find("U32.zorv"), std::string::npos);
  EXPECT_EQ(ctx_stats().builds, 33);
}

TEST_F(TestContext, FailedDeclarationsAnswerWithoutCompilingAgain) {
  const Env& env = prelude_env();
  const std::string broken = "g : Int\ng = 1 + \"x\"\n";
  const std::string file = write("Broken.zorv", broken);
  with_ctx_scope(env, "", [&] {
    // Declarations that do not compile yield no context at all, so the caller gets an empty
    // optional and turns to compile_strict for the diagnostics.
    EXPECT_FALSE(ctx_compile(env, file, broken, "1"));
    auto first = compile_strict(env, file, broken, broken + "\n1\n");
    ASSERT_FALSE(first.ok());
    // Taken after the first failure, so that any compilation made for the second request would
    // show. The two programs differ in their last line but share the declarations that fail.
    const int64_t compiles = Pipeline::file_compiles();
    // the same declarations failure answers again without compiling
    auto again = compile_strict(env, file, broken, broken + "\n2\n");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(Pipeline::file_compiles(), compiles);
  });
}

// The reach of a file's declarations, from its context's compiled term.
TEST_F(TestContext, ReachOfTheDeclarations) {
  const Env& env = prelude_env();
  const std::string decls = "f : Int\nf = g 1\n\ng : Int -> Int\ng x = h + x\n\nh : Int\nh = 0\n\nk : Int\nk = 2\n";
  const std::string file = write("Reach.zorv", decls);
  // The resolver is both created and called inside the scope, because it reads the context that
  // the scope makes available. k is compiled with the rest but stays out of the result, as f does
  // not lead to it.
  std::vector<Sym> reached = with_ctx_scope(env, "", [&] {
    return Spec_runner::reach_resolver(env, file, decls)([](Sym s) { return s.view() == "f"; });
  });
  std::set<std::string> names;
  for (Sym s : reached) names.insert(s.str());
  EXPECT_EQ(names, (std::set<std::string>{"g", "h"}));
}

}  // namespace
}  // namespace zorv::spec_runner_cases

namespace zorv::spec_runner_cases {
namespace {

// A definition written in three variants, the second wrong: its example runs three times and
// the second run decides; a declaration asking for more variants than are written is listed.
TEST(Variants, ExamplesRunOncePerVariant) {
  Gc_heap::Thread_scope collected;
  const Env& env = prelude_env();
  const std::string file = "/t/variants.zorv";
  const std::string text =
      "double : Int -> Int\ndouble n = n * 2\n"
      "variant wrong\ndouble n = n + 1\n"
      "variant plus\ndouble n = n + n\n"
      "  examples\n    double 2 \xE2\x89\xA1 4\n    double 1 \xE2\x89\xA1 2\n"
      "  variants 4\n";
  // extract takes no syntax argument, so the operator table has to be set before it is called.
  Spec_block::set_syntax(env->syntax);
  const auto sb = Spec_block::extract(text);
  errors::Render::register_source(file, text);
  // expand is told through these three functions how to read the owner and scope of an item and
  // how to give it another scope, so it needs no knowledge of examples itself.
  auto owner = [](const SpecExample& e) { return e.fn; };
  auto scope = [](const SpecExample& e) { return e.scope; };
  auto with_scope = [](SpecExample e, const SpecScope& s) {
    e.scope = s;
    return e;
  };
  const auto expanded = Spec_runner::expand(sb->variants, owner, scope, with_scope, sb->examples);
  // Two examples times three definitions: the plain one, wrong and plus.
  ASSERT_EQ(expanded.flat.size(), 6u);
  const RunLimits limits = Eval::with_limits(Eval::default_limits(), true, LimitHost::cli, nullptr, nullptr);
  const auto verdicts = with_ctx_scope(env, "", [&] {
    return Spec_runner::compute_examples(env, limits, file, sb->code, expanded.flat);
  });
  auto pass = [](const ExampleVerdict& v) { return std::holds_alternative<Verdict::Pass>(v); };
  // The flat verdicts are folded back to one per example, and a failing variant decides. double 2
  // gives 4, 3 and 4, so wrong makes it a mismatch; double 1 gives 2 three times, since 1 + 1
  // equals 1 * 2, and passes.
  const auto folded = Spec_runner::fold(expanded, pass, verdicts);
  ASSERT_EQ(folded.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<Verdict::Mismatch>(folded[0].first));
  const auto catalog = errors::Catalog::load(errors::Locale::En).value();
  EXPECT_EQ(Spec_runner::variant_label(catalog, "ex", folded[0].second), "ex  (variant \xE2\x80\x9Cwrong\xE2\x80\x9D)");
  EXPECT_TRUE(pass(folded[1].first));
  EXPECT_EQ(Spec_runner::variant_label(catalog, "ex", folded[1].second), "ex  (all 3 variants pass)");
  // Without a variant note the label is left as it was.
  EXPECT_EQ(Spec_runner::variant_label(catalog, "ex", std::nullopt), "ex");
  const auto listed = Spec_runner::variants_required_failures(catalog, sb->variants);
  ASSERT_EQ(listed.size(), 1u);
  // The definition without a variant heading counts as written, which makes three against the four
  // asked for.
  EXPECT_EQ(listed[0].second, "double: 3 variants written, 4 required");
  errors::Render::clear_source(file);
}

}  // namespace
}  // namespace zorv::spec_runner_cases

namespace zorv::spec_runner_cases {
namespace {

TEST(PropertyClaims, Texts) {
  SpecProperty p;
  p.binders = {PropertyBinder{"x", std::string("Int"), std::nullopt, {}}, PropertyBinder{"y", std::nullopt, std::nullopt, {}}};
  p.guard = "x > 0";
  p.shape = Spec_block::Holds{"x + y > y"};
  p.parsed = true;
  // The guard comes first, so a trial can tell an unmet precondition from a false body. The pair
  // form below leaves the guard out and sets the body against True.
  EXPECT_EQ(CT::text(Spec_runner::claim_parts_t(p)), "(x > 0, (x + y > y : Bool))");
  EXPECT_EQ(CT::text(Spec_runner::claim_pair_t(p)), "((x + y > y : Bool), True)");
  // A binder with a type is written in parentheses with its annotation, one without stays bare for
  // inference to settle.
  EXPECT_EQ(CT::text(*Spec_runner::property_lambda(p)), "(\\(x : Int) -> \\y -> (x > 0, (x + y > y : Bool)))");
  EXPECT_EQ(Spec_runner::curry_lambda({"x", "y"}, "b"), "(\\x -> \\y -> b)");
  p.binders.clear();
  EXPECT_FALSE(Spec_runner::property_lambda(p));
  EXPECT_EQ(Spec_runner::seed_expr_s("s0", 0), "s0");
  // The count is the number of nextSeed calls wrapped around the seed, so 0 leaves the seed
  // expression itself.
  EXPECT_EQ(Spec_runner::seed_expr_s("s0", 2), "(nextSeed (nextSeed s0))");
  // The laziness of the type is dropped in the annotation: a lazy Int asks for a generator of Int.
  EXPECT_EQ(Spec_runner::gen_arg(Core::ty_lazy(Core::ty_int()), "s0"), "((gen : Int -> Int) s0)");
  // The arguments are the trials that met the precondition and those that did not, so the total
  // shown is 3 + 97 = 100.
  EXPECT_EQ(Spec_runner::gaveup_msg(3, 97).rfind("precondition held too rarely: 3 of 100 (3%)", 0), 0u);
  EXPECT_TRUE(Spec_runner::contains_arrow(std::string("Int -> Int")));
  EXPECT_FALSE(Spec_runner::contains_arrow(std::nullopt));
}

// Binder types come from the lambda's type; a variable nothing constrains defaults to Int.
TEST(PropertyClaims, BinderTypes) {
  const Env& env = prelude_env();
  SpecProperty p;
  p.binders = {PropertyBinder{"xs", std::nullopt, std::nullopt, {}}};
  // Comparing xs with the empty list fixes it as a list but says nothing about its elements, so
  // the element type is the one that defaults to Int.
  p.shape = Spec_block::Equiv{"xs", "[]"};
  p.connector = "\xE2\x89\xA1";
  auto types = Spec_runner::property_var_types(env, "/t/prop.zorv", "", p);
  ASSERT_TRUE(types.ok()) << (types.ok() ? "" : types.error()[0].code + " " + types.error()[0].key);
  ASSERT_EQ(types.value().size(), 1u);
  EXPECT_EQ(Core::pp_ty(types.value()[0]), "List Int");
  SpecProperty none;
  none.shape = Spec_block::Holds{"True"};
  // Without binders there is no lambda to infer from, and the answer is a successful, empty list
  // rather than an error.
  EXPECT_TRUE(Spec_runner::property_var_types(env, "/t/prop.zorv", "", none).value().empty());
  // fewer arrows than binders: Int for every binder
  p.binders.push_back(PropertyBinder{"n", std::nullopt, std::nullopt, {}});
  // The type Int has no arrow to take a binder type from, yet the result keeps one entry per
  // binder, here two.
  EXPECT_EQ(Spec_runner::property_tys_of_lambda_ty(p, Core::ty_int()).size(), 2u);
}

}  // namespace
}  // namespace zorv::spec_runner_cases
