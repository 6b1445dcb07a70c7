// bench-libs: zorv_typechecker
// The inference engine alone on a generated program of N top-level definitions: each one
// finds two earlier definitions (and, one time in two, the Prelude's `fst`) through direct
// lookups, instantiates their schemes, unifies and generalises, then moves the top-level
// floor. The same definitions are written as an OCaml file and `ocamlc -i` (Debian's
// `ocaml-nox`) types it in the same run.
// Targets: at N = 10,000 `x_ocamlc` (engine time over `ocamlc -i` time) at most 0.25;
// `x_per_def_vs_1000` (time per definition at N over that at 1,000) at most 1.3 at 100,000.
// Times are typing times: freeing the context afterwards is reported apart (`teardown_ms`).
// ZORV_NO_PRELUDE_INDEX=1 keeps the Prelude out of the cache: its lookups scan the list.
#include "bench_programs.h"

#include "ocaml_compare.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>

#include "typechecker/engine/engine.h"
#include "typechecker/engine/schemes.h"
#include "typechecker/engine/unify.h"
#include "typechecker/resolution/name_visibility.h"
#include "typechecker/resolution/prelude_index.h"

namespace inference_bench {

namespace {

using namespace zorv;
using namespace zorv::Typechecker;

constexpr int prelude_size = 2000;

// Definition i (i >= 1) uses definitions j and k, both earlier.
int first_use(int i) { return int((int64_t(i) * 7919) % i); }
int second_use(int i) { return int((int64_t(i) * 104729 + 13) % i); }
bool through_fst(int i) { return i % 2 == 1; }
// Appending (rather than "f" + ...) keeps g++ 12's -Wrestrict false positive away at -O3.
std::string numbered(std::string prefix, int i) { return prefix.append(std::to_string(i)); }
std::string def_name(int i) { return numbered("f", i); }

// A Prelude of filler names with `fst` last, so that a scan would pass every entry.
const PreludeTypeList& bench_prelude() {
  static const PreludeTypeList list = [] {
    std::vector<std::pair<Sym, CoreType>> entries;
    for (int i = 0; i < prelude_size; ++i)
      entries.emplace_back(Sym(numbered("p", i)), Core::ty_arrow(Core::ty_var(Sym("a")), Core::ty_int()));
    CoreType a = Core::ty_var(Sym("a")), b = Core::ty_var(Sym("b"));
    entries.emplace_back(Sym("fst"), Core::ty_arrow(Core::ty_apps(Core::ty_named(Sym("Pair")), {a, b}), a));
    return make_rc<const PreludeTypes>(std::move(entries));
  }();
  return list;
}

Ity lookup(const Tcx& ctx, const TcEnv& scope, Sym name) {
  auto hit = direct_binding(ctx, scope, name);
  if (!hit) throw std::runtime_error("unbound in the benchmark: " + name.str());
  return instantiate(ctx, 1, *hit);
}

void must(const TcResult<Unit>& r) {
  if (!r) throw std::runtime_error("type error in the benchmark program");
}

// The definitions' names, interned before timing as a front end would have done.
const std::vector<Sym>& def_syms(int n) {
  static std::map<int, std::vector<Sym>> by_n;
  std::vector<Sym>& v = by_n[n];
  if (v.empty())
    for (int i = 0; i < n; ++i) v.emplace_back(def_name(i));
  return v;
}

// What a check leaves: freed after the clock stops (a one-shot compiler exits instead).
struct Checked {
  Tcx ctx;
  TcEnv top;
  Scheme last;
};

// Types the program.
Checked check_program(int n) {
  const std::vector<Sym>& names = def_syms(n);
  Tcx ctx = Tcx::create(Core::empty_data_env(), Core::empty_iface_env());
  PreludeIndexRef prelude = checked_prelude_segment(bench_prelude());
  ctx->prelude_segments = prelude->segment;
  set_scope_floor(ctx, prelude->segment);
  TcEnv top = prelude->segment;
  Sym fst("fst"), x_name("x");
  Scheme last;
  for (int i = 0; i < n; ++i) {
    Ity x = fresh_var(ctx, 1);
    TcEnv scope = top.push({x_name, mono(x)});
    Ity body;
    if (i == 0) {
      body = lookup(ctx, scope, x_name);
    } else {
      Ity fj = lookup(ctx, scope, names[first_use(i)]);
      Ity fk = lookup(ctx, scope, names[second_use(i)]);
      Ity rj = fresh_var(ctx, 1), rk = fresh_var(ctx, 1);
      if (through_fst(i)) {  // fst (fj x, fk x)
        must(unify(ctx, Span::none, Itys::arrow(x, rj), fj));
        must(unify(ctx, Span::none, Itys::arrow(x, rk), fk));
        Ity r = fresh_var(ctx, 1);
        Ity pair = Itys::apps(Itys::con(Sym("Pair")), {rj, rk});
        must(unify(ctx, Span::none, Itys::arrow(pair, r), lookup(ctx, scope, fst)));
        body = r;
      } else {  // fj (fk x)
        must(unify(ctx, Span::none, Itys::arrow(x, rk), fk));
        must(unify(ctx, Span::none, Itys::arrow(rk, rj), fj));
        body = rj;
      }
    }
    last = generalize(ctx, 0, Itys::arrow(x, body));
    top = top.push({names[i], last});
    set_scope_floor(ctx, top);
  }
  return Checked{ctx, top, last};
}

std::string ocaml_program(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    std::string f = def_name(i);
    if (i == 0)
      s += "let f0 x = x\n";
    else if (through_fst(i))
      s += "let " + f + " x = fst (" + def_name(first_use(i)) + " x, " + def_name(second_use(i)) + " x)\n";
    else
      s += "let " + f + " x = " + def_name(first_use(i)) + " (" + def_name(second_use(i)) + " x)\n";
  }
  return s;
}

std::map<int64_t, double>& per_def_by_n() {
  static std::map<int64_t, double> m;
  return m;
}

void BM_engine(benchmark::State& state) {
  Typechecker::init();
  int n = int(state.range(0));
  def_syms(n);
  double total = 0, teardown = 0;
  int64_t iters = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    std::optional<Checked> checked = check_program(n);
    benchmark::DoNotOptimize(checked->last.n_vars);
    auto t1 = std::chrono::steady_clock::now();
    checked.reset();
    auto t2 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    total += std::chrono::duration<double>(t1 - t0).count();
    teardown += std::chrono::duration<double>(t2 - t1).count();
    ++iters;
  }
  state.counters["teardown_ms"] = teardown / double(iters) * 1e3;
  double per_run = total / double(iters);
  double per_def = per_run / n;
  per_def_by_n()[n] = per_def;
  state.counters["per_def_us"] = per_def * 1e6;
  if (auto base = per_def_by_n().find(1000); base != per_def_by_n().end() && n != 1000)
    state.counters["x_per_def_vs_1000"] = per_def / base->second;
  if (n == 10000) {
    double ocaml = Bench::ocamlc_seconds(ocaml_program(n));
    if (ocaml > 0) {
      state.counters["ocamlc_ms"] = ocaml * 1e3;
      state.counters["x_ocamlc"] = per_run / ocaml;
    } else {
      state.SetLabel("ocamlc not available: no comparison");
    }
  }
}
BENCHMARK(BM_engine)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);

// A direct lookup of a top-level name under D local bindings: the local walk is linear in D,
// the top-level and Prelude parts constant, so `per_level_ns` should stay flat.
void BM_lookup_depth(benchmark::State& state) {
  int depth = int(state.range(0));
  Tcx ctx = Tcx::create(Core::empty_data_env(), Core::empty_iface_env());
  PreludeIndexRef prelude = prelude_segment(bench_prelude());
  ctx->prelude_segments = prelude->segment;
  TcEnv top = prelude->segment;
  for (int i = 0; i < 1000; ++i) top = top.push({Sym(def_name(i)), mono(Itys::int_ty())});
  set_scope_floor(ctx, top);
  TcEnv scope = top;
  for (int i = 0; i < depth; ++i) scope = scope.push({Sym(numbered("local", i)), mono(Itys::int_ty())});
  Sym target = Sym(def_name(500)), fst("fst");
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(direct_cell(ctx, scope, target));
    benchmark::DoNotOptimize(direct_cell(ctx, scope, fst));
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.counters["per_level_ns"] = secs * 1e9 / (double(state.iterations()) * 2 * depth);
}
BENCHMARK(BM_lookup_depth)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();

}  // namespace inference_bench
