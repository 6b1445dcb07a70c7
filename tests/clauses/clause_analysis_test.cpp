// The clause analysis on programs compiled with the real Prelude: pair verdicts by tier,
// blame against the equation the program selects, components, lazy-order notes, the
// trial count, evaluation inside the program, and cutting long report fragments.
#include <gtest/gtest.h>

#include "clause_fixtures.h"
#include "clauses/clause_analysis.h"
#include "clauses/clause_meet.h"
#include "loader/prelude_load.h"
#include "eval/pp_value.h"
#include "eval/rt.h"
#include "pipeline/compile.h"
#include "pipeline/context.h"
#include "pipeline/pipeline.h"
#include "support/overloaded.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

using namespace clause_fixtures;
using testing_support::ScopedEnv;
using testing_support::source_path;

// The catalog is loaded at the first call and kept through a raw pointer that is not deleted, so
// the reference stays valid until the process ends. A failed load surfaces here through value(),
// before any test can use an empty catalog.
const errors::Catalog& catalog() {
  static const errors::Catalog* c =
      new errors::Catalog(errors::Catalog::load_from_file(source_path("data/errors/en.toml")).value());
  return *c;
}

// Loads the Prelude once and shares it among the tests. The ScopedEnv object lives until the
// lambda returns, so ZORV_PRELUDE points at the source tree's Prelude for the whole of load_env.
// Like the catalog, the result is not deleted.
const CompileEnv& env() {
  static const CompileEnv* e = [] {
    ScopedEnv prelude("ZORV_PRELUDE", source_path("lib/Prelude.zorv"));
    return new CompileEnv(Cli::load_env(catalog(), {}));
  }();
  return *e;
}

// Keeps the compiled data environment beside the outcome because some tests build a further
// ClauseCtx from it after the analysis. Both members are empty when the source did not compile.
struct Analysed {
  DataEnv data;
  Clauses::ClauseOutcome outcome;
};

// Compiles source without optimisation and runs the clause analysis on it with the given number of
// trials. A compile error is recorded as a non-fatal failure and yields an empty outcome, so
// callers assert on the results before indexing them.
Analysed analyse(const std::string& source, int64_t trials = 100) {
  Pipeline::Compile_settings settings;
  settings.optimize = false;
  auto compiled = Pipeline::compile_program(env(), "t.zorv", source, settings);
  Pipeline::take_warnings();
  EXPECT_TRUE(compiled.ok()) << source;
  // EXPECT_TRUE does not leave the function, so this return is what keeps value() from being
  // called on a failed compilation.
  if (!compiled.ok()) return {};
  Analysed a{compiled.value().data_env, {}};
  // The annotated source term belongs to the most recent compilation, so it must be read before
  // anything else is compiled. The compiled program is used when there is no such term.
  const CoreTerm program = Pipeline::ann_source_term_of_last().value_or(compiled.value().program);
  a.outcome = Clauses::examine(a.data, program, Pipeline::outer_items_for(env()), "t.zorv", std::nullopt, trials);
  return a;
}

std::string verdict_text(const Clauses::PairVerdict& v) {
  // There is no catch-all lambda, so a new alternative in PairVerdict stops the build here until
  // it is given a text. Agree and Conflict carry the tier letter that the expected strings below
  // spell out, as in "agree E".
  return std::visit(overloaded{
                        [](const Clauses::Verdict::Disjoint&) { return std::string("disjoint"); },
                        [](const Clauses::Verdict::Agree& x) { return "agree " + Clauses::cran_name(x.tier); },
                        [](const Clauses::Verdict::Conflict& x) { return "conflict " + Clauses::cran_name(x.tier); },
                        [](const Clauses::Verdict::Undecided&) { return std::string("undecided"); },
                        [](const Clauses::Verdict::Undecidable& x) { return "undecidable " + x.reason; },
                    },
                    v);
}

// Every pair as "i-j verdict tier [witness]".
std::string pairs_of(const Clauses::ClauseFnResult& r) {
  std::string out;
  for (const Clauses::ClausePair& p : r.pairs) {
    if (!out.empty()) out += "; ";
    out += std::to_string(p.i) + "-" + std::to_string(p.j) + " " + verdict_text(p.verdict);
    // A pair without a witness prints no brackets: disjoint equations give just "1-2 disjoint".
    if (!p.witness.empty()) out += " [" + p.witness + "]";
  }
  return out;
}

