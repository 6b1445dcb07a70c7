// Compiling a text inside the running process for the metamorphic harness: the text with
// its spec blocks blanked, parsed and fixity-resolved.
#pragma once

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

}  // namespace zorv::Metamorph
