// The Prelude taken from its text to the compilation environment every command compiles
// in: front end, the loader's desugaring steps, elaboration, type checking as the Prelude,
// the lowering passes per binding group, and the value schemes other units see. What a
// command needs to get its environment; the loader's own steps are loader/prelude_ready.h.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/opt_level.h"
#include "common/profile.h"
#include "errors/catalog.h"
#include "errors/diagnostic.h"
#include "pipeline/compile_env.h"

namespace zorv::Cli {

// The diagnostic with its spans in the Prelude last loaded moved to the part file and line
// they came from; unchanged for a Prelude of one file. `reset_prelude_parts` forgets it.
Diagnostic at_prelude_parts(const Diagnostic& d);
void reset_prelude_parts();
// Renders every diagnostic (through the installed adjuster, then at the Prelude's parts) on
// standard error.
void render_diagnostics(const errors::Catalog& catalog, const std::vector<Diagnostic>& diagnostics);
// What `render_diagnostics` applies to each diagnostic first: the driver installs its
// sibling-file hint at start-up; without one, diagnostics are rendered as they are.
using Diagnostic_adjuster = Diagnostic (*)(const Diagnostic&);
void set_diagnostic_adjuster(Diagnostic_adjuster adjust);

// Prepares the Prelude once and keeps it for the rest of the process: every later
// environment load reuses it. Calling it again prepares nothing.
void warm_prelude(const errors::Catalog& catalog);
// Empties the cache of `warm_prelude` (tests).
void reset_prelude_cache();

// The settings a compilation environment carries from the command line and the manifest;
// the defaults are those of a command given no option and no manifest.
struct Env_settings {
  bool require_annotations = true;
  bool warn_self_read = true;
  Profile profile = Profile::full;
  Opt_level opt_level = Opt_level::balanced;
  std::vector<std::pair<std::string, std::string>> dependency_roots;  // (module prefix, directory)
  std::vector<std::string> prior_languages;
};

// The environment of a command: syntax, the Prelude from disk, the given settings. With a
// resolver, a path it answers for compiles from the text it gives instead of the file's.
CompileEnv load_env(const errors::Catalog& catalog, const Env_settings& settings,
                    std::shared_ptr<const Source_resolver> resolver = nullptr);

}  // namespace zorv::Cli