// Every blame entry as "k<winner call truth/claim".
std::string blame_of(const Clauses::ClauseFnResult& r) {
  // For example "(1,3: 3<1 q 1 5/3)" reads: in pair 1-3 equation 3 is blamed, equation 1 wins the
  // call q 1, the program's answer is 5 and equation 3 claims 3. Pairs with another verdict than
  // Conflict are left out.
  std::string out;
  for (const Clauses::ClausePair& p : r.pairs)
    if (const auto* c = std::get_if<Clauses::Verdict::Conflict>(&p.verdict)) {
      // The opening is written before the blame list is looked at, so a conflict that blames
      // nobody still shows, as "(2,3:)".
      out += "(" + std::to_string(p.i) + "," + std::to_string(p.j) + ":";
      for (const Clauses::Blame& b : c->blame) {
        out += " " + std::to_string(b.k) + "<" + std::to_string(b.winner) + " " + b.call + " " + b.truth + "/" + b.claim;
        // Calls of an endless recursion follow the claim, each after a "~". The claim itself is
        // then empty, as in "1/~fact (-1)~fact (-2)".
        for (const std::string& next : b.endless) out += "~" + next;
      }
      out += ")";
    }
  return out;
}

// Evaluations touch the collector's heap: the test thread is attached.
class ClauseAnalysis : public ::testing::Test {
  // gtest builds a new fixture object for each test, so this member is constructed before the test
  // body runs and destroyed after it.
  Gc_heap::Thread_scope gc_;
};

// The letters show how far the analysis had to go: S for identical bodies, E for bodies compared
// after unfolding, C for running the one call both equations cover, G for generated calls. In the
// last case h (0 :: Nil) separates the equations, since 0 * 0 is 0 and the length is 1.
TEST_F(ClauseAnalysis, PairVerdictsByTier) {
  struct Case {
    const char* what;
    const char* source;
    const char* pairs;
  };
  const Case cases[] = {
      {"different constructors", "len : List Int -> Int\nlen [] = 0\nlen (x :: xs) = 1 + len xs\n", "1-2 disjoint"},
      {"the same body", "a : Int -> Int\na 0 = 7\na n = 7\n", "1-2 agree S [a 0]"},
      {"equal once the literal is unfolded", "a : Int -> Int\na 0 = 0\na n = n\n", "1-2 agree E [a 0]"},
      {"equal once unfolded",
       "dbl : Int -> Int\ndbl x = x + x\n\nb : Int -> Int\nb 0 = dbl 0\nb n = 0\n", "1-2 agree E [b 0]"},
      {"different constructors once unfolded",
       "c : List Int -> Maybe Int\nc [] = Nothing\nc ys = Just 1\n", "1-2 conflict E [c Nil]"},
      {"guard false on the one call", "m : Int -> Int\nm n | n > 10 = 1\nm 5 = 2\nm _ = 2\n",
       "1-2 agree C [m 5]; 1-3 conflict G [m 16]; 2-3 agree S [m 5]"},
      {"guard true on the one call", "g : Int -> Int\ng n | n > 0 = 1\ng 5 = 2\n", "1-2 conflict C [g 5]"},
      {"random calls", "h : List Int -> Int\nh (x :: xs) = x * x\nh ys = length ys\n",
       "1-2 conflict G [h (0 :: Nil)]"},
  };
  // The function under test is written last in its source, after any helper such as dbl, hence
  // back().
  for (const Case& c : cases) {
    const Analysed a = analyse(c.source);
    ASSERT_FALSE(a.outcome.results.empty()) << c.what;
    EXPECT_EQ(pairs_of(a.outcome.results.back()), c.pairs) << c.what;
  }
}

