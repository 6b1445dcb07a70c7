// bench-libs: zorv_teaching
// The definition facts of the instruction tools (`Consignes::facts`) on a generated unit of
// 5,000 lines against its lexing, layout and parsing alone (target: at most 2x), timed
// alternately in the same iteration; then the cycle search and the exploration from the head
// of a chain of 10, 100 and 1,000 auxiliary functions (per_function flat: linear growth).
#include "bench_programs.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "big_stack_main.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "spec_block/spec_block.h"
#include "teaching/consignes.h"
#include "thread_time.h"

namespace consignes_bench {

namespace {

using namespace zorv;

std::shared_ptr<const Syntax_def> syntax() {
  static std::shared_ptr<const Syntax_def> s = Syntax_def::load_default().value();
  return s;
}

// Functions with patterns, cases, where-bound helpers, operators and spec sections.
std::string unit_text(int lines) {
  std::string out;
  int count = 0;
  for (int i = 0; count < lines; ++i) {
    const std::string n = std::to_string(i);
    std::string u;
    u += "total" + n + " : List Int -> Int\n";
    u += "total" + n + " [] = 0\n";
    u += "total" + n + " (x :: xs) = x + total" + n + " xs\n";
    u += "  examples\n    total" + n + " [1, 2] === 3\n";
    u += "  consignes @recursive\n    @use map\n\n";
    u += "shape" + n + " : Maybe Int -> Int\n";
    u += "shape" + n + " m = case m of\n  Just v -> go v 1\n  Nothing -> 0\n";
    u += "  where\n    go a b = a * b + total" + n + " [a]\n\n";
    u += "scale" + n + " k v = let d = k * 2 in (d + v) - k\n\n";
    out += u;
    count += static_cast<int>(std::count(u.begin(), u.end(), '\n'));
  }
  return out;
}

size_t front_end(const std::string& text) {
  LexResult lexed = Lexer::lex_full(*syntax(), "", text, false, false);
  std::vector<Token> laid = Layout::apply(*syntax(), *lexed.tokens, true, {});
  return Parser::parse_program(std::move(laid)).first.decls.size();
}

size_t facts(const std::string& text) {
  return Consignes::facts(syntax(), {{"bench.zorv", text}}).defs.size();
}

// Each iteration reads a text never seen before (a numbered comment closes it), so the
// content memos miss as on a fresh run while the facts still share their own readings.
void BM_facts_vs_front_end(benchmark::State& state) {
  Spec_block::set_syntax(syntax());
  const std::string text = unit_text(static_cast<int>(state.range(0)));
  double total = 0, base = 0;
  int64_t run = 0;
  for (auto _ : state) {
    const std::string fresh = text + "-- run " + std::to_string(++run) + "\n";
    total += seconds([&] { return facts(fresh); });
    state.PauseTiming();
    base += seconds([&] { return front_end(fresh); });
    state.ResumeTiming();
  }
  state.counters["vs_front_end"] = total / base;
}
BENCHMARK(BM_facts_vs_front_end)->Arg(5000)->Unit(benchmark::kMillisecond);

// f0 calls f1, ..., the last calls f0: one cycle through every function.
std::string chain(int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += "f" + std::to_string(i) + " x = f" + std::to_string((i + 1) % n) + " x + 1\n";
  return out;
}

void BM_cycle_and_explore(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Consignes::ProgramFacts f = Consignes::facts(syntax(), {{"chain.zorv", chain(n)}});
  const Consignes::DefFacts& start = *Consignes::find_def(f, "f0");
  size_t found = 0;
  for (auto _ : state) {
    found = Consignes::find_cycle(f, true, start)->size();
    found += Consignes::explore(f, [](const Consignes::DefFacts&) { return true; }, start).reached.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["functions"] = static_cast<double>(found / 2);
  state.counters["per_function"] = benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_cycle_and_explore)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

ZORV_BENCHMARK_MAIN_ON_BIG_STACK()

}  // namespace consignes_bench
