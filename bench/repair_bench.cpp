// bench-libs: zorv_repair zorv_pipeline zorv_loader
// Proved repairs.
// (a) `Repair::refine` on one faulty declaration of 10, 50 and 100 lines (a stray ";" on its
// last line; one line in four holds tokens, the others are comments) inside files of 1,000,
// 2,000 and 4,000 lines of other declarations. Targets: the time does not grow with the file
// (compare the three file sizes of one declaration), and grows linearly with the
// declaration's candidates (the `candidates` counter).
// (b) The whole check of a unit of about 300 lines with one repairable type error
// (`BM_check_with_repair`) against the same unit fixed (`BM_check_fixed`), in the same run,
// with the shipped Prelude. Target: at most (proved candidates + 1.5) times the fixed
// check's time; `compilations` counts the whole compilations of one check (the check itself
// and its candidates).
#include "bench_programs.h"

#include <algorithm>

#include "big_stack_main.h"
#include "loader/prelude_load.h"
#include "errors/catalog.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "pipeline/compile.h"
#include "repair/parse_repair.h"
#include "support/strf.h"

namespace repair_bench {

namespace {

using namespace zorv;

const Syntax_def& bench_syntax() {
  static const auto s = Syntax_def::load_default().value();
  return *s;
}

// `lines` lines of well-formed declarations, then the faulty one.
std::string faulty_file(int lines, int decl_lines) {
  std::string t;
  for (int i = 0; t.size() < 1 || std::count(t.begin(), t.end(), '\n') + 3 <= lines; ++i)
    t += strf("v%d : Int\nv%d = %d\n\n", i, i, i);
  t += "g : Int\ng = 1\n";
  for (int i = 0; i < decl_lines - 3; ++i) t += i % 4 == 0 ? "  + 1\n" : "  -- one more step\n";
  t += "  + 1;\n";
  return t;
}

struct Refine_input {
  std::string source;
  std::vector<Token> laid;
  std::vector<Diagnostic> diags;
  size_t candidates = 0;
};

Refine_input refine_input(int lines, int decl_lines) {
  Refine_input in;
  in.source = faulty_file(lines, decl_lines);
  LexResult lexed = Lexer::lex(bench_syntax(), "bench.zorv", in.source);
  in.laid = Layout::apply(bench_syntax(), *lexed.tokens);
  in.diags = Parser::parse_program(in.laid, {}, true, true).second;
  const size_t at = in.source.find("g : Int");
  in.candidates = Repair::candidates(bench_syntax(), in.source.substr(at)).size();
  return in;
}

void BM_refine(benchmark::State& state) {
  const Refine_input in = refine_input(int(state.range(0)), int(state.range(1)));
  std::string key;
  for (auto _ : state) {
    auto out = Repair::refine(bench_syntax(), {}, in.source, in.laid, in.diags);
    if (out.empty() || out.front().code != "E0022") return state.SkipWithError("not repaired");
    benchmark::DoNotOptimize(out);
  }
  state.counters["candidates"] = double(in.candidates);
}
BENCHMARK(BM_refine)
    ->ArgsProduct({{1000, 2000, 4000}, {10, 50, 100}})
    ->ArgNames({"file_lines", "decl_lines"})
    ->Unit(benchmark::kMillisecond);

// ---- (b)

struct Check_world {
  CompileEnv env;
  std::string broken, fixed;
  bool ready = false;
  Check_world() {
    auto catalog = errors::Catalog::load(errors::Locale::En);
    if (!catalog.ok()) return;
    env = Cli::load_env(catalog.value(), {});
    std::string body = "total : List Int -> Int\ntotal xs = foldr (\\x acc -> x + acc) 0 xs\n\n";
    for (int i = 0; i < 100; ++i) body += strf("f%d : Int -> Int\nf%d x = x * %d + total [x, %d]\n\n", i, i, i + 1, i);
    broken = body + "count : Int -> List Int -> Int\ncount x ys = total x :: ys\n\nmain : Int\nmain = count 1 [2]\n";
    fixed = body + "count : Int -> List Int -> Int\ncount x ys = total (x :: ys)\n\nmain : Int\nmain = count 1 [2]\n";
    ready = true;
  }
};

Check_world& check_world() {
  static Check_world w;
  return w;
}

void run_check(benchmark::State& state, const std::string& text, bool expect_ok) {
  auto& w = check_world();
  if (!w.ready) return state.SkipWithError("no Prelude or catalogue");
  int compilations = 0;
  for (auto _ : state) {
    const int before = Pipeline::file_compiles();
    auto r = Pipeline::compile_program(w.env, "/bench/unit.zorv", text);
    compilations = Pipeline::file_compiles() - before;
    if (r.ok() != expect_ok) return state.SkipWithError("unexpected outcome");
    if (!expect_ok && r.error().front().suggestions.empty()) return state.SkipWithError("no repair");
  }
  state.counters["compilations"] = double(compilations);
}

void BM_check_fixed(benchmark::State& state) { run_check(state, check_world().fixed, true); }
void BM_check_with_repair(benchmark::State& state) { run_check(state, check_world().broken, false); }
BENCHMARK(BM_check_fixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_check_with_repair)->Unit(benchmark::kMillisecond);

}  // namespace

ZORV_BENCHMARK_MAIN_ON_BIG_STACK()

}  // namespace repair_bench