TEST_F(ClauseAnalysis, PairsThatCannotBeDecided) {
  // A literal against a constructor, and a type whose constructor fixes its parameter: no
  // evaluation, and the function stays undetermined.
  DataEnv data = small_env();
  // VNil's result type puts Z where the type's parameter n would stand. That fixed argument is
  // what makes Vec an indexed type, while List, whose constructors leave the parameter open,
  // serves as the contrast.
  ConstructorInfo vnil;
  vnil.type_name = Sym("Vec");
  vnil.key = Con_key::qualified("Vec", "VNil");
  vnil.type_params = {Sym("n")};
  vnil.result_args = {Core::ty_named(Sym("Z"))};
  Core::register_constructor(data, vnil);
  data.type_params.insert(Sym("Vec"), {Sym("n")});
  EXPECT_TRUE(Clauses::indexed_type(data, Sym("Vec")));
  EXPECT_FALSE(Clauses::indexed_type(data, Sym("List")));

  Clauses::ClauseCtx ctx = Clauses::make_ctx(data, {}, {}, 100);
  // Builds an equation by hand with one pattern and a single unguarded body; the two nullopt
  // values mean there is no guard.
  auto eq = [](int index, CorePattern p, CoreTerm body) {
    return Clauses::ClauseEquation{index, Span::none, {p}, {{std::nullopt, std::nullopt, body}}, false};
  };
  Clauses::ClauseFn fn{"v", "t.zorv", Span::none, 1, {}, false, std::nullopt};
  fn.equations = {eq(1, pcon(vnil.key.str()), num(1)), eq(2, pcon(vnil.key.str()), num(2))};
  const Clauses::ClausePair indexed = Clauses::analyse_pair(ctx, fn, std::nullopt, fn.equations[0], fn.equations[1]);
  EXPECT_EQ(verdict_text(indexed.verdict), "undecidable indexed_type");
  EXPECT_EQ(ctx.budget, Clauses::fn_budget);  // nothing was evaluated

  // The same fn and ctx are reused with new equations. No single argument fits both the literal 1
  // and Just _, so there is no call to show and the witness stays empty.
  fn.equations = {eq(1, pint(1), num(1)), eq(2, pcon("Maybe,Just", {pwild()}), num(2))};
  const Clauses::ClausePair overload = Clauses::analyse_pair(ctx, fn, std::nullopt, fn.equations[0], fn.equations[1]);
  EXPECT_EQ(verdict_text(overload.verdict), "undecidable literal_overload");
  EXPECT_EQ(overload.witness, "");
}

// For s 7 the guard 7 > 5 holds, so equation 1 answers 1; pair 2-3 then blames both its members,
// which claim 2 and 0. In the case of t, div 1 0 fails in the first guard, so no winner is known
// and the blame list is empty, yet the conflict between 2 and 4 still makes the function
// NotIndependent.
TEST_F(ClauseAnalysis, BlameNamesTheEquationTheProgramDoesNotSelect) {
  struct Case {
    const char* what;
    const char* source;
    const char* blame;
  };
  const Case cases[] = {
      {"selected by equation 2: only 3 is blamed", "q : Int -> Int\nq 1 = 5\nq 2 = 1\nq n = 3\n",
       "(1,3: 3<1 q 1 5/3)(2,3: 3<2 q 2 1/3)"},
      {"selected by equation 1 outside the pair: both blamed",
       "s : Int -> Int\ns n | n > 5 = 1\ns 7 = 2\ns _ = 0\n",
       "(1,2: 2<1 s 7 1/2)(1,3: 3<1 s 8 1/0)(2,3: 2<1 s 7 1/2 3<1 s 7 1/0)"},
      {"the winner's guard fails to evaluate", "t : Int -> Int\nt n | div 1 (n - n) > 0 = 1\nt 3 = 2\nt _ = 4\n",
       "(2,3:)"},
      {"the first covering equation is guarded",
       "w : List Int -> Int\nw (x :: xs) | x > 0 = 1\nw (x :: xs) = 2\nw ys = 3\n",
       "(1,2: 2<1 w (1 :: Nil) 1/2)(1,3: 3<1 w (1 :: Nil) 1/3)(2,3:)"},
  };
  for (const Case& c : cases) {
    const Analysed a = analyse(c.source);
    ASSERT_FALSE(a.outcome.results.empty()) << c.what;
    EXPECT_EQ(blame_of(a.outcome.results.back()), c.blame) << c.what << "\n" << pairs_of(a.outcome.results.back());
    EXPECT_EQ(a.outcome.results.back().verdict, Clauses::FnVerdict::NotIndependent) << c.what;
  }
}

