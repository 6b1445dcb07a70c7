// bench-libs: zorv_repl zorv_loader
// The in-process side of bench/repl_bench.sh, which runs it: per session size N (given on
// the command line), the median time of the line `1 + 2` compiled after a session text of N
// declarations with compile_evaluated_line and run with Eval::eval, in the session's own
// compilation environment (the floor the REPL's per-input latency is compared with), and the
// same line handled as a session input ("input N MICROSECONDS"), a declaring input after them
// ("declare N MICROSECONDS", processor time of the thread); and
// the median time of colouring an 80-byte line. Prints "line N MICROSECONDS" and
// "colorize MICROSECONDS", then Tab completion after 200 declarations ("complete US") and
// `:type` of a name with two versions beside `1 + 2` in that session ("type US US"). With REPL_BENCH_SPLIT set it also prints on standard error the
// printing program's compilation alone and a whole session input (`Repl::handle_input`).
// With REPL_BENCH_DECLARE_ONLY set it measures the declaring input alone ("declare N US"), so a
// call-graph profile of a run shows that input and nothing else (REPL_BENCH_RUNS: its runs).
#include "bench_programs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "loader/prelude_load.h"
#include "errors/catalog.h"
#include "pipeline/pipeline.h"
#include "repl/repl.h"
#include "repl/repl_color.h"
#include "support/big_stack.h"
#include "support/strf.h"
#include "thread_time.h"

