// What the whole-program fuzz targets share: one program text through the road of `check`
// (front end, elaboration, type checking, lowering, optimisation) against the Prelude read
// from disk once for the process, and for `run_fuzz` its evaluation under small step, time
// and depth limits with the host's System operations refused and its output dropped.
// A program may fail with diagnostics; anything that escapes as an exception other than an
// exit request is an internal error and ends the run as a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "cli/driver.h"
#include "cli/prelude_load.h"
#include "eval/eval.h"
#include "eval/limits.h"
#include "eval/sys_host.h"
#include "pipeline/compile.h"
#include "pipeline/pipeline.h"
#include "support/big_stack.h"
#include "support/failure.h"
#include "fuzz_options.h"

namespace zorv::Program_fuzz {

// The environment every input compiles in: the Prelude of the source tree (or ZORV_PRELUDE),
// prepared once.
inline const CompileEnv& env() {
  static const CompileEnv* e = [] {
#ifdef ZORV_SOURCE_LIB
    setenv("ZORV_PRELUDE", ZORV_SOURCE_LIB "/Prelude.zorv", 0);
#endif
    static const errors::Catalog catalog = Cli::load_catalog(errors::Locale::En);
    Cli::warm_prelude(catalog);
    return new CompileEnv(Cli::load_env(catalog));
  }();
  return *e;
}

// The Prelude is prepared before the first input is timed: under the sanitizers, on a busy
// machine, preparing it can take longer than an input's time-out.
inline const bool prelude_prepared_early = [] {
  Fuzz_options::prepare = [] { (void)env(); };
  return true;
}();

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

// The driver's stack is 1 GiB; a smaller one keeps the sanitizers' shadow small while the
// depth checks still act before it runs out.
inline constexpr size_t stack_size = size_t(256) << 20;

inline int one_input(const uint8_t* data, size_t size, bool run) {
  const CompileEnv& e = env();
  const std::string text(reinterpret_cast<const char*>(data), size);
  return Big_stack::run(
      [&] {
        try {
          // `run` prints a `main` that is not a computation: the compilation takes the line
          // that prints it, and compiles the program as written when that fails.
          Pipeline::Compile_settings settings;
          settings.print_main = run;
          auto compiled = Pipeline::compile_program(e, "fuzz.zorv", text, settings);
          if (run && !compiled.ok() && Pipeline::printed_main_of_last()) {
            settings.print_main = false;
            compiled = Pipeline::compile_program(e, "fuzz.zorv", text, settings);
          }
          Pipeline::take_warnings();
          if (!run || !compiled.ok()) return 0;
          static const RunLimits limits = fuzz_limits();
          int64_t left = limits.budget_steps;
          auto value = Eval::eval(compiled.value().program, limits, &left, true);
          if (value.ok() && std::holds_alternative<Ty::Comp>(compiled.value().entry_type->desc))
            (void)Eval::run_computation(value.value());
        } catch (const ExitRequest&) {
        } catch (const Sys_host::Host_error&) {
        }
        return 0;
      },
      stack_size);
}

}  // namespace zorv::Program_fuzz
