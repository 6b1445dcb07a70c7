// bench-libs: zorv_core
// Growth of the Core lowering passes and checks on hand-built typed Core: each pass on a
// term nested 10, 100 and 1,000 deep (BM_*_deep, argument = depth) and on a program whose
// size doubles from 1,000 to 8,000 pieces (BM_*_long, argument = pieces). The counter
// `per_item` (time per level or piece) stays flat when the pass grows linearly; a rise with
// the argument shows a superlinear walk.
//   guards  Guard_cascade::rewrite: nested falling cases / bindings of three equations
//   pure    Pure_block::rewrite: nested pure do-blocks / one block of let statements
//   arrays  Array_birth::rewrite: nested array literals / literals with their own holes
//   dicts   Dict_resolve::resolve: a context chain Deep (Box (... Int)) / holes of Show Int
//   iter    Iter_specialize::rewrite: nested iterate calls / a list of them
//   checks  Lint::check, Self_read::find and Lazy_lint::check on nested / long lets
#include "bench_programs.h"

#include "core/array_birth.h"
#include "core/dict_resolve.h"
#include "core/guard_cascade.h"
#include "core/iter_specialize.h"
#include "core/lazy_lint.h"
#include "core/lint.h"
#include "core/pure_block.h"
#include "core/self_read.h"
#include "support/big_stack.h"

