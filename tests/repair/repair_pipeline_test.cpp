// The repairs that prove their suggestions by compiling: type-error rewrites, clause-name
// typos and `rewrite_compiles`, against the shipped Prelude and the real stage driver.
#include <gtest/gtest.h>

#include "loader/prelude_load.h"
#include "errors/catalog.h"
#include "pipeline/compile.h"
#include "pipeline/pipeline.h"
#include "repair/clause_typos.h"
#include "repair/repair_fixture.h"
#include "repair/type_repair.h"
#include "test_support/test_support.h"

namespace zorv::Repair {
namespace {

using testing_fixture::syntax;
using testing_support::ScopedEnv;
using testing_support::source_path;

const std::string file = "/repair/unit.zorv";

const CompileEnv& env() {
  static const CompileEnv* e = [] {
    ScopedEnv prelude("ZORV_PRELUDE", source_path("lib/Prelude.zorv"));
    auto catalog = errors::Catalog::load_from_file(source_path("data/errors/en.toml"));
    return new CompileEnv(Cli::load_env(catalog.value(), {}));
  }();
  return *e;
}

std::vector<Diagnostic> errors_of(const std::string& text) {
  auto r = Pipeline::compile_program(env(), file, text);
  return r.ok() ? std::vector<Diagnostic>{} : r.error();
}

std::vector<std::string> suggestions(const Diagnostic& d) {
  std::vector<std::string> out;
  for (const auto& s : d.suggestions) out.push_back(s.replacement);
  return out;
}

// The real check function, counting the compilations it runs.
struct Counting_check {
  int calls = 0;
  Check fn() {
    return [this](const std::string& candidate) {
      ++calls;
      return Pipeline::check_candidate(env(), file, {}, candidate);
    };
  }
};

Span span_at(const std::string& text, int line, const std::string& word) {
  size_t start = 0;
  for (int l = 1; l < line; ++l) start = text.find('\n', start) + 1;
  const size_t at = text.find(word, start);
  Span s;
  s.file = Sym(file);
  s.start = {int32_t(at), line, int32_t(at - start)};
  s.stop = {int32_t(at + word.size()), line, int32_t(at + word.size() - start)};
  return s;
}

Diagnostic mismatch_at(const std::string& text, int line, const std::string& word, Slots slots = {}) {
  return Diagnostic::make("E0200", "type_mismatch", Severity::Error, span_at(text, line, word), std::move(slots));
}

std::vector<Diagnostic> refine(const std::string& text, const std::vector<Diagnostic>& diags, Check check,
                               bool checking = false) {
  return refine_types(syntax(), {}, *env().fixity, file, text, check, diags, checking);
}

TEST(TypeRepair, TheStageDriverAddsTheProvedLine) {
  const std::string total = "total : List Int -> Int\ntotal xs = length xs\n\n";
  struct Case {
    std::string source;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // the last argument swallows the operator application
      {total + "count : Int -> List Int -> Int\ncount x ys = total x :: ys\n", {"count x ys = total (x :: ys)"}},
      // a bridge (here a one-element list) is tried before the parentheses move
      {total + "count : Int -> List Int -> Int\ncount x ys = let n = total x :: ys in 0\n",
       {"count x ys = let n = total [x] :: ys in 0"}},
      // exchanged arguments
      {"pad : Int -> String -> String\npad n s = s\n\nmain : String\nmain = pad \"ab\" 3\n", {"main = pad 3 \"ab\""}},
      // an error over two lines is never repaired
      {total + "count : Int -> List Int -> Int\ncount x ys = total x\n  :: ys\n", {}},
  };
  for (const Case& c : cases) {
    const std::vector<Diagnostic> errors = errors_of(c.source);
    ASSERT_FALSE(errors.empty()) << c.source;
    EXPECT_EQ(suggestions(errors.front()), c.expected) << c.source;
  }
}

TEST(TypeRepair, TheSwitchDecidesTheCompilationsOfACheck) {
  const std::string text =
      "total : List Int -> Int\ntotal xs = length xs\n\ncount : Int -> List Int -> Int\ncount x ys = total x :: ys\n";
  const auto [segmented, verify, repair] = Pipeline::comfort_state();
  auto compilations = [&, segmented = segmented, verify = verify, repair = repair](bool on) {
    Pipeline::set_comfort(segmented, verify, on);
    const int before = Pipeline::file_compiles();
    const std::vector<Diagnostic> errors = errors_of(text);
    Pipeline::set_comfort(segmented, verify, repair);
    EXPECT_EQ(errors.size(), 1u);
    return Pipeline::file_compiles() - before;
  };
  EXPECT_EQ(compilations(false), 1);
  // the unit, the one-element list that does not compile, the moved parenthesis that does
  EXPECT_EQ(compilations(true), 3);
}

TEST(TypeRepair, RanksAreTriedInOrderAndOnlyFaithfulRewritesCount) {
  const std::string text =
      "double : Int -> Int\ndouble n = n * 2\n\ntriple : Int -> Int\ntriple n = n * 3\n\n"
      "main : Int\nmain = double 3\n\nsum2 : Int\nsum2 = 1 + 3\n";
  Counting_check check;
  // "-" compiles as a negation, which is not the call it should be: never suggested; the
  // second rank's word is
  auto out = refine(text, {mismatch_at(text, 8, "3", {{"bridges", "-|negate abs"}})}, check.fn());
  EXPECT_EQ(suggestions(out.front()), (std::vector<std::string>{"main = double (negate 3)", "main = double (abs 3)"}));
  // the first rank verified, the second is not tried
  out = refine(text, {mismatch_at(text, 8, "3", {{"bridges", "negate|abs"}})}, check.fn());
  EXPECT_EQ(suggestions(out.front()), (std::vector<std::string>{"main = double (negate 3)"}));
  // an operand of an infix operator gets no parentheses
  out = refine(text, {mismatch_at(text, 11, "3", {{"bridges", "negate"}})}, check.fn());
  EXPECT_EQ(suggestions(out.front()), (std::vector<std::string>{"sum2 = 1 + negate 3"}));
  // the other mode of the called function
  out = refine(text, {mismatch_at(text, 8, "3", {{"mode_twins", "triple"}})}, check.fn());
  EXPECT_EQ(suggestions(out.front()), (std::vector<std::string>{"main = triple 3"}));
}

TEST(TypeRepair, BudgetAndCandidateChecks) {
  std::string text = "double : Int -> Int\ndouble n = n * 2\n\n";
  std::vector<Diagnostic> diags;
  for (int i = 0; i < 4; ++i) text += "v" + std::to_string(i) + " : Int\nv" + std::to_string(i) + " = double 3\n";
  for (int i = 0; i < 4; ++i) diags.push_back(mismatch_at(text, 5 + 2 * i, "3", {{"bridges", "negate"}}));
  Counting_check check;
  auto out = refine(text, diags, check.fn());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out[size_t(i)].suggestions.size(), 1u);
  EXPECT_TRUE(out[3].suggestions.empty());
  EXPECT_EQ(check.calls, 3);
  // inside a candidate check nothing is tried
  Counting_check inner;
  out = refine(text, diags, inner.fn(), true);
  EXPECT_EQ(inner.calls, 0);
  for (const auto& d : out) EXPECT_TRUE(d.suggestions.empty());
}

TEST(ClauseTypos, ScanFindsNearMissesInEachScope) {
  struct Case {
    const char* source;
    std::vector<std::string> expected;  // "written->sig @line:col-col"
  };
  const Case cases[] = {
      {"lenght : List a -> Int\nlength [] = 0\nlength (_ :: xs) = 1 + length xs\n", {"length->lenght @2:0-6"}},
      // four letters or fewer: one edit at most; longer: two
      {"fib : Int\nfob = 1\n", {"fob->fib @2:0-3"}},
      {"fib : Int\nfxy = 1\n", {}},
      {"count : Int\ncuont2 = 1\n", {"cuont2->count @2:0-6"}},
      // a name with its own signature, and a signature with its own equations, are never named
      {"total : Int\ntotal = 1\ntotals : Int\n", {}},
      {"lenght : Int\nlenght = 1\nlength = 2\n", {}},
      // ties go to the first signature
      {"ab : Int\nac : Int\nad = 1\n", {"ad->ab @3:0-2"}},
      // a where is a scope of its own
      {"f : Int\nf = g 1\n  where\n    gg : Int -> Int\n    g x = x\n", {"g->gg @5:4-5"}},
      // every signature but one right above an equation of its name: the last declaration,
      // one above another name's equation, one above another signature
      {"ab : Int\nab = 1\nfob = 2\nfib : Int\n", {"fob->fib @3:0-3"}},
      {"one : Int\none = 1\nfib : Int\nfob = 2\n", {"fob->fib @4:0-3"}},
      {"fib : Int\nfab : Int\nfib = 1\nfob = 2\n", {"fob->fab @4:0-3"}},
      {"pub fib : Int\npub fib = 1\nfob = 2\n", {}},
  };
  for (const Case& c : cases) {
    auto [program, diags] = parse_text(syntax(), {}, c.source);
    ASSERT_TRUE(diags.empty()) << c.source;
    std::vector<std::string> got;
    for (const auto& d : scan_clause_name_typos(program)) {
      EXPECT_EQ(d.code + "." + d.key, "W0011.clause_name_typo");
      got.push_back(*Diagnostic::slot(d.slots, "written") + "->" + *Diagnostic::slot(d.slots, "sig") + " @" +
                    std::to_string(d.primary.span.start.line) + ":" + std::to_string(d.primary.span.start.col) + "-" +
                    std::to_string(d.primary.span.stop.col));
    }
    EXPECT_EQ(got, c.expected) << c.source;
  }
}

TEST(ClauseTypos, ProofsRenameEveryTokenWithinABudget) {
  auto renamed = rename_ident_tokens(syntax(), file, "fob x = fob \"fob\" x\n", "fob", "fib");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->first, "fib x = fib \"fob\" x\n");
  EXPECT_EQ(renamed->second.size(), 2u);
  EXPECT_FALSE(rename_ident_tokens(syntax(), file, "x = 1\n", "fob", "fib"));

