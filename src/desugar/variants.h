// Variants_desugar: the clause-variants pass, the first desugaring pass. Every later
// definition of a function opened by a `variant` marker becomes a top-level binding of its
// own named "f$variant$n", and the markers disappear.
#pragma once

#include <vector>

#include "errors/diagnostic.h"
#include "support/result.h"
#include "surface/surface.h"

namespace zorv::Variants_desugar {

// Error: the orphan-marker diagnostics, then the duplicate-label ones; nothing rewritten.
// Groups of a function that are not contiguous stay as written (the elaborator reports them).
Result<std::vector<SurfaceDecl>, std::vector<Diagnostic>> desugar_decls(const std::vector<SurfaceDecl>& decls);
Result<SurfaceProgram, std::vector<Diagnostic>> desugar_program(const SurfaceProgram& program);

}  // namespace zorv::Variants_desugar
