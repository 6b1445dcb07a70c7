// bench-libs: zorv_elaborator zorv_desugar zorv_parser zorv_lexer zorv_syntax_def
// Elaboration against the test Prelude of a generated program of every declaration form
// (data types, aliases, an interface with an implementation per block, an effect,
// signatures and multi-equation definitions), beside the front end on the same text:
// elaboration should cost at most the front end's time, and grow linearly (10,000 and
// 20,000 lines). Also nesting 10 to 2,000 levels deep (time per level should stay flat)
// and the test Prelude's own elaboration.
#include "bench_programs.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "core/prim.h"
#include "desugar/fixity.h"
#include "elaborator/elaborator.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "support/big_stack.h"
#include "support/text.h"
#include "syntax_def/syntax_def.h"
#include "syntax_def/syntax_toml_embedded.h"
#include "best_in_turn.h"
#include "thread_time.h"

namespace elab_bench {

namespace {

using namespace zorv;

const Syntax_def& syntax() {
  static std::shared_ptr<const Syntax_def> s = Syntax_def::load_from_string(Syntax_toml_embedded::text).value();
  return *s;
}

SurfaceProgram parse(const std::string& file, const std::string& text) {
  LexResult lexed = Lexer::lex_full(syntax(), file, text, false, false);
  return Parser::parse_program(Layout::apply(syntax(), *lexed.tokens)).first;
}

std::string prelude_text() {
  return Text::read_file(std::string(ZORV_BENCH_SOURCE_DIR) + "/tests/elaborator/prelude.zorv").value_or("");
}

const PrimTable& prims() {
  static const PrimTable t = [] {
    PrimTable out;
    for (size_t i = 0; i < Prim::op_count; ++i) {
      auto op = static_cast<Prim::Op>(i);
      out.emplace_back(std::string(Core::prim_op_name(op)), Core::prim(op));
    }
    return out;
  }();
  return t;
}

// About `lines` lines; every block of 20 lines holds each declaration form once.
std::string program(int lines) {
  std::string s = "effect Tick where\n  tick : Int -> Unit\n";
  for (int i = 0; i * 20 < lines; ++i) {
    std::string n = std::to_string(i);
    s += "data T" + n + " a = A" + n + " a | B" + n + " (Maybe a) Int\n";
    s += "type Al" + n + " = T" + n + " Int\n";
    s += "interface Sz" + n + " a where\n  size" + n + " : a -> Int\n";
    s += "implementation Sz" + n + " Bool where\n  size" + n + " b = 1\n";
    s += "f" + n + " : T" + n + " Int -> Int\n";
    s += "f" + n + " (A" + n + " x) = x\n";
    s += "f" + n + " (B" + n + " (Just y) z) = y\n";
    s += "f" + n + " (B" + n + " Nothing z) = z\n";
    s += "g" + n + " : Int -> Maybe Int\n";
    s += "g" + n + " x = case f" + n + " (A" + n + " x) of\n  0 -> Nothing\n  k -> Just k\n";
    s += "h" + n + " x y = g" + n + " (f" + n + " (B" + n + " (Just x) y))\n";
    s += "v" + n + " = [1, 2, 3, 4]\n";
    s += "w" + n + " = handle (tick " + n + ") with\n  tick k -> resume Unit\n";
  }
  return s + "main = f0 (A0 1)\n";
}

// Three definitions nested `depth` deep: applications, a chain of lets, a chain of lambdas.
std::string nested_program(int depth) {
  auto x = [](int i) {
    std::string v = "x";
    v += std::to_string(i);
    return v;
  };
  std::string s = "inc : Int -> Int\ninc x = x\napps = ";
  for (int i = 0; i < depth; ++i) s += "inc (";
  s += "1";
  s.append(static_cast<size_t>(depth), ')');
  s += "\nlets =\n";
  for (int i = 0; i < depth; ++i) {
    s += "  let ";
    s += x(i);
    s += " = ";
    s += i ? x(i - 1) : std::string("1");
    s += " in\n";
  }
  s += "  ";
  s += x(depth - 1);
  s += "\nlams = (";
  for (int i = 0; i < depth; ++i) {
    s += "\\";
    s += x(i);
    s += " -> ";
  }
  s += "1)\nmain = inc 1\n";
  return s;
}

// The test Prelude's declarations with its operator chains resolved.
std::vector<SurfaceDecl> prelude_decls() {
  SurfaceProgram p = parse("prelude.zorv", prelude_text());
  auto env = Fixity::prelude_env(p.decls);
  return Fixity::resolve_decls(env.value(), p.decls).value();
}

struct Prelude_env {
  DataEnv data;
  IfaceEnv ifaces;
};

const Prelude_env& prelude() {
  static const Prelude_env env = [] {
    Prelude_env e{Core::empty_data_env(), Core::empty_iface_env()};
    auto r = Elaborator::elaborate_prelude(prims(), e.ifaces, prelude_decls());
    if (r.ok()) e.data = r.value().first;
    return e;
  }();
  return env;
}

void BM_front_end(benchmark::State& state) {
  std::string text = program(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(parse("bench.zorv", text));
}

// One elaboration of p on the big-stack thread, the result freed there too; returns that
// thread's CPU seconds for both, or a negative number with the failure in `failure`.
// `teardown`, when given, receives the part spent freeing the result.
double elaborate_once(const SurfaceProgram& p, std::string& failure, double* teardown = nullptr) {
  const Prelude_env& env = prelude();
  IfaceEnv ifaces = Core::copy_iface_env(env.ifaces);
  double seconds = 0, freeing = 0;
  Big_stack::run([&] {
    double start = thread_seconds();
    std::optional<Elab<std::pair<CoreTerm, DataEnv>>> r = Elaborator::elaborate_program(env.data, ifaces, prims(), p);
    if (!r->ok()) failure = "elaboration failed: " + r->error().front().key;
    benchmark::DoNotOptimize(*r);
    double made = thread_seconds();
    r.reset();
    seconds = thread_seconds() - start;
    freeing = seconds - (made - start);
    return 0;
  });
  if (teardown) *teardown = freeing;
  return failure.empty() ? seconds : -1;
}

// Wall time per iteration; `thread_cpu_ms` is the elaborating thread's CPU time per iteration,
// `teardown_ms` the part of it spent freeing the result (inside the timed region, as the
// front end's figure also frees its tree). False after a failure (reported).
bool elaborate_text(benchmark::State& state, const std::string& text) {
  SurfaceProgram p = parse("bench.zorv", text);
  double cpu = 0, teardown = 0;
  for (auto _ : state) {
    std::string failure;
    double freeing = 0;
    double seconds = elaborate_once(p, failure, &freeing);
    if (seconds < 0) {
      state.SkipWithError(failure.c_str());
      return false;
    }
    cpu += seconds;
    teardown += freeing;
  }
  state.counters["thread_cpu_ms"] = cpu / double(state.iterations()) * 1e3;
  state.counters["teardown_ms"] = teardown / double(state.iterations()) * 1e3;
  return true;
}

// Elaboration of the generated program. The ratios compare best CPU times of the working
// thread over ten runs of each side taken in turn, measured in this run: against the front end
// on the same text (target: at most 1.0 at 10,000 lines) and against elaboration of the
// 10,000-line program (target: at most 2.2 at 20,000 lines).
void BM_elaborate(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  std::string text = program(lines);
  if (!elaborate_text(state, text)) return;
  const SurfaceProgram p = parse("bench.zorv", text);
  std::string failure;
  auto elaborate = [&] { return elaborate_once(p, failure); };
  auto [elab, front] = best_in_turn(10, elaborate, [&] {
    double start = thread_seconds();
    benchmark::DoNotOptimize(parse("bench.zorv", text));
    return thread_seconds() - start;
  });
  state.counters["x_front_end"] = elab / front;
  if (lines != 10000) {
    SurfaceProgram base = parse("bench.zorv", program(10000));
    auto [big, small] = best_in_turn(10, elaborate, [&] { return elaborate_once(base, failure); });
    if (big > 0 && small > 0) state.counters["x_vs_10000"] = big / small;
  }
}

// Time per level of nesting: should stay flat from 10 to 1,000 levels.
void BM_elaborate_nested(benchmark::State& state) {
  elaborate_text(state, nested_program(static_cast<int>(state.range(0))));
  state.counters["per_level"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_prelude(benchmark::State& state) {
  std::vector<SurfaceDecl> decls = prelude_decls();
  for (auto _ : state) {
    IfaceEnv ifaces = Core::empty_iface_env();
    benchmark::DoNotOptimize(Elaborator::elaborate_prelude(prims(), ifaces, decls));
  }
}

BENCHMARK(BM_front_end)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
// Elaboration runs on the big-stack thread: wall time is the measure.
BENCHMARK(BM_elaborate)->Arg(10000)->Arg(20000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_elaborate_nested)->Arg(10)->Arg(100)->Arg(1000)->Arg(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_prelude)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

}  // namespace elab_bench