  // five misspelt pairs: the one already proved costs nothing, the one that does not compile
  // costs one, and the fifth finds the budget spent
  const std::string text =
      "aaaa : Int\naaab = 1\nbbbb : Int\nbbbc = 2\ncccc : Int\ncccd = True\ndddd : Int\nddde = 4\n"
      "eeee : Int\neeef = 5\n";
  auto w0011 = [&](int line, const std::string& written, const std::string& sig) {
    return Diagnostic::make("W0011", "clause_name_typo", Severity::Warning, span_at(text, line, written),
                            {{"written", written}, {"sig", sig}});
  };
  Diagnostic proved = w0011(10, "eeef", "eeee");
  proved.suggestions.push_back({proved.primary.span, "eeee"});
  const std::vector<Diagnostic> diags{w0011(2, "aaab", "aaaa"), proved, w0011(4, "bbbc", "bbbb"),
                                      w0011(6, "cccd", "cccc"), w0011(8, "ddde", "dddd")};
  Counting_check check;
  auto out = prove_clause_name_typos(syntax(), file, text, check.fn(), diags);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(suggestions(out[0]), std::vector<std::string>{"aaaa"});
  EXPECT_EQ(suggestions(out[1]), std::vector<std::string>{"eeee"});
  EXPECT_EQ(suggestions(out[2]), std::vector<std::string>{"bbbb"});
  EXPECT_TRUE(out[3].suggestions.empty());
  EXPECT_TRUE(out[4].suggestions.empty());
  EXPECT_EQ(check.calls, 3);
}

