// bench-libs: zorv_loader zorv_packages zorv_pipeline
// The public-API tools against the compilation they rest on:
// - BM_snapshot/N: one snapshot of a generated package of N values, N/4 data types and 50
//   interfaces with an implementation each, spread over 10 modules (one compilation). The
//   baseline of the next benchmark.
// - BM_diff/N: `Api_diff::diff` of two snapshots of that package, the second with every
//   tenth value's type changed and one constructor added per type. Targets: x_snapshot (diff
//   time over the snapshot time of the same N, in the same run) at most 0.05, and
//   per_entry_ns flat as N doubles (linear).
// - BM_render/N: the registry page of N listings of 5 versions each; per_listing_ns flat.
#include "bench_programs.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "big_stack_main.h"
#include "loader/prelude_load.h"
#include "errors/catalog.h"
#include "packages/api_diff.h"
#include "packages/registry_page.h"
#include "pipeline/pipeline.h"
#include "support/strf.h"

namespace api_diff_bench {

namespace {

using namespace zorv;
namespace fs = std::filesystem;

constexpr int modules = 10;
constexpr int interfaces = 50;

double now_ns() {
  return double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count());
}

// A package of `values` values written into `dir`; `changed` alters every tenth value's type
// and gives every type one more constructor.
std::vector<std::string> write_package(const std::string& dir, int values, bool changed) {
  fs::create_directories(dir);
  std::vector<std::string> texts(modules);
  for (int m = 0; m < modules; ++m) texts[m] = strf("module Pk%d\n\n", m);
  for (int i = 0; i < values; ++i) {
    std::string& t = texts[i % modules];
    if (changed && i % 10 == 0) t += strf("pub v%d : Int -> String\nv%d x = \"v\"\n\n", i, i);
    else t += strf("pub v%d : Int -> Int\nv%d x = x + %d\n\n", i, i, i);
  }
  for (int i = 0; i < values / 4; ++i)
    texts[i % modules] += strf("data T%d = A%d Int | B%d String%s\n\n", i, i, i, changed ? strf(" | C%d", i).c_str() : "");
  for (int i = 0; i < interfaces; ++i)
    texts[i % modules] += strf("interface C%d a where\n  m%d : a -> Int\n\nimplementation C%d T%d where\n  m%d x = %d\n\n",
                               i, i, i, i, i, i);
  std::vector<std::string> names;
  for (int m = 0; m < modules; ++m) {
    std::ofstream(dir + strf("/Pk%d.zorv", m), std::ios::binary) << texts[m];
    names.push_back(strf("Pk%d", m));
  }
  return names;
}

struct World {
  std::optional<errors::Catalog> catalog;
  std::optional<CompileEnv> env;
  Api_diff::ApiBaseline baseline;
  std::string root;
  std::map<int64_t, double> snapshot_ns;
  World() {
    auto loaded = errors::Catalog::load(errors::Locale::En);
    if (!loaded.ok()) return;
    catalog = std::move(loaded.value());
    env = Cli::load_env(*catalog, {});
    baseline = Api_diff::capture_baseline(*env);
    char tmpl[] = "/tmp/zorv-api-diff-bench-XXXXXX";
    root = mkdtemp(tmpl);
  }
  ~World() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
  // The package's directory and modules, written once.
  std::pair<std::string, std::vector<std::string>> package(int values, bool changed) {
    const std::string dir = root + strf("/p%d%s", values, changed ? "b" : "a");
    auto& names = written[dir];
    if (names.empty()) names = write_package(dir, values, changed);
    return {dir, names};
  }
  std::map<std::string, std::vector<std::string>> written;
  std::optional<Api_diff::ApiSnapshot> snapshot(int values, bool changed) {
    auto [dir, names] = package(values, changed);
    auto r = Api_diff::snapshot(*env, baseline, dir, names);
    Pipeline::take_warnings();
    if (!r.ok()) return std::nullopt;
    return std::move(r.value());
  }
};

World& world() {
  static World w;
  return w;
}

void BM_snapshot(benchmark::State& state) {
  World& w = world();
  if (!w.catalog) return state.SkipWithError("no catalogue");
  const int n = int(state.range(0));
  w.package(n, false);
  double total = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    const double t0 = now_ns();
    auto s = w.snapshot(n, false);
    total += now_ns() - t0;
    ++runs;
    if (!s || int(s->values.size()) != n) return state.SkipWithError("the package did not snapshot whole");
  }
  w.snapshot_ns[n] = total / double(runs);
}
BENCHMARK(BM_snapshot)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_diff(benchmark::State& state) {
  World& w = world();
  if (!w.catalog) return state.SkipWithError("no catalogue");
  const int n = int(state.range(0));
  auto a = w.snapshot(n, false), b = w.snapshot(n, true);
  if (!a || !b) return state.SkipWithError("the package does not compile");
  size_t changes = 0;
  double total = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    const double t0 = now_ns();
    auto d = Api_diff::diff(*a, *b);
    total += now_ns() - t0;
    ++runs;
    changes = d.size();
    benchmark::DoNotOptimize(d);
  }
  const double per_run = total / double(runs);
  const size_t entries = a->values.size() + a->types.size() + a->interfaces.size() + a->instances.size();
  state.counters["changes"] = double(changes);
  state.counters["per_entry_ns"] = per_run / double(entries);
  if (w.snapshot_ns.count(n)) state.counters["x_snapshot"] = per_run / w.snapshot_ns[n];
}
BENCHMARK(BM_diff)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_render(benchmark::State& state) {
  const int n = int(state.range(0));
  std::vector<Deps::PackageListing> listing;
  for (int i = 0; i < n; ++i) {
    Deps::PackageListing p;
    p.coord = strf("@scope%d/pkg%d", i % 37, i);
    p.description = strf("Package %d: lists & <maps> for \"teaching\"", i);
    for (int v = 0; v < 5; ++v) p.versions.emplace_back(strf("1.%d.%d", v, i % 7), v == 2);
    p.latest = p.versions.back().first;
    listing.push_back(std::move(p));
  }
  size_t bytes = 0;
  double total = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    const double t0 = now_ns();
    std::string page = Registry_page::render(listing);
    total += now_ns() - t0;
    ++runs;
    bytes = page.size();
    benchmark::DoNotOptimize(page);
  }
  state.counters["page_kb"] = double(bytes) / 1024;
  state.counters["per_listing_ns"] = total / double(runs) / n;
}
BENCHMARK(BM_render)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

ZORV_BENCHMARK_MAIN_ON_BIG_STACK()

}  // namespace api_diff_bench