namespace repl_latency_bench {

namespace {

using namespace zorv;
using Clock = std::chrono::steady_clock;

// The declarations the script types before its measured lines, the same texts.
std::string session_text(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += strf("f%d x = x * %d + 1\n", i, i + 1);
  return text;
}

// The same in the thread's processor time, which other load on the machine moves less.
template <typename F>
double median_cpu_us(int runs, F&& f) {
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    const double t0 = thread_seconds();
    f();
    times.push_back((thread_seconds() - t0) * 1e6);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

template <typename F>
double median_us(int runs, F&& f) {
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    f();
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

int bench(const std::vector<int>& sizes) {
  Gc_heap::Thread_scope collector_sees_this_thread;
  auto catalog = errors::Catalog::load(errors::Locale::En);
  if (!catalog.ok()) {
    std::fprintf(stderr, "repl_latency_bench: no catalogue\n");
    return 2;
  }
  Repl::Start start;
  start.catalog = catalog.value();
  start.prelude = Cli::load_env(catalog.value(), {});
  Repl::Session session = Repl::make_session(std::move(start), false);
  const CompileEnv env = Repl::repl_env(session);
  const RunLimits limits = Repl::repl_budget();
  const bool declare_only = std::getenv("REPL_BENCH_DECLARE_ONLY") != nullptr;
  const char* runs_text = std::getenv("REPL_BENCH_RUNS");
  const int declare_runs = runs_text && std::atoi(runs_text) > 0 ? std::atoi(runs_text) : 50;
  for (int n : sizes) {
    const std::string text = session_text(n);
    if (!declare_only) {
    auto once = [&] {
      auto compiled = Pipeline::compile_evaluated_line(env, "<repl>", text, "1 + 2", false);
      Pipeline::take_warnings();
      if (compiled.ok()) (void)Eval::eval(compiled.value().program, limits, nullptr, true);
    };
    for (int w = 0; w < 5; ++w) once();
    std::printf("line %d %.1f\n", n, median_us(100, once));
    {
      // The same line as a session input (Repl::handle_input, output to /dev/null): the path
      // the piped session takes, expressions compiled against the declarations compiled once.
      Repl::Session s = Repl::make_session(Repl::Start{{}, {}, catalog.value(), errors::Locale::En, "", session.prelude,
                                                       "", "", {}, {}, {}},
                                           false);
      s.session_source = text;
      std::FILE* saved = stdout;
      stdout = std::fopen("/dev/null", "w");
      for (int w = 0; w < 5; ++w) Repl::handle_input(s, "1 + 2");
      const double input_us = median_us(100, [&] { Repl::handle_input(s, "1 + 2"); });
      std::fclose(stdout);
      stdout = saved;
      std::printf("input %d %.1f\n", n, input_us);
    }
    }
    {
      // A declaring input after the N declarations: a new function using the first one,
      // each run declaring another name (the session grows by one declaration per run).
      Repl::Session s = Repl::make_session(Repl::Start{{}, {}, catalog.value(), errors::Locale::En, "", session.prelude,
                                                       "", "", {}, {}, {}},
                                           false);
      s.session_source = text;
      int k = 0;
      auto declare = [&] { Repl::handle_input(s, strf("d%d x = x + %d", k, k)), ++k; };
      std::FILE* saved = stdout;
      stdout = std::fopen("/dev/null", "w");
      // The first input builds the session's context from its text: every later one is
      // checked on top of the context the one before it left.
      for (int w = 0; w < 5; ++w) declare();
      const double declare_us = median_cpu_us(declare_runs, declare);
      std::fclose(stdout);
      stdout = saved;
      std::printf("declare %d %.1f\n", n, declare_us);
    }
    if (!declare_only && std::getenv("REPL_BENCH_SPLIT")) {
      // Where a session's input goes: the printing program alone, and the whole input.
      Repl::Session s = Repl::make_session(Repl::Start{{}, {}, catalog.value(), errors::Locale::En, "", session.prelude,
                                                       "", "", {}, {}, {}},
                                           false);
      s.session_source = text;
      auto printing = [&] {
        const auto compiled = Pipeline::compile_evaluated_line(env, "<repl>", text + "zorvReplIt = 1 + 2\n",
                                                         "printLine (show (zorvReplIt))", false);
        Pipeline::take_warnings();
        return compiled.ok();
      };
      std::fprintf(stderr, "printing-compile %d %.1f\n", n, median_us(50, printing));
      std::FILE* saved = stdout;
      stdout = std::fopen("/dev/null", "w");
      const double whole = median_us(50, [&] { Repl::handle_input(s, "1 + 2"); });  // stdout: /dev/null
      std::fclose(stdout);
      stdout = saved;
      std::fprintf(stderr, "handle_input %d %.1f\n", n, whole);
    }
  }
  if (declare_only) return 0;
  {
    // Tab: the whole session analysed on each press, 200 declarations; `:type` of a name with
    // two versions against evaluating `1 + 2` in the same session (output to /dev/null).
    Repl::Session s = Repl::make_session(Repl::Start{{}, {}, catalog.value(), errors::Locale::En, "", session.prelude,
                                                     "", "", {}, {}, {}},
                                         false);
    s.session_source = session_text(200) + "sum xs = xs\n";
    const std::vector<std::string> words = Repl::static_candidates(s);
    for (int w = 0; w < 5; ++w) (void)Repl::complete(s, words, "f1");
    std::printf("complete %.1f\n", median_us(50, [&] { (void)Repl::complete(s, words, "f1"); }));
    std::FILE* saved = stdout;
    stdout = std::fopen("/dev/null", "w");
    for (int w = 0; w < 5; ++w) Repl::handle_input(s, ":type sum");
    const double type_us = median_us(30, [&] { Repl::handle_input(s, ":type sum"); });
    const double eval_us = median_us(30, [&] { Repl::handle_input(s, "1 + 2"); });
    std::fclose(stdout);
    stdout = saved;
    std::printf("type %.1f %.1f\n", type_us, eval_us);
  }
  const std::string line = "total xs = foldr (\\x acc -> x * 2 + acc) 0 (map (\\y -> y - 1) xs) -- \"eighty\"!!";
  const std::string eighty = line.substr(0, 80);
  for (int w = 0; w < 20; ++w) Repl_color::colorize(*env.syntax, *env.fixity, eighty);
  std::printf("colorize %.1f\n", median_us(1000, [&] { Repl_color::colorize(*env.syntax, *env.fixity, eighty); }));
  return 0;
}

}  // namespace

ZORV_BENCH_PROGRAM(argc, argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  return Big_stack::run([&] { return bench(sizes); });
}

}  // namespace repl_latency_bench
