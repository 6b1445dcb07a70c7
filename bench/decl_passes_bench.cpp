// bench-libs: zorv_desugar
// Growth of the declaration passes (clause variants, records, deriving) on deep inputs
// (nesting depth 10, 100, 1000) and on long ones (the number of declarations doubled), each
// with its fitted complexity, which must stay linear: no pass backtracks or rescans. On long
// inputs the time per declaration still rises somewhat with the size: the profile is then
// led by the allocator (node allocation and release), not by the passes' own code.
#include "bench_programs.h"

#include <string>

#include "desugar/deriving.h"
#include "desugar/records.h"
#include "desugar/variants.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "support/big_stack.h"
#include "syntax_def/syntax_def.h"
#include "syntax_def/syntax_toml_embedded.h"

namespace decl_passes_bench {

namespace {

using namespace zorv;

const Syntax_def& syntax() {
  static std::shared_ptr<const Syntax_def> s = Syntax_def::load_from_string(Syntax_toml_embedded::text).value();
  return *s;
}

SurfaceProgram parse(const std::string& text) {
  LexResult lexed = Lexer::lex_full(syntax(), "bench.zorv", text, false, false);
  return Parser::parse_program(Layout::apply(syntax(), *lexed.tokens)).first;
}

const char* const record_decl = "record P = { x : Int, y : Int }\n";

// A record update nested `depth` times inside record literals.
std::string deep_program(int depth) {
  std::string e = "p";
  for (int i = 0; i < depth; ++i) e = "{ x = (" + e + ") { y := 1 }, y = " + std::to_string(i) + " }";
  return std::string(record_decl) + "v p = " + e + "\n";
}

// `n` groups of declarations: a record use, a function with a variant, a derived type.
std::string long_program(int n) {
  std::string out = record_decl;
  for (int i = 0; i < n; ++i) {
    std::string k = std::to_string(i);
    out += "f" + k + " : P -> Int\nf" + k + " { x = a } = a\nvariant fast\nf" + k + " p = P.x p\n";
    out += "g" + k + " p = p { y := " + k + " }\n";
    out += "data T" + k + " a = A" + k + " | B" + k + " (List a) a deriving (Eq, Ord, Show, Functor, Parse)\n";
  }
  return out;
}

void run_all(const SurfaceProgram& p) {
  auto v = Variants_desugar::desugar_program(p);
  auto r = Record_desugar::desugar_program(v.value());
  auto d = Deriving::desugar_program(r.value());
  benchmark::DoNotOptimize(d.ok());
}

void BM_deep(benchmark::State& state) {
  SurfaceProgram p = parse(deep_program(int(state.range(0))));
  for (auto _ : state) run_all(p);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_deep)->Arg(10)->Arg(100)->Arg(1000)->Complexity(benchmark::oN);

// Each pass alone, on the input it sees in the pipeline.
void BM_long_variants(benchmark::State& state) {
  SurfaceProgram p = parse(long_program(int(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(Variants_desugar::desugar_program(p).ok());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_long_variants)->RangeMultiplier(2)->Range(500, 8000)->Complexity(benchmark::oN);

void BM_long_records(benchmark::State& state) {
  SurfaceProgram p = Variants_desugar::desugar_program(parse(long_program(int(state.range(0))))).value();
  for (auto _ : state) benchmark::DoNotOptimize(Record_desugar::desugar_program(p).ok());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_long_records)->RangeMultiplier(2)->Range(500, 8000)->Complexity(benchmark::oN);

void BM_long_deriving(benchmark::State& state) {
  SurfaceProgram p = Record_desugar::desugar_program(
                         Variants_desugar::desugar_program(parse(long_program(int(state.range(0))))).value())
                         .value();
  for (auto _ : state) benchmark::DoNotOptimize(Deriving::desugar_program(p).ok());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_long_deriving)->RangeMultiplier(2)->Range(500, 8000)->Complexity(benchmark::oN);

}  // namespace

// On the big stack, as the driver runs, so that the deepest input is read whole.
ZORV_BENCH_PROGRAM(argc, argv) {
  benchmark::Initialize(&argc, argv);
  return Big_stack::run([] {
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  });
}

}  // namespace decl_passes_bench
