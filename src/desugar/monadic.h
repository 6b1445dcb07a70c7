// Monadic: list comprehensions rewritten into the Prelude's >>=, pure and empty, and the
// builder of one bind that do-blocks share with comprehensions (the elaborator calls
// `bind` for each bind statement of a do-block, so both notations give the same shape).
//
// [x * 2 | x <- xs, x > 0]  becomes  xs >>= (\x -> if x > 0 then pure (x * 2) else empty)
// [y | Just y <- ms]        becomes  ms >>= (\$cq -> case $cq of Just y -> pure y; _ -> empty)
//
// With marks on (the default) the generated pieces are wrapped in marked expressions that
// say which notation they come from, and ranges are left for the elaborator; with marks off
// (the step tracer) nothing is marked and every range becomes its enumeration call here.
// Prelude names are known-name references at fabricated spans, which user definitions
// cannot shadow. The pass reports nothing; a walk that runs out of stack throws
// Desugar_depth::Too_deep.
#pragma once

#include <vector>

#include "common/notation_mark.h"
#include "surface/surface.h"

namespace zorv::Monadic {

// The declarations and the entry expression, marks on; every other field unchanged.
SurfaceProgram desugar_program(const SurfaceProgram& program);
std::vector<SurfaceDecl> desugar_decls(const std::vector<SurfaceDecl>& decls, bool mark = true);
SurfaceExpr desugar_expr(const SurfaceExpr& e, bool mark = true);

// (>>= m) k, both applications at span; m marked with `kind` when marks are on. The >>= is
// located at a fabricated copy of m's span.
SurfaceExpr bind(Notation_mark kind, const Span& span, const SurfaceExpr& m, const SurfaceExpr& k,
                 bool mark = true);

// One comprehension at span, from its statements: the qualifiers, then the head (an
// expression statement). Any other shape is an internal failure.
SurfaceExpr comprehension(const Span& span, const std::vector<SurfaceStmt>& stmts, bool mark = true);

}  // namespace zorv::Monadic
