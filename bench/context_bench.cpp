// bench-libs: zorv_pipeline zorv_cli
// Compiling many small texts against one body of code, with the shipped Prelude.
// Contexts: 50 expressions compiled inside the cached import context of a unit with 10
// imports (`BM_ctx_expressions_in_context`, the chain taken from the import-context cache
// each iteration, as the test runner does) against the same 50 expressions each compiled as
// an unoptimised program with its 10 imports (`BM_ctx_expressions_with_imports`). Target: at least 10x
// (compare the two times; `BM_ctx_chain_lookup` is the cache hit alone). `BM_ctx_rebase`
// re-bases a link over chains of 10, 100 and 1000 groups (linear growth expected).
#include <benchmark/benchmark.h>

#include <map>

#include "cli/prelude_load.h"
#include "errors/catalog.h"
#include "pipeline/import_context.h"
#include "support/strf.h"

namespace {

using namespace zorv;

// Module k of the unit's imports: 40 small definitions over Int and lists.
std::string ctx_bench_module(int k) {
  std::string t = strf("module Ctx.M%d\n\n", k);
  for (int i = 0; i < 40; ++i) t += strf("pub f%d : Int -> Int\nf%d x = x * %d + %d\n\n", i, i, i + 1, k);
  t += "pub total : List Int -> Int\ntotal xs = foldr (\\x acc -> x + acc) 0 xs\n";
  return t;
}

struct Ctx_bench_world {
  std::map<std::string, std::string> sources;
  Import_context::Env env;
  std::string imports;
  std::vector<std::string> expressions;
  bool ready = false;

  Ctx_bench_world() {
    auto catalog = errors::Catalog::load(errors::Locale::En);
    if (!catalog.ok()) return;
    CompileEnv e = Cli::load_env(catalog.value());
    for (int k = 0; k < 10; ++k) {
      sources[strf("/bench/Ctx/M%d.zorv", k)] = ctx_bench_module(k);
      imports += strf("import Ctx.M%d\n", k);
    }
    const auto* s = &sources;
    e.source_resolver = std::make_shared<const Source_resolver>([s](const std::string& p) {
      auto it = s->find(p);
      return it == s->end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
    });
    env = std::make_shared<const CompileEnv>(std::move(e));
    for (int i = 0; i < 50; ++i) {
      expressions.push_back(strf("t%d : Int\nt%d = Ctx.M%d.f%d %d + Ctx.M%d.total [1, 2, %d]\n", i, i, i % 10,
                                 i % 40, i, i % 10, i));
    }
    ready = true;
  }

  std::string unit_text() const { return imports + "\nmain : Int\nmain = 0\n"; }
};

Ctx_bench_world& ctx_bench_world() {
  static Ctx_bench_world w;
  return w;
}

void BM_ctx_expressions_with_imports(benchmark::State& state) {
  auto& w = ctx_bench_world();
  if (!w.ready) return state.SkipWithError("no Prelude or catalogue");
  // Unoptimised, like the compilations inside a context.
  Pipeline::Compile_settings settings;
  settings.optimize = false;
  for (auto _ : state)
    for (size_t i = 0; i < w.expressions.size(); ++i) {
      auto r = Pipeline::compile_program(*w.env, strf("/bench/t%zu.zorv", i),
                                         w.imports + "\n" + w.expressions[i], settings);
      if (!r.ok()) return state.SkipWithError(("does not compile: " + r.error()[0].key).c_str());
      benchmark::DoNotOptimize(r);
    }
}

void BM_ctx_expressions_in_context(benchmark::State& state) {
  auto& w = ctx_bench_world();
  if (!w.ready) return state.SkipWithError("no Prelude or catalogue");
  if (!Import_context::for_file(w.env, "/bench/unit.zorv", w.unit_text()))
    return state.SkipWithError("no import context");
  for (auto _ : state) {
    auto chain = Import_context::for_file(w.env, "/bench/unit.zorv", w.unit_text());
    for (size_t i = 0; i < w.expressions.size(); ++i) {
      auto r = Pipeline::compile_expr_in_context(chain->context, strf("t%zu", i), w.expressions[i]);
      if (!r.ok()) return state.SkipWithError(("does not compile in context: " + r.error()[0].key).c_str());
      benchmark::DoNotOptimize(r);
    }
  }
}

void BM_ctx_chain_lookup(benchmark::State& state) {
  auto& w = ctx_bench_world();
  if (!w.ready) return state.SkipWithError("no Prelude or catalogue");
  if (!Import_context::for_file(w.env, "/bench/unit.zorv", w.unit_text()))
    return state.SkipWithError("no import context");
  for (auto _ : state) benchmark::DoNotOptimize(Import_context::for_file(w.env, "/bench/unit.zorv", w.unit_text()));
}

// Re-basing the last link of a chain of N groups onto a new predecessor: the groups are
// compared one by one and copied, so the time should grow linearly with N.
std::vector<BindingGroup> ctx_bench_groups(int n, const std::string& tag) {
  std::vector<BindingGroup> out;
  for (int i = 0; i < n; ++i)
    out.push_back(BindingGroup{false, {CoreBinding{Sym(strf("%s%d", tag.c_str(), i)), std::nullopt,
                                                   Core::mk(Kind::StringLit{tag})}}});
  return out;
}

void BM_ctx_rebase(benchmark::State& state) {
  const int n = int(state.range(0));
  auto parent = std::make_shared<Pipeline::CompiledContext>();
  parent->groups = ctx_bench_groups(n, "g");
  parent->layers = {parent->groups};
  auto moved_onto = std::make_shared<Pipeline::CompiledContext>();
  moved_onto->groups = ctx_bench_groups(n, "h");
  moved_onto->layers = {moved_onto->groups};
  auto child = std::make_shared<Pipeline::CompiledContext>();
  const std::vector<BindingGroup> own = ctx_bench_groups(1, "own");
  child->groups = parent->groups;
  child->groups.insert(child->groups.end(), own.begin(), own.end());
  child->body = Core::mk(Kind::LetTop{parent->groups, Core::mk(Kind::LetTop{own, Core::mk(Kind::StringLit{""})})});
  child->layers = {parent->groups, own};
  for (auto _ : state) {
    auto r = Pipeline::rebase_context(child, parent->groups, moved_onto);
    if (!r) return state.SkipWithError("rebase refused");
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK(BM_ctx_expressions_with_imports)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ctx_expressions_in_context)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ctx_chain_lookup)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ctx_rebase)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
