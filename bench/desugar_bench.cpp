// bench-libs: zorv_desugar
// The fixity and comprehension passes against the front end (lexer, bracket check, layout,
// parser) on one generated 1 MB program of ordinary declarations, measured in the same run:
// the "ratio" counters of BM_passes_against_front_end must stay at or below 0.3. Then the
// growth of the fixity pass on long chains (left- and right-nested) and deep sections, and of
// the comprehension pass on nested comprehensions: "per_item" must stay flat as the size
// doubles. The notation and imperative passes run on the same program ("notations_ratio",
// "imperative_ratio", at most 0.3 each), and BM_guard_chain sends 10,000 and 20,000 guard
// alternatives through the `if` notation: its "per_item" at 20,000 must stay within 1.25
// times the one at 10,000 (the whole run within 2.5 times). The notation and imperative
// passes alone on 0.5, 1 and 2 MB ("per_kb") and nested 10, 100 and 1000 deep ("per_item")
// must stay flat too.
#include "bench_programs.h"

#include <chrono>
#include <optional>
#include <string>

#include "desugar/fixity.h"
#include "desugar/imperative.h"
#include "desugar/monadic.h"
#include "desugar/notation_expand.h"
#include "lexer/bracket_check.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "support/big_stack.h"
#include "syntax_def/syntax_def.h"
#include "syntax_def/syntax_toml_embedded.h"

