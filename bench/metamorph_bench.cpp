// bench-libs: zorv_metamorph zorv_loader
// The metamorphic family. BM_finders: every candidate finder (`Meta_family::gather`, no
// variant made) on erroring seeds of 100 to 1,600 lines shaped like course code; `per_line`
// must stay flat (linear finders); BM_finder: each finder alone at 100, 400 and 1,600
// lines; BM_deep: a call of 10 to 1,000 arguments and calls nested 10 to 1,000 deep. BM_family: one `metamorph` run at budget 40
// on the 200-line seed, its report thrown away, with every in-process compilation
// (`Metamorph::diagnostics` and `shown`, probes included) counted and timed by the
// compilation meter: `other_share`, the part of the run spent finding, making, splicing,
// checking fidelity and relations, must stay at most 0.25.
#include "bench_programs.h"

#include "big_stack_main.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>

#include "loader/prelude_load.h"
#include "errors/catalog.h"
#include "metamorph/compile.h"
#include "metamorph/meta_family.h"
#include "support/failure.h"

namespace metamorph_bench {

using namespace zorv;

namespace {

const errors::Catalog& catalog() {
  static const errors::Catalog loaded = errors::Catalog::load(errors::Locale::En).value();
  return loaded;
}

const CompileEnv& env() {
  static const CompileEnv loaded = Cli::load_env(catalog(), {});
  return loaded;
}

// Blocks of 13 lines (a case over a list calling the previous block, a polymorphic cons, a
// where block) until `lines` is reached; the last block's where binding adds a String.
std::string seed_program(int lines) {
  std::string out;
  const int blocks = lines / 13;
  for (int i = 0; i < blocks; ++i) {
    const std::string k = std::to_string(i);
    const std::string prev = std::to_string(i == 0 ? 0 : i - 1);
    out += "f" + k + " : Int -> List Int -> Int\n";
    out += "f" + k + " n xs = case xs of\n";
    out += "  (y :: rest) -> f" + prev + " (n + y) rest\n";
    out += "  _ -> max n (length xs) + 1\n\n";
    out += "g" + k + " : a -> List a -> List a\n";
    out += "g" + k + " x ys = x :: ys\n\n";
    out += "h" + k + " : Int -> Int\n";
    out += "h" + k + " m = side * 2\n";
    out += "  where\n";
    out += "    side : Int\n";
    out += "    side = m + " + (i + 1 == blocks ? std::string("\"") + k + "\"" : k) + "\n";
  }
  return out;
}

Meta_family::Seed_ptr seed_of(const std::string& text) {
  auto seed = std::make_shared<Meta_family::Seed>();
  seed->env = &env();
  seed->file = "seed.zorv";
  seed->source = Metamorph::blanched(text);
  auto parsed = Metamorph::parse_resolved(env(), seed->file, text);
  if (!parsed.ok()) std::abort();
  seed->program = parsed.value();
  for (const Diagnostic& d : Metamorph::diagnostics(env(), seed->file, text)) seed->primaries.push_back(d.primary.span);
  if (seed->primaries.empty()) std::abort();
  return seed;
}

void BM_finders(benchmark::State& state) {
  const auto lines = static_cast<int>(state.range(0));
  const Meta_family::Seed_ptr seed = seed_of(seed_program(lines));
  size_t found = 0;
  for (auto _ : state) {
    found = Meta_family::gather(seed, {}).size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["candidates"] = static_cast<double>(found);
  state.counters["per_line"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate |
                                                                                  benchmark::Counter::kInvert);
}
BENCHMARK(BM_finders)->Arg(100)->Arg(200)->Arg(400)->Arg(800)->Arg(1600)->Unit(benchmark::kMillisecond);

// One finder alone (its transformation as the selection), to tell which one grows.
void BM_finder(benchmark::State& state) {
  const auto t = static_cast<Meta_variant::MetaTransformation>(state.range(0));
  const auto lines = static_cast<int>(state.range(1));
  const Meta_family::Seed_ptr seed = seed_of(seed_program(lines));
  size_t found = 0;
  for (auto _ : state) {
    found = Meta_family::gather(seed, {t}).size();
    benchmark::DoNotOptimize(found);
  }
  state.SetLabel(std::string(Meta_variant::transformation_name(t)));
  state.counters["candidates"] = static_cast<double>(found);
  state.counters["per_line"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate |
                                                                                  benchmark::Counter::kInvert);
}
BENCHMARK(BM_finder)
    ->ArgsProduct({benchmark::CreateDenseRange(0, static_cast<int64_t>(Meta_variant::MetaTransformation::T4f), 1),
                   {100, 400, 1600}})
    ->Unit(benchmark::kMicrosecond);

// Deep shapes, one erroring definition: an application of an unknown name to `n` arguments
// (kind 0) and `n` calls of the Prelude's `max` nested in each other's parentheses (kind 1).
// `per_node` must stay flat.
void BM_deep(benchmark::State& state) {
  const auto kind = state.range(0);
  const auto n = static_cast<int>(state.range(1));
  std::string body;
  if (kind == 0) {
    body = "add";
    for (int i = 0; i < n; ++i) body += " 1";
  } else {
    for (int i = 0; i < n; ++i) body += "max 1 (";
    body += "\"x\"" + std::string(static_cast<size_t>(n), ')');
  }
  const Meta_family::Seed_ptr seed = seed_of("f : Int\nf = " + body + "\n");
  size_t found = 0;
  for (auto _ : state) {
    found = Meta_family::gather(seed, {}).size();
    benchmark::DoNotOptimize(found);
  }
  state.SetLabel(kind == 0 ? "arguments" : "nested calls");
  state.counters["candidates"] = static_cast<double>(found);
  state.counters["per_node"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                                               benchmark::Counter::kInvert);
}
BENCHMARK(BM_deep)->ArgsProduct({{0, 1}, {10, 100, 1000}})->Unit(benchmark::kMicrosecond);

void BM_family(benchmark::State& state) {
  const std::string text = seed_program(200);
  Metamorph::Compile_meter& meter = Metamorph::compile_meter();
  double total = 0, compiling = 0;
  int64_t compilations = 0;
  for (auto _ : state) {
    meter = Metamorph::Compile_meter{true, 0, 0};
    // The report goes to /dev/null for the time of the run.
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    const auto start = std::chrono::steady_clock::now();
    try {
      Meta_family::run(env(), catalog(), "seed.zorv", text, {}, 40, false);
    } catch (const ExitRequest&) {
    }
    std::fflush(stdout);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    dup2(saved, 1);
    close(null);
    close(saved);
    compiling += meter.seconds;
    compilations += meter.count;
    meter.on = false;
  }
  state.counters["compilations"] = static_cast<double>(compilations) / static_cast<double>(state.iterations());
  state.counters["compile_ms"] = 1000 * compiling / compilations;
  state.counters["other_share"] = (total - compiling) / total;
}
BENCHMARK(BM_family)->Iterations(2)->Unit(benchmark::kSecond);

}  // namespace

ZORV_BENCHMARK_MAIN_ON_BIG_STACK()

}  // namespace metamorph_bench
