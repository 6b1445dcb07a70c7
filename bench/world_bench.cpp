// bench-libs: zorv_spec_tests
// Sealed bundles and reference overlays. Decoding a support bundle of 1 MB and 8 MB:
// "ns_per_byte" must stay flat (linear reading, no quadratic framing). Overlaying a reference
// on an imported module of 250, 500, 1,000 and 2,000 declarations, the reference redefining
// every fourth function: "ns_per_decl" must stay flat as the size doubles. (The parse memo is
// emptied before each overlay so that every iteration parses.)
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "spec_tests/seal.h"
#include "spec_tests/world.h"
#include "syntax_def/syntax_def.h"

namespace {

using namespace zorv;

std::string source_of_size(size_t bytes) {
  std::string out;
  for (int i = 0; out.size() < bytes; ++i) out += "value" + std::to_string(i) + " : Int\nvalue" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  return out;
}

void BM_unpack_support(benchmark::State& state) {
  const size_t total = static_cast<size_t>(state.range(0)) << 20;
  std::vector<Seal::Module> modules;
  for (size_t i = 0; i < 64; ++i) modules.emplace_back("M" + std::to_string(i) + ".zorv", source_of_size(total / 64));
  const std::string file = Seal::pack_support(modules);
  for (auto _ : state) {
    auto got = Seal::unpack_support(file);
    benchmark::DoNotOptimize(got);
  }
  // Inverted rate of (bytes / 1e9) per iteration: nanoseconds per byte.
  state.counters["ns_per_byte"] = benchmark::Counter(static_cast<double>(file.size()) * 1e-9,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_unpack_support)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

struct Overlay_case {
  std::filesystem::path dir;
  std::string reference;
  explicit Overlay_case(int decls) {
    dir = std::filesystem::temp_directory_path() / ("zorv-world-bench-" + std::to_string(decls));
    std::filesystem::create_directories(dir / "Tri");
    std::string module = "module Tri.Liste\n\ndata Ordre = Croissant | Decroissant\n\n";
    reference = "import Tri.Liste\n\n";
    for (int i = 0; i < decls; ++i) {
      const std::string n = std::to_string(i);
      module += "pub f" + n + " : Int -> Int\nf" + n + " x = x + " + n + "\n\n";
      if (i % 4 == 0) reference += "pub f" + n + " : Int -> Int\nf" + n + " x = x * " + n + "\n\n";
    }
    std::ofstream(dir / "Tri" / "Liste.zorv") << module;
  }
  ~Overlay_case() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_overlay(benchmark::State& state) {
  const int decls = static_cast<int>(state.range(0));
  Overlay_case c(decls);
  CompileEnv env;
  env.syntax = Syntax_def::load_default().value();
  for (auto _ : state) {
    World::reset_parse_memo();
    auto w = World::overlay(env, c.dir.string(), "Reference", "Reference", c.reference);
    benchmark::DoNotOptimize(w);
  }
  state.counters["ns_per_decl"] =
      benchmark::Counter(static_cast<double>(decls) * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                                benchmark::Counter::kInvert);
}
BENCHMARK(BM_overlay)->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
