// bench-libs: zorv_metamorph zorv_loader
// The metamorphic harness's surface walker: `exprs` (every site with its enclosing span),
// `occurrences`, `map_program` (a rewrite that replaces nothing, so every node is rebuilt)
// and `rename` (one name renamed everywhere), on a program parsed and fixity-resolved as the
// harness does it. BM_*_flat: 1,000 to 8,000 top-level declarations; BM_*_deep: one equation
// whose body nests 10, 100 and 1,000 levels deep. `per_node` (time per expression node) must
// stay flat across the sizes and depths. The baseline `equal` compares the program with a
// second parse of it (a walk of both trees that builds nothing): where the trees outgrow the
// caches, its time per node rises as the walkers' does.
#include "bench_programs.h"

#include "big_stack_main.h"

#include <functional>
#include <string>

#include "loader/prelude_load.h"
#include "errors/catalog.h"
#include "metamorph/compile.h"
#include "metamorph/meta_walk.h"
#include "surface/pretty_equal.h"

namespace harness_bench {

using namespace zorv;

namespace {

const CompileEnv& env() {
  static const CompileEnv loaded = [] {
    auto catalog = errors::Catalog::load(errors::Locale::En);
    return Cli::load_env(catalog.value(), {});
  }();
  return loaded;
}

Surface::SurfaceProgram parsed(const std::string& text) {
  auto p = Metamorph::parse_resolved(env(), "bench.zorv", text);
  if (!p.ok()) std::abort();
  return p.value();
}

// Signatures and equations in turn (`decls` of them), shaped like course code: a `let`, a
// `case` with a constructor pattern, a lambda, a list and calls between neighbours.
std::string flat_program(int decls) {
  std::string out;
  for (int i = 0; 2 * i < decls; ++i) {
    // (Appending, not "f" + to_string: g++ 12 warns wrongly on that form at -O2.)
    const std::string f = std::string("f").append(std::to_string(i));
    const std::string prev = i == 0 ? std::string("negate") : std::string("f").append(std::to_string(i - 1));
    out += f + " : Int -> List Int -> Int\n";
    out += f + " n xs = let m = n * 2 + " + std::to_string(i) + " in case xs of\n";
    out += "  (y :: rest) -> " + prev + " (m + y) rest\n";
    out += "  _ -> length (map (\\k -> k + m) [n, m, 3])\n\n";
  }
  return out;
}

// One equation whose body is `depth` additions, each in its own parentheses.
std::string deep_program(int depth) {
  std::string out = "g : Int -> Int\ng x = ";
  for (int i = 0; i < depth; ++i) out += "(x + ";
  out += "1";
  out += std::string(static_cast<size_t>(depth), ')');
  return out + "\n";
}

using Op = std::function<size_t(const Surface::SurfaceProgram&)>;

// Set by `run` for the baseline: a second parse of the same text.
const Surface::SurfaceProgram* twin = nullptr;
const Op equal = [](const Surface::SurfaceProgram& p) { return size_t{Pretty::programs_equal(p, *twin)}; };

const Op walk_exprs = [](const Surface::SurfaceProgram& p) { return Meta_walk::exprs(p).size(); };
const Op walk_occurrences = [](const Surface::SurfaceProgram& p) { return Meta_walk::occurrences(p).size(); };
const Op walk_map = [](const Surface::SurfaceProgram& p) {
  return Meta_walk::map_program([](const Surface::SurfaceExpr&) { return std::optional<Surface::SurfaceExpr>(); }, p)
      .decls.size();
};
const Op walk_rename = [](const Surface::SurfaceProgram& p) {
  return Meta_walk::rename({{"x", false, "mv1"}, {"m", false, "mv2"}}, p).decls.size();
};

void run(benchmark::State& state, const std::string& text, const Op& op) {
  const Surface::SurfaceProgram p = parsed(text);
  const Surface::SurfaceProgram again = parsed(text);
  twin = &again;
  const double nodes = static_cast<double>(Meta_walk::exprs(p).size());
  for (auto _ : state) benchmark::DoNotOptimize(op(p));
  state.counters["nodes"] = nodes;
  state.counters["per_node"] = benchmark::Counter(nodes * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void flat(benchmark::State& state, const Op& op) { run(state, flat_program(static_cast<int>(state.range(0))), op); }
void deep(benchmark::State& state, const Op& op) { run(state, deep_program(static_cast<int>(state.range(0))), op); }

}  // namespace

#define ZORV_HARNESS_BENCH(name, op)                                                                           \
  BENCHMARK_CAPTURE(flat, name, op)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(deep, name, op)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

ZORV_HARNESS_BENCH(equal, equal)
ZORV_HARNESS_BENCH(exprs, walk_exprs)
ZORV_HARNESS_BENCH(occurrences, walk_occurrences)
ZORV_HARNESS_BENCH(map_program, walk_map)
ZORV_HARNESS_BENCH(rename, walk_rename)

ZORV_BENCHMARK_MAIN_ON_BIG_STACK()

}  // namespace harness_bench
