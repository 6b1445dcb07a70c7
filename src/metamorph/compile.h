// Compiling a text inside the running process for the metamorphic harness: the text with
// its spec blocks blanked, parsed and fixity-resolved.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "errors/diagnostic.h"
#include "pipeline/compile_env.h"
#include "support/result.h"
#include "surface/surface.h"

namespace zorv::Metamorph {

// The text with its spec blocks blanked out, as every compilation here sees it.
std::string blanched(std::string_view text);
// Lexed, laid out, parsed and fixity-resolved under `file`; the first failing stage's
// diagnostics otherwise.
Result<Surface::SurfaceProgram, std::vector<Diagnostic>> parse_resolved(const CompileEnv& env, std::string_view file,
                                                                        std::string_view text);

// The errors of the blanked text, every distinct one the collecting compilation meets,
// sorted by (primary start, code, message key). Warnings are dropped.
std::vector<Diagnostic> diagnostics(const CompileEnv& env, const std::string& file, const std::string& text);
// The errors one ordinary compilation shows, in the pipeline's order; none when it compiles.
std::vector<Diagnostic> shown(const CompileEnv& env, const std::string& file, const std::string& text);
// While on, counts and times the compilations of `diagnostics` and `shown` (the benchmark
// weighs them against the rest of a family's run).
struct Compile_meter {
  bool on = false;
  int64_t count = 0;
  double seconds = 0;
};
Compile_meter& compile_meter();

// Whether the text parses to the expected program (spans aside).
bool faithful(const CompileEnv& env, std::string_view file, const Surface::SurfaceProgram& program,
              std::string_view text);

}  // namespace zorv::Metamorph