// Two traces show the boundary. Equation 3 of k at 0 goes down through k (-1) to k (-5), which
// equation 2 answers with 7, so the claim is 7. At -5 it moves on to -6 and below, where no
// earlier equation matches, so the calls are listed in place of a claim.
TEST_F(ClauseAnalysis, RecursionThatNeverEndsOnTheOverlap) {
  // Equation 2 alone on the call of equation 1 recurses away from every earlier equation:
  // decided without spending the function's budget, the recursive calls named.
  struct Case {
    const char* what;
    const char* source;
    const char* blame;
  };
  const Case cases[] = {
      {"downwards", "fact : Int -> Int\nfact 0 = 1\nfact n = n * fact (n - 1)\n",
       "(1,2: 2<1 fact 0 1/~fact (-1)~fact (-2))"},
      {"upwards, under an if whose condition holds", "up : Int -> Int\nup 10 = 0\nup n = if up (n + 1) > 0 then 1 else 2\n",
       "(1,2: 2<1 up 10 0/~up 11~up 12)"},
      {"another argument passed along, a random call",
       "pow : Int -> Int -> Int\npow b 0 = 1\npow b e = b * pow b (e - 1)\n",
       "(1,2: 2<1 pow 0 0 1/~pow 0 (-1)~pow 0 (-2))"},
      {"an accumulator changing with the count",
       "count : Int -> Int -> Int\ncount n 0 = n\ncount n m = count (n + 1) (m - 1)\n",
       "(1,2: 2<1 count 0 0 0/~count 1 (-1)~count 2 (-2))"},
      {"two calls, one of them answered by an earlier equation",
       "fib : Int -> Int\nfib 0 = 0\nfib 1 = 1\nfib n = fib (n - 1) + fib (n - 2)\n",
       "(1,3: 3<1 fib 0 0/~fib (-1)~fib (-2))(2,3: 3<2 fib 1 1/~fib (-1)~fib (-2))"},
      {"the recursion reaches an earlier equation and ends there",
       "k : Int -> Int\nk 0 = 0\nk (-5) = 7\nk n = k (n - 1)\n",
       "(1,3: 3<1 k 0 0/7)(2,3: 3<2 k (-5) 7/~k (-6)~k (-7))"},
      {"the recursion ends with another answer",
       "h : Int -> Int\nh 0 = 1\nh n = if n < 0 then 0 else n * h (n - 1)\n", "(1,2: 2<1 h 0 1/0)"},
  };
  for (const Case& c : cases) {
    const Analysed a = analyse(c.source);
    ASSERT_FALSE(a.outcome.results.empty()) << c.what;
    const Clauses::ClauseFnResult& r = a.outcome.results.back();
    EXPECT_EQ(blame_of(r), c.blame) << c.what << "\n" << pairs_of(r);
    EXPECT_EQ(r.verdict, Clauses::FnVerdict::NotIndependent) << c.what;
    // An interrupted pair would mean the evaluation was cut short; these verdicts must be reached
    // without that.
    for (const Clauses::ClausePair& p : r.pairs) EXPECT_FALSE(p.interrupted) << c.what;
  }
  // Recursions that end both ways and agree keep their verdict.
  const Case agreeing[] = {
      {"guarded recursion", "s : Int -> Int\ns 0 = 0\ns n = if n <= 0 then 0 else n + s (n - 1)\n", "1-2 agree E [s 0]"},
      {"the recursive call in a branch not taken",
       "l : Int -> Int\nl 0 = 0\nl n = if n > 100 then l (n - 1) else 0\n", "1-2 agree E [l 0]"},
  };
  // These cases reuse the blame field for the expected pairs_of text. In s, equation 2 at 0 takes
  // the branch n <= 0 and gives 0, the same as equation 1, so the recursive call is not reached.
  for (const Case& c : agreeing) {
    const Analysed a = analyse(c.source);
    ASSERT_FALSE(a.outcome.results.empty()) << c.what;
    EXPECT_EQ(pairs_of(a.outcome.results.back()), c.blame) << c.what;
    EXPECT_EQ(a.outcome.results.back().verdict, Clauses::FnVerdict::Independent) << c.what;
  }
}

