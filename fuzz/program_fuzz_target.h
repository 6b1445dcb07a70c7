// What the whole-program fuzz targets share: one program text taken as `zorv check FILE` or
// `zorv run FILE` take a file (the command line's own functions, from the file's target
// resolution to the rendered diagnostics and the printed result), against the Prelude of the
// source tree prepared once for the process. `run_fuzz` evaluates under small step, time and
// depth limits, with the host's System operations refused and no input.
// A program may fail with diagnostics; anything that escapes as an exception other than an
// exit request is an internal error (exit 70 on the command line) and ends the run as a crash.
// The commands print: run the targets with -close_fd_mask=3. The compile-time evaluation's
// probes run in this process (the command line runs them in a child).
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "cli/driver.h"
#include "loader/prelude_load.h"
#include "cli/run_road.h"
#include "eval/limits.h"
#include "eval/sys_host.h"
#include "eval/value.h"
#include "fuzz_options.h"
#include "pipeline/ctfe.h"
#include "spec_tests/spec_claims.h"
#include "spec_tests/spec_verdicts.h"
#include "support/big_stack.h"
#include "support/failure.h"
#include "typechecker/engine/tcx.h"

namespace zorv::Program_fuzz {

// Limits of one evaluation: a few hundred thousand steps, a second of wall clock, a
// shallow call depth; output goes nowhere, input is empty, System operations are refused.
inline RunLimits fuzz_limits() {
  RunLimits limits;
  limits.budget_steps = 300000;
  limits.budget_ms = 1000;
  limits.max_depth = 20000;
  limits.io.print_line = [](std::string_view) {};
  limits.io.put_str = [](std::string_view) {};
  limits.io.read_line = []() -> std::optional<std::string> { return std::nullopt; };
  limits.io.get_args = [] { return std::vector<std::string>{}; };
  limits.io.clock_millis = [] { return Value::int_(0); };
  limits.io.render_scene = [](bool, Value) {};
  limits.io.run_universe = [](bool, Value) {};
  limits.io.sys = [](std::string_view name, std::span<const Value>) -> Value {
    throw Sys_host::Host_error{Diagnostic::make("E0100", "fuzz_refused", Severity::Error, Span{}, {{"op", std::string(name)}})};
  };
  return limits;
}

// What the process keeps between inputs: the catalogue, the limits, and the file each input
// is written to (in a directory of its own, so that no project file or unit lies beside it).
struct Session {
  errors::Catalog catalog;
  RunLimits limits;
  std::filesystem::path dir;
  std::string file;
};

inline Session* start_once();

// The driver's start-up, as far as `check` and `run` depend on it, then the Prelude prepared.
inline Session* start() {
#ifdef ZORV_SOURCE_LIB
  setenv("ZORV_PRELUDE", ZORV_SOURCE_LIB "/Prelude.zorv", 0);
#endif
  Typechecker::init();
  Spec_runner::set_locale(errors::Locale::En);
  Spec_runner::install_tick();
  // The compile-time evaluation's probes run here, not in a child: their coverage and their
  // sanitizer reports reach the fuzzer.
  Ctfe::set_probes_in_process(true);
  auto* s = new Session{Cli::load_catalog(errors::Locale::En), fuzz_limits(), {}, {}};
  Cli::warm_prelude(s->catalog);
  std::string dir = (std::filesystem::temp_directory_path() / "zorv-fuzz-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) std::abort();
  s->dir = dir;
  s->file = (s->dir / "fuzz.zorv").string();
  std::atexit([] { std::filesystem::remove_all(start_once()->dir); });
  return s;
}

// Prepared before libFuzzer times the first input: under the sanitizers, on a busy machine,
// preparing the Prelude can take longer than an input's time-out.
inline Session* start_once() {
  static Session* s = start();
  return s;
}

inline const bool prepared_early = [] {
  Fuzz_options::prepare = [] { (void)start_once(); };
  return true;
}();

// The driver's stack is 1 GiB; a smaller one keeps the sanitizers' shadow small while the
// depth checks still act before it runs out.
inline constexpr size_t stack_size = size_t(256) << 20;

inline int one_input(const uint8_t* data, size_t size, bool run) {
  Session& s = *start_once();
  if (FILE* f = std::fopen(s.file.c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    std::abort();
  }
  return Big_stack::run(
      [&] {
        Gc_heap::Thread_scope collector_sees_this_thread;
        try {
          if (run)
            (void)Cli::run_target(s.catalog, s.limits, s.file);
          else
            (void)Cli::typecheck_target(false, true, s.catalog, s.file);
        } catch (const ExitRequest&) {
        }
        std::fflush(stdout);
        return 0;
      },
      stack_size);
}

}  // namespace zorv::Program_fuzz