namespace desugar_bench {

namespace {

using namespace zorv;

const Syntax_def& syntax() {
  static std::shared_ptr<const Syntax_def> s = Syntax_def::load_from_string(Syntax_toml_embedded::text).value();
  return *s;
}

SurfaceProgram front_end(const std::string& text, size_t* diagnostics = nullptr) {
  LexResult lexed = Lexer::lex_full(syntax(), "bench.zorv", text, false, false);
  const size_t brackets = Bracket_check::check(*lexed.tokens).size();
  auto [program, parsed] = Parser::parse_program(Layout::apply(syntax(), *lexed.tokens));
  if (diagnostics) *diagnostics = lexed.diagnostics.size() + brackets + parsed.size();
  return std::move(program);
}

// The Prelude's fixities.
const FixityEnv& prelude_env() {
  static const FixityEnv env = Fixity::env_of_list({
      {"$", {0, Fixity::Assoc::Right}},  {">>=", {1, Fixity::Assoc::Left}}, {"||", {2, Fixity::Assoc::Right}},
      {"&&", {3, Fixity::Assoc::Right}}, {"==", {4, Fixity::Assoc::NonAssoc}}, {"/=", {4, Fixity::Assoc::NonAssoc}},
      {"<", {4, Fixity::Assoc::NonAssoc}}, {">", {4, Fixity::Assoc::NonAssoc}}, {"<=", {4, Fixity::Assoc::NonAssoc}},
      {"::", {5, Fixity::Assoc::Right}}, {"++", {5, Fixity::Assoc::Right}},   {"+", {6, Fixity::Assoc::Left}},
      {"-", {6, Fixity::Assoc::Left}},   {"*", {7, Fixity::Assoc::Left}},     {"/", {7, Fixity::Assoc::Left}},
  });
  return env;
}

// The Prelude's `if` notation, made hygienic as the Prelude loader does.
const NotationEnv& prelude_notations() {
  static const NotationEnv env = [] {
    SurfaceProgram p = front_end("notation \"if\" c \"then\" a \"else\" b => ifThenElse c a b\n");
    return Notation::expand_decls(Notation::empty(), Notation::prelude_hygiene(p.decls)).first;
  }();
  return env;
}

// About `bytes` of declarations shaped like course programs, heavy in operators, sections
// and comprehensions (1 MB by default).
std::string make_program_text(size_t bytes) {
    std::string out = "module Bench.Desugar\n\n";
    for (int i = 0; out.size() < bytes; ++i) {
      const std::string n = std::to_string(i);
      out += "data Shape" + n + " = Circle Double | Rect Double Double\n\n";
      out += "area" + n + " : Shape" + n + " -> Double\n";
      out += "area" + n + " (Circle r) = 3.14159 * r * r\n";
      out += "area" + n + " (Rect w h) = w * h + 0.0 * w - 0.0\n\n";
      out += "classify" + n + " k\n  | k < 0 && k /= -1 = \"negative\"\n  | k == 0 || k == 1 = \"small\"\n"
             "  | otherwise = describe (k * 2 + 1)\n";
      out += "  where\n    describe m = if m > 100 then \"large\" else \"mid \" ++ show m ++ \"!\"\n\n";
      out += "total" + n + " xs = go 0 xs\n  where\n    go acc [] = acc\n    go acc (y :: ys) = go (acc + y * 1) ys\n\n";
      out += "evens" + n + " = [v * 2 | v <- [1 .. 100], v `mod` 3 /= 0, w = v + 1, w > 2]\n";
      out += "pairs" + n + " xs = [(a, b) | Just a <- xs, b <- [a, a + 1 .. a + 10], a < b]\n";
      out += "scaled" + n + " = map (* 2) (filter (> 0) (map (+ 1) [1, 2, 3]))\n";
      out += "chain" + n + " = 1 :: 2 :: 3 :: [] ++ [4] ++ f $ g $ h 1\n";
      out += "report" + n + " values = do\n  n <- size values\n  printLine (\"total: \" ++ show (n + 1))\n"
             "  pure (n * 2 - 1)\n\n";
    }
    return out;
}
const std::string& program_text() {
  static const std::string text = make_program_text(1000000);
  return text;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Each iteration runs the front end, then the comprehension pass, then the fixity pass on its
// result (the pipeline's order), each timed apart.
void BM_passes_against_front_end(benchmark::State& state) {
  const std::string& text = program_text();
  double fe = 0, comp = 0, fix = 0, nota = 0, imp = 0;
  size_t errors = 0, diagnostics = 0;
  (void)front_end(text, &diagnostics);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    SurfaceProgram parsed = front_end(text);
    fe += seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    SurfaceProgram desugared = Monadic::desugar_program(parsed);
    comp += seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    auto resolved = Fixity::resolve_program(nullptr, prelude_env(), desugared);
    fix += seconds_since(t0);
    errors += resolved.ok() ? 0 : 1;
    if (!resolved.ok()) continue;
    t0 = std::chrono::steady_clock::now();
    SurfaceProgram expanded = Notation::expand_program(prelude_notations(), resolved.value());
    nota += seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    auto imperative = Imperative_desugar::desugar_program(expanded);
    imp += seconds_since(t0);
    errors += imperative.ok() ? 0 : 1;
    benchmark::DoNotOptimize(imperative);
  }
  const double iters = static_cast<double>(state.iterations());
  state.counters["front_end_ms"] = 1000 * fe / iters;
  state.counters["comprehensions_ms"] = 1000 * comp / iters;
  state.counters["fixity_ms"] = 1000 * fix / iters;
  state.counters["comprehensions_ratio"] = comp / fe;
  state.counters["fixity_ratio"] = fix / fe;
  state.counters["notations_ms"] = 1000 * nota / iters;
  state.counters["imperative_ms"] = 1000 * imp / iters;
  state.counters["notations_ratio"] = nota / fe;
  state.counters["imperative_ratio"] = imp / fe;
  // Both must read 0 for a meaningful figure (fixity_errors counts the imperative pass too).
  state.counters["fixity_errors"] = static_cast<double>(errors);
  state.counters["front_end_diagnostics"] = static_cast<double>(diagnostics);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_passes_against_front_end)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void per_item(benchmark::State& state, int64_t items) {
  state.counters["per_item"] = benchmark::Counter(static_cast<double>(items) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// x = a0 OP a1 OP ... with n operands.
void chain(benchmark::State& state, const char* op) {
  const int n = static_cast<int>(state.range(0));
  std::string text = "x = a0";
  for (int i = 1; i < n; ++i) text += std::string(" ") + op + " a" + std::to_string(i);
  const SurfaceProgram p = front_end(text + "\n");
  for (auto _ : state) {
    auto r = Fixity::resolve_program(nullptr, prelude_env(), p);
    if (!r.ok()) state.SkipWithError("chain did not resolve");
    benchmark::DoNotOptimize(r);
  }
  per_item(state, n);
}
void BM_left_chain(benchmark::State& state) { chain(state, "+"); }
void BM_right_chain(benchmark::State& state) { chain(state, "::"); }
BENCHMARK(BM_left_chain)->Arg(12500)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_right_chain)->Arg(12500)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Sections nested `depth` deep, alternating (+ ...) and (... *).
void BM_nested_sections(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  std::string text = "x = ";
  for (int i = 0; i < depth; ++i) text += i % 2 ? "(+ " : "(";
  text += "1";
  for (int i = depth; i-- > 0;) text += i % 2 ? ")" : " *)";
  const SurfaceProgram p = front_end(text + "\n");
  for (auto _ : state) {
    auto r = Fixity::resolve_program(nullptr, prelude_env(), p);
    if (!r.ok() || r.value().sections.size() != static_cast<size_t>(depth)) state.SkipWithError("sections");
    benchmark::DoNotOptimize(r);
  }
  per_item(state, depth);
}
BENCHMARK(BM_nested_sections)->Arg(10)->Arg(100)->Arg(1000)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Comprehensions nested `depth` deep in their heads.
void BM_nested_comprehensions(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  std::string text = "x = ";
  for (int i = 0; i < depth; ++i) text += "[";
  text += "y";
  for (int i = 0; i < depth; ++i) text += " | Just y <- ys, y]";
  const SurfaceProgram p = front_end(text + "\n");
  for (auto _ : state) benchmark::DoNotOptimize(Monadic::desugar_program(p));
  per_item(state, depth);
}
BENCHMARK(BM_nested_comprehensions)->Arg(10)->Arg(100)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The text through the front end and the fixity pass; nothing when it does not resolve.
std::optional<SurfaceProgram> resolved_text(const std::string& text) {
  auto resolved = Fixity::resolve_program(nullptr, prelude_env(), front_end(text));
  if (!resolved.ok()) return std::nullopt;
  return resolved.value();
}

// f k with `n` guard alternatives and a closing `otherwise`, through the `if` notation (the
// chain is expanded in a loop, and a use whose parameters each occur once weighs nothing).
// Three seconds each: shorter runs on a shared machine scatter too widely to compare.
void BM_guard_chain(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string text = "f k\n";
  for (int i = 0; i < n; ++i) text += "  | k == " + std::to_string(i) + " = " + std::to_string(i) + "\n";
  text += "  | otherwise = 0\n";
  const std::optional<SurfaceProgram> p = resolved_text(text);
  if (!p) {
    state.SkipWithError("guards did not resolve");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(Notation::expand_program(prelude_notations(), *p));
  per_item(state, n);
}
BENCHMARK(BM_guard_chain)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The notation pass alone, then the imperative pass alone, on generated programs of 0.5, 1
// and 2 MB (the earlier passes run once, outside the timing): "per_kb" must stay flat as
// the size doubles.
SurfaceProgram resolved_program(size_t bytes) {
  const SurfaceProgram desugared = Monadic::desugar_program(front_end(make_program_text(bytes)));
  auto resolved = Fixity::resolve_program(nullptr, prelude_env(), desugared);
  return resolved.ok() ? resolved.value() : SurfaceProgram{};
}
void per_kb(benchmark::State& state) {
  state.counters["per_kb"] = benchmark::Counter(static_cast<double>(state.range(0)) / 1000 * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_notations_by_size(benchmark::State& state) {
  const SurfaceProgram p = resolved_program(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Notation::expand_program(prelude_notations(), p));
  per_kb(state);
}
void BM_imperative_by_size(benchmark::State& state) {
  const SurfaceProgram p = Notation::expand_program(prelude_notations(), resolved_program(static_cast<size_t>(state.range(0))));
  for (auto _ : state) {
    auto r = Imperative_desugar::desugar_program(p);
    if (!r.ok()) state.SkipWithError("imperative pass failed");
    benchmark::DoNotOptimize(r);
  }
  per_kb(state);
}
BENCHMARK(BM_notations_by_size)->Arg(500000)->Arg(1000000)->Arg(2000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_imperative_by_size)->Arg(500000)->Arg(1000000)->Arg(2000000)->Unit(benchmark::kMillisecond);

// Nesting `depth` deep (10, 100, 1000): "per_item" must stay flat.
// Notations: `if` forms nested in their branches, with tuples nested in the conditions.
void BM_notations_by_depth(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  std::string text = "x k = ";
  for (int i = 0; i < depth; ++i) text += "if fst (k, (k, " + std::to_string(i) + ")) then (";
  text += "0";
  for (int i = 0; i < depth; ++i) text += ") else " + std::to_string(i);
  const std::optional<SurfaceProgram> p = resolved_text(text + "\n");
  if (!p) {
    state.SkipWithError("nested ifs did not resolve");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(Notation::expand_program(prelude_notations(), *p));
  per_item(state, depth);
}
BENCHMARK(BM_notations_by_depth)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Imperative blocks: in one region, an assignment whose value nests `depth` additions, each
// reading the variable, then `depth` nested ifs whose branches read it.
void BM_imperative_by_depth(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  std::string sum = "n", ifs = "n";
  for (int i = 0; i < depth; ++i) sum = "n + (" + sum + ")";
  for (int i = 0; i < depth; ++i) ifs = "if b then (" + ifs + ") else n";
  const std::string text = "f b =\n  var n := 0\n  n := " + sum + "\n  " + ifs + "\n";
  const std::optional<SurfaceProgram> resolved = resolved_text(text);
  if (!resolved) {
    state.SkipWithError("nested expressions did not resolve");
    return;
  }
  const SurfaceProgram p = Notation::expand_program(prelude_notations(), *resolved);
  for (auto _ : state) {
    auto r = Imperative_desugar::desugar_program(p);
    if (!r.ok()) state.SkipWithError("imperative pass failed");
    benchmark::DoNotOptimize(r);
  }
  per_item(state, depth);
}
BENCHMARK(BM_imperative_by_depth)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

// On the big stack, as the driver runs: right-nested chains and deep sections recurse.
ZORV_BENCH_PROGRAM(argc, argv) {
  return Big_stack::run([&] {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  });
}

}  // namespace desugar_bench
