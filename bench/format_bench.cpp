// bench-libs: zorv_formatter
// The formatter against the front end it runs on: formatting a program of ordinary
// declarations (each re-parsed alone, the whole text re-parsed and formatted twice) must
// stay within 8 times the front end's time on the same text ("x_front_end" counter), and
// grow linearly with the number of declarations (the "per_decl" counter stays flat).
#include "bench_programs.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "formatter/format_source.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "syntax_def/syntax_def.h"

namespace format_bench {

namespace {

using namespace zorv;

const Syntax_def& syntax() {
  static std::shared_ptr<const Syntax_def> s = Syntax_def::load_default().value();
  return *s;
}

// About `lines` lines shaped like course programs, written loosely so that formatting has
// work to do; a few forms are kept as written (guards, ranges).
std::string program_text(int lines, int* decls) {
  std::string out = "module Bench.Format\n\nimport Data.List as L exposing (map, filter)\n\n";
  int n_decls = 2;
  for (int i = 0; static_cast<int>(std::count(out.begin(), out.end(), '\n')) < lines; ++i) {
    const std::string n = std::to_string(i);
    out += "-- Shapes of batch " + n + ".\n";
    out += "data Shape" + n + " = Circle Double |   Rect Double Double deriving (Eq, Show)\n\n";
    out += "area" + n + " : Shape" + n + " -> Double\n";
    out += "area" + n + " (Circle r) =  3.14159 * r *   r\n";
    out += "area" + n + " (Rect w h) = w *   h  -- the easy one\n\n";
    out += "classify" + n + " : Int -> String\n";
    out += "classify" + n + " k\n  | k < 0 = \"negative\"\n  | otherwise = describe k\n\n";
    out += "total" + n + " : List Int -> Int\n";
    out += "total" + n + " xs =   go 0 xs\n  where\n    go acc [] = acc\n    go acc (y :: ys) = go (acc + y) ys\n\n";
    out += "report" + n + " values = do\n  s <-   pure (total" + n + " values)\n  printLine (\"total: \" ++ show   s)\n";
    out += "  case L.head values of\n    Just v -> printLine (show v)\n    Nothing -> pure ()\n\n";
    out += "evens" + n + " = [v * 2 | v <- xs, v `mod` 3 /= 0]\n";
    out += "compose" + n + " f g = \\x -> f   (g x)\n";
    out += "pick" + n + " c = if c then   1 else 2\n\n";
    n_decls += 11;
  }
  if (decls) *decls = n_decls;
  return out;
}

size_t front_end(const std::string& text) {
  LexResult lexed = Lexer::lex_full(syntax(), "bench.zorv", text, false, false);
  auto [program, diags] = Parser::parse_program(Layout::apply(syntax(), *lexed.tokens));
  return diags.size() + program.decls.size();
}

double seconds_of(const std::function<void()>& f, int reps) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < reps; ++i) f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps;
}

// Baseline: the front end alone.
void BM_front_end(benchmark::State& state) {
  const std::string text = program_text(static_cast<int>(state.range(0)), nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(front_end(text));
}
BENCHMARK(BM_front_end)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_format(benchmark::State& state) {
  int decls = 0;
  const std::string text = program_text(static_cast<int>(state.range(0)), &decls);
  const std::string formatted = Format_source::format_text(syntax(), "bench.zorv", text);
  if (formatted == text) state.SkipWithError("the program came back unchanged");
  for (auto _ : state) benchmark::DoNotOptimize(Format_source::format_text(syntax(), "bench.zorv", text).size());
  const double fe = seconds_of([&] { benchmark::DoNotOptimize(front_end(text)); }, 5);
  const double fmt = seconds_of([&] { benchmark::DoNotOptimize(Format_source::format_text(syntax(), "bench.zorv", text).size()); }, 3);
  state.counters["x_front_end"] = fmt / fe;
  state.counters["per_decl_us"] = fmt * 1e6 / decls;
}
BENCHMARK(BM_format)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Deep nesting: parentheses `depth` deep around a literal; time per level must stay flat.
void BM_format_nested(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const std::string text = "f =  " + std::string(static_cast<size_t>(depth), '(') + "1" +
                           std::string(static_cast<size_t>(depth), ')') + "\ng   x = x\n";
  for (auto _ : state) benchmark::DoNotOptimize(Format_source::format_text(syntax(), "bench.zorv", text).size());
  state.counters["per_level"] = benchmark::Counter(static_cast<double>(depth) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_format_nested)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

}  // namespace format_bench
