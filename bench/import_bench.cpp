// bench-libs: zorv_pipeline zorv_loader
// The import stage (`Pipeline::load_imported_modules`) on generated modules of 100 lines
// served from memory, each iteration with texts of its own (a last comment line changes), so
// that no content memo answers from an earlier iteration and every module is lexed and
// parsed again: a main file importing N modules (fan), and a chain of N modules each
// importing the next. Target: 100 modules in at most 60 ms each (Release); the time per
// module at 400 modules within 1.5x of that at 25 (compare the per_module counters of
// BM_fan/25 and BM_fan/400, BM_chain/25 and BM_chain/400).
#include "bench_programs.h"

#include <map>

#include "loader/prim_table.h"
#include "pipeline/compile.h"
#include "pipeline/import_loader.h"
#include "pipeline/pipeline.h"

namespace import_bench {

namespace {

using namespace zorv;

// Module k: a header, an import of the next one in a chain, then 100 lines of definitions.
std::string module_text(int k, std::optional<int> next) {
  std::string t = "module Gen.M" + std::to_string(k) + "\n\n";
  if (next) t += "import Gen.M" + std::to_string(*next) + "\n\n";
  for (int i = 0; i < 32; ++i) {
    const std::string f = "f" + std::to_string(i);
    t += "pub " + f + " : Int -> Int\n" + f + " x = x + " + std::to_string(i) + "\n\n";
  }
  t += "pub data Shape" + std::to_string(k) + " = Dot | Line Int\n";
  return t;
}

struct Bench_world {
  std::map<std::string, std::string> sources;
  CompileEnv env;
  std::vector<SurfaceDecl> program;
  int64_t salt = 0;

  Bench_world(int n, bool chain) {
    std::string main;
    for (int k = 0; k < n; ++k) {
      sources["/gen/Gen/M" + std::to_string(k) + ".zorv"] =
          module_text(k, chain && k + 1 < n ? std::optional<int>(k + 1) : std::nullopt);
      if (!chain || k == 0) main += "import Gen.M" + std::to_string(k) + "\n";
    }
    main += "\nmain = 1\n";
    env = Pipeline::env_without_prelude(Syntax_def::load_default().value(), Cli::primitive_table());
    env.profile = std::make_shared<const Profile>(Profile::full);
    auto* s = &sources;
    const int64_t* iteration = &salt;
    env.source_resolver = std::make_shared<const Source_resolver>([s, iteration](const std::string& p) {
      auto it = s->find(p);
      if (it == s->end()) return std::optional<std::string>();
      return std::optional<std::string>(it->second + "-- " + std::to_string(*iteration) + "\n");
    });
    program = Pipeline::parse_decls_only(env, "/gen/main.zorv", main);
  }
};

void run(benchmark::State& state, bool chain) {
  const int n = int(state.range(0));
  Bench_world w(n, chain);
  for (auto _ : state) {
    ++w.salt;
    auto r = Pipeline::load_imported_modules(w.env, {}, "/gen", w.program);
    if (!r.ok()) state.SkipWithError("import stage failed");
    Pipeline::take_warnings();
    benchmark::DoNotOptimize(r);
  }
  state.counters["per_module"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate |
                                                                   benchmark::Counter::kInvert);
}

void BM_fan(benchmark::State& state) { run(state, false); }
void BM_chain(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_fan)->Arg(25)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_chain)->Arg(25)->Arg(100)->Arg(400)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

}  // namespace import_bench
