// bench-libs: zorv_pipeline zorv_loader zorv_tool_desugar_road
// Compiling many small texts against one body of code, with the shipped Prelude.
// Contexts: 50 expressions compiled inside the cached import context of a unit with 10
// imports (`BM_ctx_expressions_in_context`, the chain taken from the import-context cache
// each iteration, as the test runner does) against the same 50 expressions each compiled as
// an unoptimised program with its 10 imports (`BM_ctx_expressions_with_imports`). Target: at least 10x
// (compare the two times; `BM_ctx_chain_lookup` is the cache hit alone). `BM_ctx_rebase`
// re-bases a link over chains of 10, 100 and 1000 groups (linear growth expected).
//
// Recompiling a unit of 2,000 lines (400 signed definitions, each using the one before)
// after one equation changed, against the shipped Prelude, unoptimised as compiled contexts
// are: under a declaration-reuse key (`BM_recompile_reuse`) and with ZORV_NO_DECL_REUSE=1
// (`BM_recompile_full`, the baseline). Each iteration edits the first definition's equation
// back and forth, so every reusing compilation keeps the 400 others. `x_vs_full` is the full
// compilation's time over the reusing one's (target: at least 3).
#include "bench_programs.h"

#include <chrono>
#include <cstdlib>
#include <map>

#include "loader/prelude_load.h"
#include "errors/catalog.h"
#include "pipeline/import_context.h"
#include "reuse_compile.h"
#include "support/strf.h"

namespace context_bench {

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
    CompileEnv e = Cli::load_env(catalog.value(), {});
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
  auto moved_onto = std::make_shared<Pipeline::CompiledContext>();
  moved_onto->groups = ctx_bench_groups(n, "h");
  auto child = std::make_shared<Pipeline::CompiledContext>();
  const std::vector<BindingGroup> own = ctx_bench_groups(1, "own");
  child->groups = parent->groups;
  child->groups.insert(child->groups.end(), own.begin(), own.end());
  child->body = Core::mk(Kind::LetTop{parent->groups, Core::mk(Kind::LetTop{own, Core::mk(Kind::StringLit{""})})});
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

// ---- declaration reuse

using namespace zorv;

std::string reuse_unit_text(int edit) {
  // Appended piece by piece: g++ 12 at -O3 warns wrongly about "literal" + std::string&&.
  std::string s = "f0 : Int -> Int\nf0 x = x + ";
  s.append(std::to_string(edit % 2 + 1)).append("\n\n");
  for (int k = 1; k < 400; ++k) {
    const std::string n = std::to_string(k);
    s.append("f").append(n).append(" : Int -> Int\nf").append(n).append(" x =\n  let y = f");
    s.append(std::to_string(k - 1)).append(" (x + ").append(n).append(")\n  in y * 2 + x\n\n");
  }
  return s.append("main : Int\nmain = f399 1\n");
}

struct Reuse_fixture {
  CompileEnv env;
  Pipeline::Compile_settings settings;
  Reuse_fixture() {
    auto catalog = errors::Catalog::load(errors::Locale::En);
    if (!catalog.ok()) catalog = errors::Catalog::load_from_string("");
    env = Cli::load_env(catalog.value(), {});
    settings.optimize = false;
  }
  // One recompilation after an edit; false when it failed.
  bool recompile(int edit) const {
    auto out = Reuse_compile::compile(env, "bench-unit", "/bench/unit.zorv", reuse_unit_text(edit), settings);
    Pipeline::take_warnings();
    return out.result.ok();
  }
};

const Reuse_fixture& reuse_fixture() {
  static const Reuse_fixture f;
  return f;
}

// Mean milliseconds of one full recompilation, measured once.
double full_recompile_ms() {
  static const double ms = [] {
    setenv("ZORV_NO_DECL_REUSE", "1", 1);
    const auto start = std::chrono::steady_clock::now();
    const int n = 8;
    for (int i = 0; i < n; ++i) reuse_fixture().recompile(i);
    unsetenv("ZORV_NO_DECL_REUSE");
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / n;
  }();
  return ms;
}

void BM_recompile_full(benchmark::State& state) {
  const Reuse_fixture& f = reuse_fixture();
  setenv("ZORV_NO_DECL_REUSE", "1", 1);
  int edit = 0;
  for (auto _ : state)
    if (!f.recompile(++edit)) state.SkipWithError("the unit does not compile");
  unsetenv("ZORV_NO_DECL_REUSE");
}

void BM_recompile_reuse(benchmark::State& state) {
  const Reuse_fixture& f = reuse_fixture();
  const double full_ms = full_recompile_ms();
  int edit = 0;
  f.recompile(edit);  // the first compilation of the unit records what the others reuse
  double spent_ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = f.recompile(++edit);
    spent_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!ok || !Decl_reuse::reused_last_build()) state.SkipWithError("the recompilation reused nothing");
  }
  if (state.iterations() > 0) state.counters["x_vs_full"] = full_ms / (spent_ms / double(state.iterations()));
}

BENCHMARK(BM_recompile_full)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_recompile_reuse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

}  // namespace context_bench
