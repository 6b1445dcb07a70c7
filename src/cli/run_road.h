// The roads of `run` and `check`: a target compiled with the Prelude environment, its
// diagnostics printed, and for `run` the entry evaluated and its result turned into output
// and an exit status.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "loader/flat_unit.h"
#include "core/core_term.h"
#include "core/env.h"
#include "pipeline/compile_env.h"
#include "errors/catalog.h"
#include "eval/limits.h"

namespace zorv::Cli {

using Remapper = std::function<Diagnostic(const Diagnostic&)>;
// Diagnostics of a flat unit's joined text moved to the files and lines written.
Remapper remapper_of(const std::vector<FlatSegment>& segments);
// The name a flat unit is compiled and reported under: its directory and a final "/".
std::string unit_name(const std::string& dir);

struct Typed_program {
  CoreTerm program;
  DataEnv data_env;
  CoreType entry_type;
  std::shared_ptr<const CompileEnv> env;  // the environment it was compiled in
};

// The file's text; "error: <reason>" and exit 1 when it cannot be read.
std::string read_source_or_exit(const std::string& path);
// Compiles the file (or the given text under its name); prints the warnings, then the
// errors and exits 1. With the retry, a `main` that is not a computation is compiled again
// with "\nprintLine (show main)\n" appended. `keep_for_queries` for the commands that read
// the compilation's query tables afterwards (`Compile_settings::keep_for_queries`);
// `entry_only` for a caller that only runs the entry (`Compile_settings::entry_only`);
// `diagnostics_only` for one that reads nothing but the diagnostics
// (`Compile_settings::diagnostics_only`: the program handed back is not to be run).
Typed_program typecheck_file(const std::optional<Remapper>& remap, bool retry, bool spec_check,
                             const std::optional<std::string>& text, const errors::Catalog& catalog,
                             const std::string& path, bool optimize = true, bool keep_for_queries = false,
                             bool entry_only = false, bool diagnostics_only = false);
// Compiles, evaluates and prints; returns the exit status.
int run_file(const std::optional<Remapper>& remap, const std::optional<std::string>& text,
             const errors::Catalog& catalog, const RunLimits& limits, const std::string& path);
// Whether an entry of this type is a computation (run) rather than a value (printed).
bool is_computation(const CoreType& t);
// `run TARGET` and `check TARGET`: a file, a directory's entry or a flat unit.
int run_target(const errors::Catalog& catalog, const RunLimits& limits, const std::string& target);
// A target with nothing to run (no `main`, or a file of a flat unit that does not declare
// it) is refused as `run` refuses it: its diagnostics, then the message on standard error,
// and the status 1 returned. Nothing happens for a target with an entry.
std::optional<int> refuse_entryless(const errors::Catalog& catalog, const std::string& target);
// Whether a compilation for its diagnostics alone (`check`, the language server) must run
// the optimiser: nothing they report comes from it, except a value that must be computed at
// compile time (ZORV_CTFE_REQUIRE), which asks for it.
bool diagnostics_need_optimiser();
// Unoptimised on request: the typed program wrapped in the Prelude's bindings, for the
// commands that run a chain of passes of their own.
Typed_program typecheck_target(bool retry, bool spec_check, const errors::Catalog& catalog, const std::string& target,
                               bool optimize = true, bool keep_for_queries = false, bool diagnostics_only = false);
// The text `emit` returns, written to standard output; E0020 when the program is too deep to
// translate. The backends' own errors pass through, before anything is written.
int print_emitted(const errors::Catalog& catalog, const std::function<std::string()>& emit);
// `show-core TARGET`: the target compiled as `check` compiles it, then its final Core term
// printed in the show-core text; E0020 when the term is too deep to print.
int show_core_target(const errors::Catalog& catalog, const std::string& target);
// `audit-bindings TARGET`: the AUDITSTAT line of the target after the audit chain, or with
// the flag the effect operations its entry reaches, one per line.
int audit_bindings_target(const errors::Catalog& catalog, const std::string& target, bool reachable_effect_ops);

}  // namespace zorv::Cli