TEST(ClauseTypos, AMissingCaseFoundInAMisspeltHead) {
  const std::string text =
      "fib : Int -> Int\nfib 0 = 0\nfib 1 = 1\nfibb n = fib (n - 1) + fib (n - 2)\n\nmain : Int\nmain = fib 5\n";
  const std::vector<Diagnostic> errors = errors_of(text);
  ASSERT_EQ(errors.size(), 1u);
  const Diagnostic& d = errors.front();
  EXPECT_EQ(d.key, "non_exhaustive_case");
  ASSERT_FALSE(d.secondary.empty());
  const DiagnosticLabel& label = d.secondary.back();
  EXPECT_EQ(label.chrome_key, std::optional<std::string>("typo_clause_head"));
  EXPECT_EQ(label.chrome_slots, (Slots{{"found", "fibb"}, {"name", "fib"}}));
  EXPECT_EQ(label.span.start.line, 4);
  EXPECT_EQ(label.span.start.col, 0);
  EXPECT_EQ(label.span.stop.col, 4);
  EXPECT_EQ(suggestions(d), std::vector<std::string>{"fib"});
}

TEST(RewriteCompiles, ErrorsAwayFromTheRewrittenFunctionAreForgiven) {
  const std::string base =
      "double : Int -> Int\ndouble n = n * 2\n\nhalf : Int -> Int\nhalf n = n `div` 2\n\n"
      "other : Int\nother = True\n";
  auto parse = [](const std::string& t) { return parse_text(syntax(), {}, t).first; };
  auto compile = [](const std::string& t) -> std::optional<std::vector<Diagnostic>> {
    return Pipeline::check_candidate(env(), file, {}, t);
  };
  // rewrite `n * 2` in double to `n + n`: the remaining error is in `other`
  const std::string before = "double n = n * 2";
  const int64_t at = int64_t(base.find("n * 2"));
  std::string rewritten = base;
  rewritten.replace(size_t(at), 5, "n + n");
  EXPECT_TRUE(rewrite_compiles(parse(base), file, compile, parse, at, at + 5, 5, rewritten));
  // a rewrite that breaks its own function
  rewritten = base;
  rewritten.replace(size_t(at), 5, "n ++ n");
  EXPECT_FALSE(rewrite_compiles(parse(base), file, compile, parse, at, at + 5, 6, rewritten));
  // an edit outside every equation
  EXPECT_FALSE(rewrite_compiles(parse(base), file, compile, parse, 0, 1, 1, base));
}

}  // namespace
}  // namespace zorv::Repair