// Calls Clauses::endless directly, on one equation and one argument. The results follow the order
// of the source, f, g, p, r, c, and the equation index counts from zero, so index 1 is the second
// equation.
TEST_F(ClauseAnalysis, EndlessOnlyWhereEveryStepTakesTheSameEquation) {
  const Analysed a = analyse(
      "f : Int -> Int\nf 0 = 0\nf n = f (n - 1)\n\n"
      "g : Int -> Int\ng 0 = 0\ng n = g (n - 0)\n\n"
      "p : Int -> Int\np 0 = 0\np n | n > 3 = p (n - 1)\np n = 1\n\n"
      "r : Int -> Int\nr 0 = div 1 0\nr 1 = 5\nr n = r (n - 1) + r (n - 2)\n\n"
      "c : Int -> Int -> Int\nc n 0 = n\nc 5 m = 0\nc n m = c (n + 1) (m - 1)\n");
  ASSERT_EQ(a.outcome.results.size(), 5u);
  Clauses::ClauseCtx ctx = Clauses::make_ctx(a.data, Pipeline::outer_items_for(env()), {}, 100);
  // Shows the first and last call of the endless chain, or "-" when the recursion is not shown to
  // be endless.
  auto endless = [&](const Clauses::ClauseFnResult& r, size_t eq, int64_t at) {
    std::optional<std::vector<std::string>> e = Clauses::endless(ctx, r.fn, r.fn.equations[eq], {pint(at)});
    return e ? e->front() + " " + e->back() : std::string("-");
  };
  EXPECT_EQ(endless(a.outcome.results[0], 1, 0), "f (-1) f (-2)");
  EXPECT_EQ(endless(a.outcome.results[0], 1, 5), "-");   // reaches f 0
  EXPECT_EQ(endless(a.outcome.results[0], 0, 0), "-");   // no recursion
  EXPECT_EQ(endless(a.outcome.results[1], 1, 0), "-");   // a step of zero: never shown endless
  EXPECT_EQ(endless(a.outcome.results[2], 1, 9), "-");   // guarded
  // From 0 both recursive calls go to -1 and -2, below the literals 0 and 1, and keep descending.
  // From 1 the first call is r 0, whose body div 1 0 fails, so that start cannot be called
  // endless.
  EXPECT_EQ(endless(a.outcome.results[3], 2, 0), "r (-1) r (-2)");
  EXPECT_EQ(endless(a.outcome.results[3], 2, 1), "-");   // r 0 may be evaluated first, and fails
  // The other argument changes and an earlier equation looks at it: c 5 (-1) is 0.
  const Clauses::ClauseFnResult& c = a.outcome.results[4];
  // From (4, 0) the third equation calls c 5 (-1), which the second equation catches through its
  // literal 5, so the chain ends after one step.
  EXPECT_FALSE(Clauses::endless(ctx, c.fn, c.fn.equations[2], {pint(4), pint(0)}));
}

TEST(ClauseAnalysisParts, ComponentsGroupOverlappingEquations) {
  using G = std::vector<std::vector<int>>;
  // Overlap is followed through shared members: 1-3 and 3-5 put 1, 3 and 5 together although 1 and
  // 5 are not paired. Equations are numbered from 1, and one without any overlap still forms its
  // own group.
  EXPECT_EQ(Clauses::components(5, {{1, 3}, {3, 5}}), (G{{1, 3, 5}, {2}, {4}}));
  EXPECT_EQ(Clauses::components(3, {}), (G{{1}, {2}, {3}}));
  EXPECT_EQ(Clauses::components(4, {{3, 4}, {1, 2}, {2, 4}}), (G{{1, 2, 3, 4}}));
}

