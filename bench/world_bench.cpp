// bench-libs: zorv_sealed zorv_loader
// Sealed bundles, reference overlays and linking. Decoding a support bundle of 1 MB and 8 MB:
// "ns_per_byte" must stay flat (linear reading, no quadratic framing). Overlaying a reference
// on an imported module of 250, 500, 1,000 and 2,000 declarations, the reference redefining
// every fourth function: "ns_per_decl" must stay flat as the size doubles. (The parse memo is
// emptied before each overlay so that every iteration parses.) Linking one reference for the
// 200 items of a file: the first link compiles the world, every later one must cost at most
// 2% of it. "link_*" time `World::link` alone, "with_world_*" also the world record rebuilt
// from the reference text for each item, as a harness does; "_mean_pct", "_p99_pct" and
// "_max_pct" are the later links' mean, 99th percentile and slowest against the first (which
// includes building its record). CPU time of the thread, so that other load on the machine
// moves the figures less.
#include "bench_programs.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "loader/prelude_load.h"
#include "errors/catalog.h"
#include "sealed/seal.h"
#include "sealed/world.h"
#include "sealed/world_link.h"
#include "syntax_def/syntax_def.h"
#include "thread_time.h"

namespace world_bench {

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

// A student's module of 40 functions on disk, and a reference that imports it and redefines
// every fourth one. Each run writes texts of its own (a last comment changes), so that no memo
// of an earlier run answers for the first link.
struct Link_case {
  std::filesystem::path dir;
  std::string module = "module Tri.Liste\n\ndata Ordre = Croissant | Decroissant\n\n";
  std::string reference = "import Tri.Liste\n\n";
  Link_case() {
    dir = std::filesystem::temp_directory_path() / "zorv-world-bench-link";
    std::filesystem::create_directories(dir / "Tri");
    for (int i = 0; i < 40; ++i) {
      const std::string n = std::to_string(i);
      module += "pub f" + n + " : List Int -> Int\nf" + n + " xs = List.foldl (\\a x -> a + x * " + n + ") 0 xs\n\n";
      if (i % 4 == 0)
        reference += "pub f" + n + " : List Int -> Int\nf" + n + " xs = List.foldl (\\a x -> a + x + " + n + ") 0 xs\n\n";
    }
  }
  // The reference of run N, its module written to disk.
  std::string run(int64_t n) const {
    std::ofstream(dir / "Tri" / "Liste.zorv") << module << "-- run " << n << "\n";
    return reference + "-- run " + std::to_string(n) + "\n";
  }
  ~Link_case() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// The figures of the later links against the first: mean, 99th percentile and maximum.
struct Later_links {
  std::vector<double> pcts;
  double total = 0;
  void add(double took, double first) {
    total += took;
    pcts.push_back(100 * took / first);
  }
  void report(benchmark::State& state, const std::string& name, double first_total) {
    std::sort(pcts.begin(), pcts.end());
    if (pcts.empty()) return;
    state.counters[name + "_us"] = 1e6 * total / double(pcts.size());
    state.counters[name + "_mean_pct"] = 100 * total / double(pcts.size()) / (first_total / double(state.iterations()));
    state.counters[name + "_p99_pct"] = pcts[pcts.size() * 99 / 100];
    state.counters[name + "_max_pct"] = pcts.back();
  }
};

void BM_link_items(benchmark::State& state) {
  constexpr int items = 200;
  Link_case c;
  const std::string unit = (c.dir / "Main.zorv").string();
  auto catalog = errors::Catalog::load(errors::Locale::En);
  const World::Env env = std::make_shared<const CompileEnv>(Cli::load_env(catalog.value(), {}));
  double first_total = 0;
  Later_links link_only, with_record;
  int64_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    World::reset_caches();
    const std::string reference = c.run(runs++);
    state.ResumeTiming();
    double first = 0;
    for (int item = 0; item < items; ++item) {
      const double start = thread_seconds();
      const World::World w = World::of_reference(*env, unit, "Reference", reference);
      const double built = thread_seconds();
      const World::Link_result r = World::link(env, unit, w);
      const double done = thread_seconds();
      benchmark::DoNotOptimize(r);
      if (!r.errors.empty()) state.SkipWithError("the reference does not compile");
      if (item == 0) {
        first = done - start;
        first_total += first;
      } else {
        link_only.add(done - built, first);
        with_record.add(done - start, first);
      }
    }
    if (World::stats() != 1) state.SkipWithError("a later link compiled the world again");
  }
  state.counters["first_ms"] = 1e3 * first_total / double(state.iterations());
  link_only.report(state, "link", first_total);
  with_record.report(state, "with_world", first_total);
}
BENCHMARK(BM_link_items)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

}  // namespace world_bench
