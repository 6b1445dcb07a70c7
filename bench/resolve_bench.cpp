// bench-libs: zorv_typechecker
// Trials of a homonym against a call ask whether the live obligations still admit an
// implementation under the trial's substitution. The obligations are indexed by the
// metavariables heading their arguments, so a trial costs the same with 1,000 or 16,000
// live obligations: the time per iteration (one trial) must stay flat as the count doubles. The baseline
// (`BM_scan_all`) answers the same question by visiting every obligation.
#include "bench_programs.h"

#include "typechecker/resolution/dict_holes.h"
#include "typechecker/resolution/resolve.h"

namespace resolve_bench {

namespace {

using namespace zorv;
using namespace zorv::Typechecker;

struct Fixture {
  Tcx ctx = Tcx::create(Core::empty_data_env(), [] {
    IfaceEnv env = Core::empty_iface_env();
    ImplInfo show;
    show.iface = Sym("Show");
    show.head_types = {Core::ty_int()};
    env.impls.set(Sym("Show$Int"), show);
    return env;
  }());
  std::vector<int> ids;
  explicit Fixture(int64_t count) {
    for (int64_t n = 0; n < count; ++n) {
      Ity v = fresh_var(ctx, 0);
      ids.push_back(std::get<Unbound>(std::get<It::IVar>(v->desc).cell->state).id);
      Ity hole = register_dict_hole(ctx, 0, n + 1, Span::none);
      (void)unify(ctx, Span::none, hole, Itys::dict(Sym("Show"), {v}));
    }
  }
};

void BM_indexed_trials(benchmark::State& state) {
  Fixture f(state.range(0));
  Trial_subst s{{f.ids[f.ids.size() / 2], Itys::int_ty()}};
  for (auto _ : state) benchmark::DoNotOptimize(constraints_ok(f.ctx, s));
}
BENCHMARK(BM_indexed_trials)->RangeMultiplier(2)->Range(1000, 16000);

void BM_scan_all(benchmark::State& state) {
  Fixture f(state.range(0));
  Trial_subst s{{f.ids[f.ids.size() / 2], Itys::int_ty()}};
  for (auto _ : state) {
    bool ok = true;
    for (const auto& [n, ref] : f.ctx->dict_holes) {
      auto ob = dict_obligation(apply_subst(s, ref->type));
      if (!ob) continue;
      bool tagged = true;
      for (const Ity& a : ob->second) tagged = tagged && type_tag(a).has_value();
      if (tagged) ok = ok && implementation_may_exist(f.ctx, ob->first, ob->second);
    }
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_scan_all)->RangeMultiplier(2)->Range(1000, 16000);

}  // namespace

BENCHMARK_MAIN();

}  // namespace resolve_bench
