// The Prelude taken from its text to the compilation environment every command compiles
// in: front end, the loader's desugaring steps, elaboration, type checking as the Prelude,
// the lowering passes per binding group, and the value schemes other units see. What a
// command needs to get its environment; the loader's own steps are cli/prelude_ready.h.
#pragma once

#include <memory>
#include <vector>

#include "errors/catalog.h"
#include "errors/diagnostic.h"
#include "pipeline/compile_env.h"

namespace zorv::Cli {

// The diagnostic with its spans in the Prelude last loaded moved to the part file and line
// they came from; unchanged for a Prelude of one file. `reset_prelude_parts` forgets it.
Diagnostic at_prelude_parts(const Diagnostic& d);
void reset_prelude_parts();
// Renders every diagnostic (through the driver's adjuster, at the Prelude's parts) on
// standard error.
void render_diagnostics(const errors::Catalog& catalog, const std::vector<Diagnostic>& diagnostics);

// Prepares the Prelude once and keeps it for the rest of the process: every later
// environment load reuses it. Calling it again prepares nothing.
void warm_prelude(const errors::Catalog& catalog);
// Empties the cache of `warm_prelude` (tests).
void reset_prelude_cache();

// The environment of a command: syntax, the Prelude from disk, the driver's settings. With a
// resolver, a path it answers for compiles from the text it gives instead of the file's.
CompileEnv load_env(const errors::Catalog& catalog, std::shared_ptr<const Source_resolver> resolver = nullptr);

}  // namespace zorv::Cli
