// bench-libs: zorv_typechecker
// Growth of the exhaustiveness and redundancy check on hand-built rows: patterns nested
// 10, 100 and 1,000 deep over an option type nested as deep (BM_exhaust_deep, argument =
// depth: rows N, J N, J (J N), ... and a last J^depth _), and an Int column of n literal
// rows and a catch-all, n doubling from 250 to 2,000 (BM_exhaust_long). The counter
// `per_item` is the time per level or row. The scan compares each row with every earlier
// one, so the long case grows quadratically by nature.
#include "bench_programs.h"

#include "support/big_stack.h"
#include "typechecker/checking/checker.h"

namespace exhaust_bench {

namespace {

using namespace zorv;

DataEnv opt_env() {
  DataEnv env = Core::empty_data_env();
  std::vector<Sym> keys;
  for (const char* c : {"N", "J"}) {
    ConstructorInfo info;
    info.type_name = Sym("Opt");
    info.key = Sym(c);
    info.type_params = {Sym("a")};
    info.result_args = {Core::ty_var(Sym("a"))};
    if (std::string(c) == "J") info.fields = {Core::ty_var(Sym("a"))};
    env.constructors_by_key.set(info.key, info);
    Core::add_constructor_by_name(env, info);
    keys.push_back(info.key);
  }
  env.type_constructors.set(Sym("Opt"), keys);
  return env;
}

Span row_span(int64_t line) {
  Span s;
  s.file = Sym("b.zorv");
  s.start = Position{int32_t(line * 10), static_cast<int32_t>(line), 0};
  s.stop = Position{int32_t(line * 10 + 1), static_cast<int32_t>(line), 1};
  return s;
}

CaseRow one_row(PatDesc d, int64_t line) {
  return CaseRow{{Core::mk_pat(std::move(d), row_span(line))}, Core::mk(Kind::IntLit{Big_int(line)}, row_span(line))};
}

void BM_exhaust_deep(benchmark::State& state) {
  int depth = static_cast<int>(state.range(0));
  Ity t = Itys::int_ty();
  for (int i = 0; i < depth; ++i) t = Itys::app(Itys::con(Sym("Opt")), t);
  std::vector<CaseRow> rows;
  PatDesc wrap = Pat::Con{Sym("N"), {}};
  for (int i = 0; i < depth; ++i) {
    rows.push_back(one_row(wrap, i + 1));
    wrap = Pat::Con{Sym("J"), {Core::mk_pat(wrap)}};
  }
  PatDesc last = Pat::Wild{};
  for (int i = 0; i < depth; ++i) last = Pat::Con{Sym("J"), {Core::mk_pat(last)}};
  rows.push_back(one_row(last, depth + 1));
  for (auto _ : state) {
    Tcx ctx = Tcx::create(opt_env(), Core::empty_iface_env());
    Big_stack::run([&] {
      auto r = Typechecker::check_exhaustiveness(true, ctx, Span::none, {t}, rows);
      benchmark::DoNotOptimize(r);
      return 0;
    });
  }
  state.counters["per_item"] = benchmark::Counter(static_cast<double>(depth),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_exhaust_deep)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_exhaust_long(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  std::vector<CaseRow> rows;
  for (int i = 0; i < n; ++i) rows.push_back(one_row(Pat::IntLit{Big_int(int64_t(i))}, i + 1));
  rows.push_back(one_row(Pat::Wild{}, n + 1));
  for (auto _ : state) {
    Tcx ctx = Tcx::create(opt_env(), Core::empty_iface_env());
    auto r = Typechecker::check_exhaustiveness(true, ctx, Span::none, {Itys::int_ty()}, rows);
    benchmark::DoNotOptimize(r);
  }
  state.counters["per_item"] = benchmark::Counter(static_cast<double>(n),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_exhaust_long)->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

}  // namespace exhaust_bench
