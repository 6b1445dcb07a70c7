// bench-libs: zorv_analysis
// The colouring answer (`Analysis::analyze`) on a generated program of ordinary declarations
// against the front end alone on the same text (lexer, layout, parser; target: at most 4x
// at 5,000 lines), and at 10,000 lines against 5,000 (target: at most 2.5x). Then
// `references_global` on a file with 20,000 occurrences of one name against 10,000 (target:
// at most 2.5x), and the colouring of nesting 10, 100 and 1,000 deep (per_level flat).
// Both sides of every ratio are timed in the same iteration, alternately.
#include "bench_programs.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "analysis/analysis.h"
#include "common/content_memo.h"
#include "desugar/fixity.h"
#include "errors/catalog.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "thread_time.h"

namespace analysis_bench {

namespace {

using namespace zorv;

const Syntax_def& syntax() {
  static std::shared_ptr<const Syntax_def> s = Syntax_def::load_default().value();
  return *s;
}

std::string program_text(int lines) {
  std::string out = "module Bench.Colour\n\ninfixl 6 +\ninfixl 6 -\ninfixl 7 *\n\n";
  int count = 0;
  for (int i = 0; count < lines; ++i) {
    const std::string n = std::to_string(i);
    std::string u;
    u += "-- Unit " + n + ": shapes and sums.\n";
    u += "data Shape" + n + " a\n  = Circle" + n + " a\n  | Rect" + n + " a (Maybe a)\n\n";
    u += "area" + n + " : Shape" + n + " Int -> Int\n";
    u += "area" + n + " s = case s of\n  Circle" + n + " r -> 3 * (r * r)\n  Rect" + n +
         " w (Just h) -> (w * h) + 1\n  Rect" + n + " w Nothing -> w\n\n";
    u += "total" + n + " : List Int -> Int\n";
    u += "total" + n + " xs = go 0 xs\n  where\n    go acc [] = acc\n    go acc (y :: ys) = go (acc + y) ys\n\n";
    u += "scale" + n + " k v = let d = k * 2 in (d + v) - (k)\n\n";
    u += "report" + n + " values = do\n  n <- count values\n  t = total" + n + " values\n  printLine (show t)\n  pure n\n\n";
    out += u;
    count += static_cast<int>(std::count(u.begin(), u.end(), '\n'));
  }
  return out;
}

void keep_pages() {
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

size_t front_end(const std::string& text) {
  LexResult lexed = Lexer::lex_full(syntax(), "", text, false, false);
  std::vector<Token> laid = Layout::apply(syntax(), *lexed.tokens, true, {});
  return Parser::parse_program(std::move(laid), Parser::default_options(), true, true).first.decls.size();
}

size_t colour(const std::string& text) {
  static const FixityEnv env = Fixity::empty_env();
  return Analysis::analyze(syntax(), env, errors::Locale::En, "", text).size();
}

// The lexer's content memo is off throughout: every call lexes.
struct No_memo {
  No_memo() { Content_memo::state().disabled = true; }
  ~No_memo() { Content_memo::reset(); }
};

void BM_analyze(benchmark::State& state) {
  No_memo off;
  const int lines = static_cast<int>(state.range(0));
  const std::string text = program_text(lines);
  double total = 0, base = 0;
  for (auto _ : state) {
    total += seconds([&] { return colour(text); });
    state.PauseTiming();
    base += seconds([&] { return front_end(text); });
    state.ResumeTiming();
  }
  state.counters["vs_front_end"] = total / base;
  state.counters["ns_per_line"] = total / static_cast<double>(state.iterations()) / lines * 1e9;
}
BENCHMARK(BM_analyze)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

// 10,000 lines against 5,000, timed alternately.
void BM_analyze_doubling(benchmark::State& state) {
  No_memo off;
  const std::string small = program_text(5000), large = program_text(10000);
  double t_large = 0, t_small = 0;
  for (auto _ : state) {
    t_large += seconds([&] { return colour(large); });
    state.PauseTiming();
    t_small += seconds([&] { return colour(small); });
    state.ResumeTiming();
  }
  state.counters["x_5000"] = t_large / t_small;
  double f_large = 0, f_small = 0;
  for (int i = 0; i < 5; ++i) {
    f_large += seconds([&] { return front_end(large); });
    f_small += seconds([&] { return front_end(small); });
  }
  state.counters["front_end_x_5000"] = f_large / f_small;
}
BENCHMARK(BM_analyze_doubling)->Unit(benchmark::kMillisecond);

// Two uses of `v` a line, and its definition.
std::string uses_text(int occurrences) {
  std::string out = "v = 1\n";
  for (int i = 0; i < occurrences / 2; ++i) out += "u" + std::to_string(i) + " = v + v\n";
  return out;
}

void BM_references_global_doubling(benchmark::State& state) {
  No_memo off;
  const std::string small = uses_text(10000), large = uses_text(20000);
  double t_large = 0, t_small = 0;
  size_t found = 0;
  for (auto _ : state) {
    t_large += seconds([&] { return found = Analysis::references_global(syntax(), large, "v").size(); });
    state.PauseTiming();
    t_small += seconds([&] { return Analysis::references_global(syntax(), small, "v").size(); });
    state.ResumeTiming();
  }
  state.counters["x_10000"] = t_large / t_small;
  state.counters["spans"] = static_cast<double>(found);
  // The same growth of the front end alone, for comparison.
  double f_large = 0, f_small = 0;
  for (int i = 0; i < 5; ++i) {
    f_large += seconds([&] { return front_end(large); });
    f_small += seconds([&] { return front_end(small); });
  }
  state.counters["front_end_x_10000"] = f_large / f_small;
}
BENCHMARK(BM_references_global_doubling)->Unit(benchmark::kMillisecond);

// Nested parentheses and nested lets `depth` deep.
std::string nested(int depth) {
  std::string out = "f x = " + std::string(static_cast<size_t>(depth), '(') + "x" +
                    std::string(static_cast<size_t>(depth), ')') + "\ng = ";
  for (int i = 0; i < depth; ++i) out += "let y" + std::to_string(i) + " = " + std::to_string(i) + " in ";
  return out + "0\n";
}

void BM_analyze_nested(benchmark::State& state) {
  No_memo off;
  const int depth = static_cast<int>(state.range(0));
  const std::string text = nested(depth);
  for (auto _ : state) benchmark::DoNotOptimize(colour(text));
  state.counters["per_level"] = benchmark::Counter(static_cast<double>(depth) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_analyze_nested)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

ZORV_BENCH_PROGRAM(argc, argv) {
  keep_pages();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace analysis_bench
