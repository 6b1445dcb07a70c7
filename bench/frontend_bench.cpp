// bench-libs: zorv_parser
// Throughput of the whole front end (lexer, layout, bracket check, parser) on a generated
// program of ordinary declarations, against the lexer alone as the baseline; and the cost of
// nested blocks and of hostile one-line shapes by size, whose throughput (bytes per second)
// must stay flat as the input doubles: a pass that is quadratic shows as a throughput that
// halves with each doubling.
#include "bench_programs.h"

#include <malloc.h>

#include <string>

#include "lexer/bracket_check.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "syntax_def/syntax_def.h"
#include "syntax_def/syntax_toml_embedded.h"

namespace frontend_bench {

namespace {

using namespace zorv;

const Syntax_def& syntax() {
  static std::shared_ptr<const Syntax_def> s = Syntax_def::load_from_string(Syntax_toml_embedded::text).value();
  return *s;
}

// About 3 MB of declarations shaped like course programs: data types, records, signatures,
// equations with guards and where blocks, case, do blocks, lambdas, comprehensions,
// interfaces with implementations, and spec sections.
const std::string& program_text() {
  static const std::string text = [] {
    std::string out = "module Bench.Program\n\nimport Data.List as L exposing (map, filter)\n\n";
    for (int i = 0; out.size() < 3000000; ++i) {
      const std::string n = std::to_string(i);
      out += "-- | Shapes of batch " + n + ".\n";
      out += "data Shape" + n + "\n  = Circle Double\n  | Rect Double Double\n  deriving (Eq, Show)\n\n";
      out += "record Point" + n + " = { x : Double, y : Double }\n\n";
      out += "area" + n + " : Shape" + n + " -> Double\n";
      out += "area" + n + " (Circle r) = 3.14159 * r * r\n";
      out += "area" + n + " (Rect w h) = w * h\n";
      out += "  examples\n    area" + n + " (Rect 2.0 3.0) --> 6.0\n\n";
      out += "classify" + n + " : Int -> String\n";
      out += "classify" + n + " k\n  | k < 0 = \"negative\"\n  | k == 0 = \"zero\"\n  | otherwise = describe k\n";
      out += "  where\n    describe m = if m > 100 then \"large\" else \"small \\{show m}\"\n\n";
      out += "total" + n + " : List Int -> Int\n";
      out += "total" + n + " xs = go 0 xs\n  where\n    go acc [] = acc\n    go acc (y :: ys) = go (acc + y) ys\n\n";
      out += "report" + n + " : List Int -> Unit with Console\n";
      out += "report" + n + " values = do\n  n <- size values\n  s = total" + n + " values\n";
      out += "  printLine (\"total: \" ++ show s)\n  case L.head values of\n    Just v -> printLine (show v)\n"
             "    Nothing -> pure ()\n\n";
      out += "evens" + n + " = [v * 2 | v <- [1 .. 100], v `mod` 3 /= 0]\n";
      out += "compose" + n + " f g = \\x -> f (g x)\n";
      out += "moved" + n + " p = p { x := p.x + 1.0 }\n\n";
      out += "interface Sized" + n + " a where\n  size" + n + " : a -> Int\n\n";
      out += "implementation Sized" + n + " (List a) where\n  size" + n + " xs = length xs\n\n";
    }
    return out;
  }();
  return text;
}

size_t front_end(const std::string& text, bool with_parse) {
  LexResult lexed = Lexer::lex_full(syntax(), "bench.zorv", text, false, false);
  size_t n = Bracket_check::check(*lexed.tokens).size();
  std::vector<Token> laid = Layout::apply(syntax(), *lexed.tokens);
  if (!with_parse) return n + laid.size();
  lexed.tokens.reset();  // as the driver does: the parser reads only the laid-out copy
  auto [program, diags] = Parser::parse_program(std::move(laid));
  return n + diags.size() + program.decls.size();
}

void keep_pages() {
  // Reuse the pages of the previous iteration, as a long-running process does.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

// Baseline: the lexer alone.
void BM_lex_baseline(benchmark::State& state) {
  keep_pages();
  const std::string& text = program_text();
  for (auto _ : state) benchmark::DoNotOptimize(Lexer::lex_full(syntax(), "bench.zorv", text, false, false).tokens->size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_lex_baseline)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_lex_layout_brackets(benchmark::State& state) {
  keep_pages();
  const std::string& text = program_text();
  for (auto _ : state) benchmark::DoNotOptimize(front_end(text, false));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_lex_layout_brackets)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The whole front end; the "diagnostics" counter must read 0 for a meaningful figure.
void BM_front_end(benchmark::State& state) {
  keep_pages();
  const std::string& text = program_text();
  LexResult lexed = Lexer::lex_full(syntax(), "bench.zorv", text, false, false);
  const size_t diags = Parser::parse_program(Layout::apply(syntax(), *lexed.tokens)).second.size();
  for (auto _ : state) benchmark::DoNotOptimize(front_end(text, true));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["diagnostics"] = static_cast<double>(diags);
}
BENCHMARK(BM_front_end)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// ---------------------------------------------------------------------------------------
// Nested blocks: a program whose blocks nest `depth` levels. The text grows faster than the
// depth (indentation), so the figure to judge is bytes per second, which must not fall as the
// depth grows.

std::string indent(int k) { return std::string(static_cast<size_t>(2 * k), ' '); }

// do blocks, where blocks, case branches and spec sections, each nested `depth` deep, and a
// declaration written deeper than its block at each level, whose statements carry warnings
// (so the test that it reads as a declaration fails and it is read a second way).
std::string nested_program(int depth) {
  std::string out = "f = do\n";
  for (int i = 0; i < depth; ++i) out += indent(i + 1) + "x" + std::to_string(i) + " <- do\n";
  out += indent(depth + 1) + "pure 1\n";
  out += "g = h0\n";
  for (int i = 0; i < depth; ++i)
    out += indent(2 * i + 1) + "where\n" + indent(2 * i + 2) + "h" + std::to_string(i) + " y = h" +
           std::to_string(i + 1) + " y\n";
  out += "c x = ";
  for (int i = 0; i < depth; ++i) out += "(case x of A -> ";
  out += "0" + std::string(static_cast<size_t>(depth), ')') + "\n";
  out += "s x = x\n";
  for (int i = 0; i < depth; ++i)
    out += indent(2 * i + 1) + "examples\n" + indent(2 * i + 2) + "s " + std::to_string(i) + " --> do\n";
  out += indent(2 * depth + 2) + "1\n";
  out += "m = do\n";
  for (int i = 0; i < depth; ++i)
    out += indent(2 * i + 1) + "while c\n" + indent(2 * i + 3) + "x\n" + indent(2 * i + 2) + "k" + std::to_string(i) +
           " = do\n";
  out += indent(2 * depth + 2) + "pure 1\n";
  out += "n = ";
  for (int i = 0; i < depth; ++i) out += "handle e with op -> y = ";
  out += "1\n";
  return out;
}

void run_front_end_on(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(front_end(text, true));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_nested_blocks(benchmark::State& state) {
  run_front_end_on(state, nested_program(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_nested_blocks)->Arg(10)->Arg(25)->Arg(50)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------------------
// Hostile one-line shapes of legal programs, each doubled from 4,000 to 64,000 repetitions:
// bytes per second must stay flat.

std::string repeated(std::string_view head, std::string_view unit, int n, std::string_view tail) {
  std::string out(head);
  for (int i = 0; i < n; ++i) out += unit;
  out += tail;
  return out;
}

// Ifs without else nested on one line (the misspelt-else hint looks at every then-branch).
void BM_nested_if_one_line(benchmark::State& state) {
  run_front_end_on(state, repeated("main = ", "if c then ", static_cast<int>(state.range(0)), "1\n"));
}
// Where blocks nested on one line (every nested block asks where its item ends).
void BM_nested_where_one_line(benchmark::State& state) {
  run_front_end_on(state, repeated("f = g where g = ", "h where h = ", static_cast<int>(state.range(0)), "1\n"));
}
// One long application: a tree as deep as the line is long.
void BM_long_application(benchmark::State& state) {
  run_front_end_on(state, repeated("main = f", " x", static_cast<int>(state.range(0)), "\n"));
}
BENCHMARK(BM_nested_if_one_line)->RangeMultiplier(2)->Range(4000, 64000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nested_where_one_line)->RangeMultiplier(2)->Range(4000, 64000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_long_application)->RangeMultiplier(2)->Range(4000, 64000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

}  // namespace frontend_bench
