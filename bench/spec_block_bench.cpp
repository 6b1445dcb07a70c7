// bench-libs: zorv_spec_block
// Spec-block extraction on a generated file of 5,000 lines holding 300 spec items (and the
// same shape at half and double the size, for linearity): a memo hit against an MD5 digest
// of the text (target: at most 1.5x), a miss against the front end alone on the same text
// (lexer, layout, parser; target: at most 1.5x). The "vs_*" counters are those ratios, both
// sides measured in the same run; "ns_per_line" must stay flat as the size doubles. Then the
// occurrence walk and a local scope on nested local definitions 10, 100 and 1000 deep.
#include "bench_programs.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "analysis/analysis.h"
#include "common/content_memo.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "spec_block/spec_block.h"
#include "thread_time.h"

namespace spec_block_bench {

namespace {

using namespace zorv;

// Units of 33 lines with two spec items each: 5,000 lines give about 300 items.
std::string program_text(int lines) {
  std::string out = "module Bench.Spec\n\n";
  int count = 0;
  for (int i = 0; count < lines; ++i) {
    const std::string n = std::to_string(i);
    std::string u;
    switch (i % 4) {
      case 0:
        u += "area" + n + " : Int -> Int -> Int\n";
        u += "area" + n + " w h = w * h\n";
        u += "  examples\n    area" + n + " 2 3 === 6\n    area" + n + " 0 5 --> 0\n\n";
        break;
      case 1:
        u += "norm" + n + " : List Int -> List Int\n";
        u += "norm" + n + " xs = go xs\n  where\n    go [] = []\n    go (y :: ys) = abs y :: go ys\n";
        u += "  properties\n    forall (xs : List Int) . length (norm" + n + " xs) === length xs\n";
        u += "    forall (k in 0 .. 10) . k >= 0 ==> norm" + n + " [k] === [k]\n\n";
        break;
      case 2:
        u += "total" + n + " : List Int -> Int\n";
        u += "total" + n + " xs = step 0 xs\n  where\n    step acc [] = acc\n";
        u += "    step acc (y :: ys) = step (acc + y) ys\n";
        u += "      examples\n        step 0 [1, 2] === 3\n        step 1 [] === 1\n\n";
        break;
      default:
        u += "twice" + n + " : Int -> Int\ntwice" + n + " x = x + x\n\n";
        u += "test \"twice" + n + "\"\n  x <- claimInput arbitrary\n  twice" + n + " x === x * 2\n\n";
        u += "test \"zero" + n + "\"\n  twice" + n + " 0 === 0\n\n";
        break;
    }
    u += "show" + n + " : Int -> String\nshow" + n + " v\n  | v < 0 = \"negative\"\n  | otherwise = describe v\n";
    u += "  where\n    describe m = if m > 100 then \"large\" else \"small\"\n\n";
    u += "data Shape" + n + "\n  = Circle Int\n  | Rect Int Int\n\n";
    u += "size" + n + " : Shape" + n + " -> Int\nsize" + n + " s = case s of\n  Circle r -> 3 * r * r\n  Rect w h -> w * h\n\n";
    u += "report" + n + " values = do\n  n <- count values\n  t = total values\n  printLine (show t)\n  pure n\n\n";
    out += u;
    count += static_cast<int>(std::count(u.begin(), u.end(), '\n'));
  }
  return out;
}

// Reuse the pages of the previous iteration, as a long-running process does.
void keep_pages() {
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

size_t front_end(const Syntax_def& syntax, const std::string& text) {
  LexResult lexed = Lexer::lex_full(syntax, "<spec>", text, false, false);
  std::vector<Token> laid = Layout::apply(syntax, *lexed.tokens, true, *lexed.comments);
  return Parser::parse_program(std::move(laid)).first.decls.size();
}

// The time of one call of f, in seconds.
void per_line(benchmark::State& state, int lines, double total_seconds) {
  state.counters["ns_per_line"] = total_seconds / static_cast<double>(state.iterations()) / lines * 1e9;
}

void BM_md5(benchmark::State& state) {
  const std::string text = program_text(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Content_memo::md5(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_md5)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_extract_hit(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  const std::string text = program_text(lines);
  Spec_block::extract(text);
  // The baseline is timed between the measured calls, so that both see the same load.
  double total = 0, base = 0;
  for (auto _ : state) {
    total += seconds([&] { return Spec_block::extract(text)->code.size(); });
    state.PauseTiming();
    base += seconds([&] { return Content_memo::md5(text); });
    state.ResumeTiming();
  }
  state.counters["vs_md5"] = total / base;
  state.counters["items"] = static_cast<double>(Spec_block::last_sections().size());
  per_line(state, lines, total);
}
BENCHMARK(BM_extract_hit)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_front_end(benchmark::State& state) {
  const std::string text = program_text(static_cast<int>(state.range(0)));
  auto syntax = Spec_block::get_syntax();
  for (auto _ : state) benchmark::DoNotOptimize(front_end(*syntax, text));
}
BENCHMARK(BM_front_end)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A miss: every memo off (the lexer's too), so each call lexes, parses and extracts.
void BM_extract_miss(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  const std::string text = program_text(lines);
  auto syntax = Spec_block::get_syntax();
  Content_memo::state().disabled = true;
  auto b = Spec_block::extract(text);
  double total = 0, base = 0;
  for (auto _ : state) {
    total += seconds([&] { return Spec_block::extract(text)->code.size(); });
    state.PauseTiming();
    base += seconds([&] { return front_end(*syntax, text); });
    state.ResumeTiming();
  }
  Content_memo::reset();
  state.counters["vs_front_end"] = total / base;
  state.counters["spec_items"] = static_cast<double>(b->examples.size() + b->properties.size() + b->tests.size());
  state.counters["diagnostics"] = static_cast<double>(Spec_block::last_parse_diags().size());
  per_line(state, lines, total);
}
BENCHMARK(BM_extract_miss)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Local definitions nested `depth` deep, each using the one below and the outer parameter
// of its level; the section at the bottom makes extraction ask for its local scope.
std::string nested_locals(int depth) {
  std::string out = "f p0 = h0 1\n";
  for (int i = 0; i < depth; ++i) {
    const std::string pad(static_cast<size_t>(2 * i + 2), ' ');
    out += pad + "where\n" + pad + "  h" + std::to_string(i) + " p" + std::to_string(i + 1) + " = h" +
           std::to_string(i + 1) + " p" + std::to_string(i + 1) + "\n";
  }
  const std::string pad(static_cast<size_t>(2 * depth + 2), ' ');
  out += pad + "where\n" + pad + "  h" + std::to_string(depth) + " z = z\n";
  out += pad + "    examples\n" + pad + "      h" + std::to_string(depth) + " 1 === 1\n";
  return out;
}

void BM_nested_locals(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const std::string text = nested_locals(depth);
  Content_memo::state().disabled = true;
  size_t examples = 0;
  for (auto _ : state) examples = Spec_block::extract(text)->examples.size();
  Content_memo::reset();
  state.counters["examples"] = static_cast<double>(examples);
  state.counters["per_level"] = benchmark::Counter(static_cast<double>(depth) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_nested_locals)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

ZORV_BENCH_PROGRAM(argc, argv) {
  keep_pages();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace spec_block_bench