namespace lowering_bench {

namespace {

using namespace zorv;

CoreTerm typed(CoreTerm t, std::optional<CoreType> ty) {
  t->node_type = std::move(ty);
  return t;
}
CoreTerm var(const std::string& n) { return Core::mk(Kind::Var{Sym(n)}); }
CoreTerm num(int64_t v) { return typed(Core::mk(Kind::IntLit{Big_int(v)}), Core::ty_int()); }
CoreTerm app(CoreTerm f, CoreTerm a) { return Core::mk(Kind::App{std::move(f), std::move(a)}); }
CoreTerm con(const char* k, std::vector<CoreTerm> args = {}) { return Core::mk(Kind::Con{Sym(k), std::move(args)}); }
CoreType named(const char* n) { return Core::ty_named(Sym(n)); }
CoreType dict_ty(const char* iface, CoreType arg) { return Core::ty(Ty::Dict{Sym(iface), {std::move(arg)}}); }
CoreType comp(CoreType r) { return Core::ty(Ty::Comp{CoreEffectRow{{}, std::nullopt, false}, std::move(r)}); }
Span at(int64_t off) {
  Span s;
  s.file = Sym("b.zorv");
  s.start = {int32_t(off), int(off / 80) + 1, int(off % 80)};
  s.stop = {int32_t(off + 1), int(off / 80) + 1, int(off % 80) + 1};
  return s;
}
CoreTerm program(std::vector<CoreBinding> bs) {
  return Core::mk(Kind::LetTop{{BindingGroup{false, std::move(bs)}}, var("main")});
}
CoreTerm arg_lam(CoreTerm body) {
  auto res = body->node_type;
  auto l = Core::mk(Kind::Lam{Core::written(Sym("$arg")), std::nullopt, std::move(body)});
  if (res) l->node_type = Core::ty_arrow(named("T"), *res);
  return l;
}
CoreTerm fall() { return Core::mk(Kind::Hole{Holes::Fall{}}); }

// case $arg of A -> inner | B -> <fall> | _ -> 3
CoreTerm falling_case(CoreTerm inner) {
  return typed(Core::mk(Kind::Case{typed(var("$arg"), named("T")),
                                   {CaseArm{Core::mk_pat(Pat::Con{Sym("A"), {}}), std::move(inner)},
                                    CaseArm{Core::mk_pat(Pat::Con{Sym("B"), {}}), fall()},
                                    CaseArm{Core::mk_pat(Pat::Wild{}), num(3)}},
                                   CaseOrigin::Equations}),
               Core::ty_int());
}

// Runs one step per iteration and reports the time per depth level or per piece.
template <class Make, class Run>
void measure(benchmark::State& state, Make make, Run run) {
  int64_t n = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    CoreTerm t = make(n);
    state.ResumeTiming();
    run(t);
    state.PauseTiming();
    t = nullptr;
    state.ResumeTiming();
  }
  // Seconds per depth level or piece (printed with an SI prefix: 250n is 250 ns).
  state.counters["per_item"] =
      benchmark::Counter(double(n) * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// --- guards
CoreTerm guards_deep(int64_t d) {
  CoreTerm body = num(1);
  for (int64_t i = 0; i < d; ++i) body = falling_case(std::move(body));
  return program({CoreBinding{Sym("f"), std::nullopt, arg_lam(std::move(body))}});
}
CoreTerm guards_long(int64_t n) {
  std::vector<CoreBinding> bs;
  for (int64_t i = 0; i < n; ++i)
    bs.push_back(CoreBinding{Sym("f" + std::to_string(i)), std::nullopt, arg_lam(falling_case(fall()))});
  return program(std::move(bs));
}
void run_guards(const CoreTerm& t) { benchmark::DoNotOptimize(Guard_cascade::rewrite(t)); }
void BM_guards_deep(benchmark::State& s) { measure(s, guards_deep, run_guards); }
void BM_guards_long(benchmark::State& s) { measure(s, guards_long, run_guards); }

// --- pure blocks
CoreTerm block(std::vector<CoreStmt> ss) { return typed(Core::mk(Kind::Do{std::move(ss)}), comp(Core::ty_int())); }
CoreTerm pure_deep(int64_t d) {
  CoreTerm t = num(1);
  for (int64_t i = 0; i < d; ++i) {
    Sym x("x" + std::to_string(i));
    t = block({Stmt::LetStmt{x, std::move(t)}, Stmt::Line{typed(Core::mk(Kind::Var{x}), Core::ty_int())}});
  }
  return t;
}
CoreTerm pure_long(int64_t n) {
  std::vector<CoreStmt> ss;
  for (int64_t i = 0; i < n; ++i) ss.emplace_back(Stmt::LetStmt{Sym("x" + std::to_string(i)), num(i)});
  ss.emplace_back(Stmt::Line{num(0)});
  return block(std::move(ss));
}
void run_pure(const CoreTerm& t) { benchmark::DoNotOptimize(Pure_block::rewrite(t)); }
void BM_pure_deep(benchmark::State& s) { measure(s, pure_deep, run_pure); }
void BM_pure_long(benchmark::State& s) { measure(s, pure_long, run_pure); }

// --- array literals: [e] converted through fromListLit with hole h
CoreTerm literal(int64_t hole, CoreTerm elem, int64_t off) {
  CoreTerm list = con("::", {std::move(elem), con("Nil")});
  auto t = Core::mk(Kind::App{app(var("Prelude.fromListLit"), Core::mk(Kind::DictHole{hole})), list}, at(off));
  t->node_type = Core::mutable_array_ty(Core::ty_int());
  return t;
}
Array_birth::HoleTable array_holes(int64_t n) {
  Array_birth::HoleTable h;
  for (int64_t i = 1; i <= n; ++i) h.emplace_back(i, dict_ty("IsList", Core::mutable_array_ty(Core::ty_int())));
  return h;
}
CoreTerm arrays_deep(int64_t d) {
  CoreTerm t = num(1);
  for (int64_t i = 0; i < d; ++i) t = literal(1, std::move(t), i);
  return t;
}
CoreTerm arrays_long(int64_t n) {
  std::vector<CoreTerm> items;
  for (int64_t i = 1; i <= n; ++i) items.push_back(literal(i, num(i), i));
  return con("K", std::move(items));
}
void BM_arrays_deep(benchmark::State& s) {
  auto holes = array_holes(1);
  measure(s, arrays_deep, [&](const CoreTerm& t) { benchmark::DoNotOptimize(Array_birth::rewrite(false, holes, t)); });
}
void BM_arrays_long(benchmark::State& s) {
  auto holes = array_holes(s.range(0));
  measure(s, arrays_long, [&](const CoreTerm& t) { benchmark::DoNotOptimize(Array_birth::rewrite(false, holes, t)); });
}

// --- dictionary resolution
void add_impl(IfaceEnv& env, const char* iface, CoreType head, const char* dict,
              std::vector<std::pair<Sym, std::vector<Sym>>> context = {}) {
  ImplInfo impl;
  impl.iface = Sym(iface);
  std::string sig = Core::impl_sig(head);
  impl.head_sigs.push_back(Sym(sig));
  impl.dict_name = Sym(dict);
  impl.context = std::move(context);
  impl.head_types = {std::move(head)};
  env.impls.set(Sym(Core::impl_key(iface, {sig})), impl);
}
IfaceEnv dict_env() {
  IfaceEnv env = Core::empty_iface_env();
  add_impl(env, "Show", Core::ty_int(), "$dict_Show_Int");
  add_impl(env, "Deep", Core::ty_int(), "$dict_Deep_Int");
  add_impl(env, "Deep", Core::ty_app(named("Box"), Core::ty_var(Sym("a"))), "$dict_Deep_Box",
           {{Sym("Deep"), {Sym("a")}}});
  return env;
}
void BM_dicts_deep(benchmark::State& s) {
  IfaceEnv env = dict_env();
  Dict_resolve::ResolveInput in;
  CoreType t = Core::ty_int();
  for (int64_t i = 0; i < s.range(0); ++i) t = Core::ty_app(named("Box"), t);
  in.holes.emplace_back(1, dict_ty("Deep", t));
  measure(s, [](int64_t) { return app(var("use"), Core::mk(Kind::DictHole{1}, at(1))); },
          [&](const CoreTerm& p) { benchmark::DoNotOptimize(Dict_resolve::resolve(env, in, p)); });
}
void BM_dicts_long(benchmark::State& s) {
  IfaceEnv env = dict_env();
  Dict_resolve::ResolveInput in;
  for (int64_t i = 1; i <= s.range(0); ++i) in.holes.emplace_back(i, dict_ty("Show", Core::ty_int()));
  auto make = [](int64_t n) {
    std::vector<CoreTerm> items;
    for (int64_t i = 1; i <= n; ++i) items.push_back(app(var("show"), Core::mk(Kind::DictHole{i}, at(i))));
    return con("K", std::move(items));
  };
  measure(s, make, [&](const CoreTerm& p) { benchmark::DoNotOptimize(Dict_resolve::resolve(env, in, p)); });
}

// --- list iteration: iterate $dict_Iterable_List f xs
CoreTerm iterate(CoreTerm f, CoreTerm xs) {
  return app(app(app(var("Prelude.iterate"), var("Prelude.$dict_Iterable_List")), std::move(f)), std::move(xs));
}
CoreTerm iter_deep(int64_t d) {
  CoreTerm t = var("xs");
  for (int64_t i = 0; i < d; ++i) t = iterate(var("f"), std::move(t));
  return t;
}
CoreTerm iter_long(int64_t n) {
  std::vector<CoreTerm> items;
  for (int64_t i = 0; i < n; ++i) items.push_back(iterate(var("f"), var("xs")));
  return con("K", std::move(items));
}
void run_iter(const CoreTerm& t) { benchmark::DoNotOptimize(Iter_specialize::rewrite(t)); }
void BM_iter_deep(benchmark::State& s) { measure(s, iter_deep, run_iter); }
void BM_iter_long(benchmark::State& s) { measure(s, iter_long, run_iter); }

// --- checks: let x_i = f x_{i-1} in ... (nested), or n bindings of one group reading the previous
CoreTerm checks_deep(int64_t d) {
  CoreTerm t = var("x0");
  for (int64_t i = d; i >= 1; --i)
    t = Core::mk(Kind::Let{Sym("x" + std::to_string(i - 1)), std::nullopt,
                           i == 1 ? num(0) : app(var("f"), var("x" + std::to_string(i - 2))), std::move(t)});
  return Core::mk(Kind::Lam{Core::written(Sym("f")), std::nullopt, std::move(t)});
}
CoreTerm checks_long(int64_t n) {
  std::vector<CoreBinding> bs;
  bs.push_back(CoreBinding{Sym("g0"), std::nullopt, num(0)});
  for (int64_t i = 1; i < n; ++i)
    bs.push_back(CoreBinding{Sym("g" + std::to_string(i)), std::nullopt,
                             con("Box", {var("g" + std::to_string(i - 1))})});
  bs.push_back(CoreBinding{Sym("main"), std::nullopt, num(0)});
  return program(std::move(bs));
}
void run_checks(const CoreTerm& t) {
  benchmark::DoNotOptimize(Lint::check(t));
  benchmark::DoNotOptimize(Self_read::find(t));
  benchmark::DoNotOptimize(Lazy_lint::check(std::nullopt, std::nullopt, Core::empty_data_env(), t));
}
void BM_checks_deep(benchmark::State& s) { measure(s, checks_deep, run_checks); }
void BM_checks_long(benchmark::State& s) { measure(s, checks_long, run_checks); }

}  // namespace

#define DEEP(fn) BENCHMARK(fn)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond)
#define LONG(fn) BENCHMARK(fn)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMicrosecond)
DEEP(BM_guards_deep);
LONG(BM_guards_long);
DEEP(BM_pure_deep);
LONG(BM_pure_long);
DEEP(BM_arrays_deep);
LONG(BM_arrays_long);
DEEP(BM_dicts_deep);
LONG(BM_dicts_long);
DEEP(BM_iter_deep);
LONG(BM_iter_long);
DEEP(BM_checks_deep);
LONG(BM_checks_long);

// The passes recurse once per level: run them on a large stack, as the driver does.
ZORV_BENCH_PROGRAM(argc, argv) {
  return Big_stack::run([&] {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  });
}

}  // namespace lowering_bench