TEST(ClauseAnalysisParts, LazyNotesWhereOnlyOneEquationLooks) {
  // The second parameter is lazy, so whether its value is demanded depends on which equation is
  // tried first.
  const std::vector<CoreType> types = {Core::ty_int(), Core::ty(Ty::Lazy{Core::ty_int()})};
  auto eq = [](int index, std::vector<CorePattern> ps) {
    return Clauses::ClauseEquation{index, Span::none, std::move(ps), {{std::nullopt, std::nullopt, num(0)}}, false};
  };
  // Writes each note as its three indices and the call, adding "forced" when the note says so.
  // Both orders of the same two equations yield the call z 0 ⊥: with the constructor pattern first
  // the lazy argument is forced, while with the literal 0 first equation 1 answers without looking
  // at it.
  auto notes = [&](std::vector<Clauses::ClauseEquation> eqs) {
    Clauses::ClauseFn fn{"z", "t.zorv", Span::none, 2, std::move(eqs), false, std::nullopt};
    std::string out;
    for (const Clauses::LazyNote& n : Clauses::lazy_notes(fn, types))
      out += std::to_string(n.i) + "," + std::to_string(n.j) + "," + std::to_string(n.k) + " " + n.call +
             (n.forced ? " forced;" : ";");
    return out;
  };
  EXPECT_EQ(notes({eq(1, {pvar("x"), pcon("Maybe,Just", {pwild()})}), eq(2, {pint(0), pvar("y")})}),
            "1,2,2 z 0 ⊥ forced;");
  EXPECT_EQ(notes({eq(1, {pint(0), pvar("y")}), eq(2, {pvar("x"), pcon("Maybe,Just", {pwild()})})}), "2,1,2 z 0 ⊥;");
  EXPECT_EQ(notes({eq(1, {pint(0), pvar("y")}), eq(2, {pvar("x"), pwild()})}), "");
  // First arguments that never meet: the order cannot matter.
  EXPECT_EQ(notes({eq(1, {pint(0), pcon("Maybe,Just", {pwild()})}), eq(2, {pint(1), pvar("y")})}), "");
}

TEST_F(ClauseAnalysis, TrialCountSetsTheLimitsAndZeroRunsNone) {
  // The two figures fit a budget of 100000000 steps divided by the trial count: 100000000 / 1000 =
  // 100000. A count of zero gets the undivided budget.
  EXPECT_EQ(Clauses::make_ctx(small_env(), {}, {}, 1000).trial_limits.budget_steps, 100000);
  EXPECT_EQ(Clauses::make_ctx(small_env(), {}, {}, 0).trial_limits.budget_steps, 100000000);

  const char* source = "h : List Int -> Int\nh (x :: xs) = x * x\nh ys = length ys\n";
  const Analysed none = analyse(source, 0);
  ASSERT_EQ(none.outcome.results.size(), 1u);
  const Clauses::ClauseFnResult& r = none.outcome.results[0];
  // With no trials there is no concrete call to show, so the witness keeps the variables a and b.
  // By default the same source gives the conflict at h (0 :: Nil).
  EXPECT_EQ(pairs_of(r), "1-2 undecided [h (a :: b)]");
  EXPECT_EQ(r.verdict, Clauses::FnVerdict::Undetermined);
  // The report must not speak of random calls when none were made.
  for (const std::string& line : Clauses::render_report({}, catalog(), r))
    EXPECT_EQ(line.find("random"), std::string::npos) << line;

  // The same pair, analysed twice with trials, reports the same counterexample.
  EXPECT_EQ(pairs_of(analyse(source).outcome.results[0]), pairs_of(analyse(source).outcome.results[0]));
}

// Evaluates dbl 21 twice in one context. The second run must add exactly one cache hit, which
// shows that the program's items are found again rather than compiled anew.
TEST_F(ClauseAnalysis, TermsRunInsideTheProgramWithItsItemsCompiledOnce) {
  const Analysed a = analyse("dbl : Int -> Int\ndbl x = x + x\n\nk : Int -> Int\nk 0 = 0\nk n = n\n");
  Pipeline::Compile_settings settings;
  settings.optimize = false;
  // This compilation must come directly before ann_source_term_of_last, which would otherwise
  // return the term of the program analysed above. Only dbl is needed as a top group here.
  ASSERT_TRUE(Pipeline::compile_program(env(), "t.zorv", "dbl : Int -> Int\ndbl x = x + x\n", settings).ok());
  const CoreTerm program = *Pipeline::ann_source_term_of_last();
  Clauses::ClauseCtx ctx =
      Clauses::make_ctx(a.data, Pipeline::outer_items_for(env()), Clauses::top_groups(program), 100);
  const CoreTerm call = app(var("dbl"), {Clause_meet::int_term(Core::ty_int(), Big_int(21))});
  const std::optional<Value> first = Clauses::eval_now(nullptr, ctx, call);
  // The counter is read between the two evaluations, so hits made by the first one or by earlier
  // tests do not matter.
  const size_t hits = Rt::cache_hits();
  const std::optional<Value> second = Clauses::eval_now(nullptr, ctx, call);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(Pp_value::to_string(*first), "42");
  EXPECT_EQ(Pp_value::to_string(*second), "42");
  EXPECT_EQ(Rt::cache_hits(), hits + 1);
  EXPECT_LT(ctx.budget, Clauses::fn_budget);

  // Printing is refused: no value, and nothing reaches standard output.
  const CoreTerm print = Core::mk(Kind::Prim{Core::prim(Prim::Op::printLine), {str("x")}});
  EXPECT_FALSE(Clauses::eval_now(nullptr, ctx, print));
}

