// bench-libs: zorv_teaching
// The strip plan of a generated correction against the front end on the same text.
// BM_strip/L/E: a correction of about L lines with E exercises (each a signature, an examples
// block and two equations, one with a continuation line; given definitions fill the rest).
// `x_front` is the best plan time over the best lexing, layout and parsing time of the same
// text, measured in turn in the same run (target at most 4; the plan reads the correction
// and the subject, so about 2 is its floor). `per_line_us` must stay flat when L doubles and
// `per_edit_us` when E doubles at the same size. The lexer's memo is emptied before each
// measured run, so neither side gets a text it has already lexed.
// BM_strip_project/N: `exercise strip` of a project of N such corrections (200 lines, 10
// exercises each) written to disk, against the sum of the N files' strip plans measured in
// turn in the same run (`x_plans`). Besides each file's plan, the project reads every source
// once more for the data decisions and once for the comments check, and the verification
// reads the subject and plans it again, so about 3 to 4 is expected.
#include "bench_programs.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "best_in_turn.h"
#include "big_stack_main.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "errors/catalog.h"
#include "syntax_def/syntax_def.h"
#include "teaching/exercise.h"
#include "teaching/exercise_project.h"
#include "teaching/sujet_plan.h"

namespace strip_bench {

using namespace zorv;

namespace {

std::string correction(int lines, int exercises) {
  std::string s = "exercises\n\n";
  int used = 2;
  int k = 0;
  // An exercise block is 9 lines, a given block 4; exercises are spread evenly.
  const int given_lines = std::max(0, lines - 2 - 9 * exercises);
  const int givens = given_lines / 4;
  const int per = exercises > 0 ? givens / exercises : givens;
  for (int e = 0; e < exercises; ++e) {
    const std::string n = std::to_string(e);
    s += "exercise\n-- | Exercise " + n + ".\nex" + n + " : Int -> Int\n  examples\n    ex" + n + " 0 === " + n +
         "\nex" + n + " 0 = " + n + "\nex" + n + " m =\n  m + " + n + "\n\n";
    used += 9;
    for (int g = 0; g < per; ++g, ++k) {
      const std::string h = std::to_string(k);
      s += "given\nhelp" + h + " : Int -> Int\nhelp" + h + " x = x * " + h + "\n\n";
      used += 4;
    }
  }
  while (used + 4 <= lines) {
    const std::string h = std::to_string(k++);
    s += "given\nhelp" + h + " : Int -> Int\nhelp" + h + " x = x * " + h + "\n\n";
    used += 4;
  }
  return s;
}

double seconds_of(const std::function<void()>& f) {
  Lexer::reset_for_tests();
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_strip(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  const int exercises = static_cast<int>(state.range(1));
  auto syntax = Syntax_def::load_default();
  if (!syntax.ok()) {
    state.SkipWithError("no syntax definition");
    return;
  }
  const Syntax_def& sd = *syntax.value();
  const std::string text = correction(lines, exercises);
  size_t edits = 0;
  auto plan = [&] {
    auto o = Sujet_plan::strip_plan({}, Sujet_plan::no_masking, sd, "Bench.zorv", text);
    if (auto* p = std::get_if<Sujet_plan::Plan>(&o)) edits = p->edits.size();
    benchmark::DoNotOptimize(o);
  };
  auto front = [&] {
    LexResult lexed = Lexer::lex_text(sd, "Bench.zorv", text);
    auto parsed = Parser::parse_program(Layout::apply(sd, *lexed.tokens, true), ParseOptions{});
    benchmark::DoNotOptimize(parsed);
  };
  double best = 1e9;
  for (auto _ : state) {
    state.PauseTiming();
    Lexer::reset_for_tests();
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    plan();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  const auto [p, f] = best_in_turn(5, [&] { return seconds_of(plan); }, [&] { return seconds_of(front); });
  best = std::min(best, p);
  state.counters["edits"] = static_cast<double>(edits);
  state.counters["x_front"] = best / f;
  state.counters["per_line_us"] = best * 1e6 / lines;
  state.counters["per_edit_us"] = best * 1e6 / static_cast<double>(std::max<size_t>(edits, 1));
}

// Runs `f` with standard output sent to /dev/null (the project's plan lines).
void quietly(const std::function<void()>& f) {
  std::fflush(stdout);
  const int saved = ::dup(1);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  ::close(null);
  f();
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
}

void BM_strip_project(benchmark::State& state) {
  namespace fs = std::filesystem;
  const int files = static_cast<int>(state.range(0));
  auto syntax = Syntax_def::load_default();
  auto catalog = errors::Catalog::load_from_file(std::string(ZORV_BENCH_SOURCE_DIR) + "/data/errors/en.toml");
  if (!syntax.ok() || !catalog.ok()) {
    state.SkipWithError("no syntax definition or catalogue");
    return;
  }
  const Syntax_def& sd = *syntax.value();
  const fs::path root = fs::temp_directory_path() / ("zorv-strip-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "proj" / "src");
  std::vector<std::pair<std::string, std::string>> sources;
  for (int i = 0; i < files; ++i) {
    const std::string path = (root / "proj" / "src" / ("Ex" + std::to_string(i) + ".zorv")).string();
    sources.emplace_back(path, correction(200, 10));
    if (!Exercise::write_file(path, sources.back().second).ok()) {
      state.SkipWithError("cannot write the project");
      return;
    }
  }
  (void)Exercise::write_file((root / "proj" / "zorv.toml").string(), "[project]\nname = \"bench\"\n");
  const std::string dir = (root / "proj").string();
  const std::string out = (root / "proj-sujet").string();
  int status = 0;
  auto project = [&] {
    quietly([&] { status = Exercise::strip_project(false, sd, catalog.value(), dir, out); });
  };
  auto plans = [&] {
    for (const auto& [path, text] : sources)
      benchmark::DoNotOptimize(Sujet_plan::strip_plan({}, Sujet_plan::no_masking, sd, path, text));
  };
  double best = 1e9;
  for (auto _ : state) {
    state.PauseTiming();
    Lexer::reset_for_tests();
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    project();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  const auto [p, f] = best_in_turn(5, [&] { return seconds_of(project); }, [&] { return seconds_of(plans); });
  best = std::min(best, p);
  fs::remove_all(root);
  if (status != 0) state.SkipWithError("the project strip was refused");
  state.counters["project_ms"] = best * 1e3;
  state.counters["plans_ms"] = f * 1e3;
  state.counters["x_plans"] = best / f;
}

BENCHMARK(BM_strip_project)->Arg(50)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_strip)->Args({5000, 200})->Args({10000, 200})->Args({5000, 400})->Unit(benchmark::kMillisecond);

}  // namespace

ZORV_BENCHMARK_MAIN_ON_BIG_STACK()

}  // namespace strip_bench