TEST(ClauseAnalysisParts, CutKeepsTheDifferenceInView) {
  std::string words;  // "w000 w001 ..." : 5 bytes a word
  // Numbers are padded to three digits; the loop stops at w060, well before a fourth digit would
  // make the padding length wrap. Spaces therefore fall at offsets 4, 9, 14 and so on, which puts
  // one at 199 and one at 254.
  for (int i = 0; words.size() < 300; ++i) words += (i ? " w" : "w") + std::string(3 - std::to_string(i).size(), '0') + std::to_string(i);
  words.resize(300);
  const std::string solid(300, 'x');
  std::string left = words, right = words;
  // Offset 250 is the "w" of w050. The cut has to keep it in view, so it moves to the next space,
  // at 254, instead of the one at 199.
  left[250] = 'L';
  right[250] = 'R';
  struct Case {
    const char* what;
    std::optional<std::string> companion;
    std::string text;
    std::string cut;
  };
  const Case cases[] = {
      {"a long witness: at its last space before character 200", std::nullopt, words, words.substr(0, 199) + " […]"},
      {"two texts sharing 250 bytes: after the difference", right, left, left.substr(0, 254) + " […]"},
      {"no space at all: exactly 200 characters", std::nullopt, solid, std::string(200, 'x') + " […]"},
      {"200 characters: whole", std::nullopt, std::string(200, 'x'), std::string(200, 'x')},
      {"200 two-byte characters: whole", std::nullopt, [] {
         // This string takes 400 bytes but holds 200 characters, so it must come back whole: the
         // limit counts characters, not bytes.
         std::string s;
         for (int i = 0; i < 200; ++i) s += "é";
         return s;
       }(), [] {
         std::string s;
         for (int i = 0; i < 200; ++i) s += "é";
         return s;
       }()},
  };
  for (const Case& c : cases) EXPECT_EQ(Clause_forme::coupe("[…]", c.companion, c.text), c.cut) << c.what;
}

// A qualified name matches on its last part, so "sum" selects Lists.sum but not Lists.summary.
// Files are compared by their last component, which lets b/m.zorv select a/m.zorv, and an empty
// file selects any. A name with a "$g1" suffix is passed over even when no name is asked for.
TEST(ClauseAnalysisParts, GroupsSelectedByFileAndName) {
  struct Case {
    const char* name;
    const char* file;
    const char* asked_file;
    std::optional<std::string> asked;
    bool selected;
  };
  const Case cases[] = {
      {"sum", "a/m.zorv", "a/m.zorv", "sum", true},
      {"Lists.sum", "a/m.zorv", "a/m.zorv", "sum", true},
      {"Lists.summary", "a/m.zorv", "a/m.zorv", "sum", false},
      {"sum$g1", "a/m.zorv", "a/m.zorv", std::nullopt, false},
      {"sum", "a/m.zorv", "", std::nullopt, true},
      {"sum", "a/m.zorv", "b/m.zorv", std::nullopt, true},
      {"sum", "a/m.zorv", "a/n.zorv", std::nullopt, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Clauses::group_selected(Clause_sites::ClauseGroup{c.name, c.file, 1, {}}, c.asked_file, c.asked),
              c.selected)
        << c.name << " in " << c.file << " asked " << c.asked_file << " " << c.asked.value_or("-");
}

TEST(ClauseAnalysisParts, MissingTemplateNamesItsKey) {
  // With an empty catalog the lookup must give a visible placeholder with the full key instead of
  // failing; the group argument is not shown.
  const errors::Catalog empty = errors::Catalog::load_from_string("").value();
  EXPECT_EQ(Clauses::msg(empty, "group", {{"group", "1, 2"}}), "<Q0001.group: missing template>");
}

}  // namespace
}  // namespace zorv
