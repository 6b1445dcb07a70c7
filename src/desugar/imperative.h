// Imperative_desugar: statement blocks that declare `var`s become mutable-state regions,
// prim.runMut (\_ -> { ... }), in which each variable is a reference cell ("$mut$x") made
// with newRef, read with readRef where the source reads it, and written with writeRef.
// Reads are lifted out of expressions into binds placed before the statement that holds
// them; conditional and deferred positions (branches, lambda and loop bodies) keep their
// own actions. Counted loops (for over a bounded range, forEach over an enumeration)
// become calls of the forRange family, inside and outside regions.
//
//   { var n := 0; n := n + 1; n }  becomes
//   prim.runMut (\_ -> { $ext1 <- 0; $mut$n <- newRef $ext1; $rd2 <- readRef $mut$n;
//                        $ext3 <- $rd2 + 1; _ <- writeRef $mut$n $ext3;
//                        $rd4 <- readRef $mut$n; $rd4 })
//
// Fresh names "$ext", "$rd", "$if", "$let", "$case", "$blk" share one counter, restarted
// for each call. Names the program defines at top level ("&&", "||", "index", "forEach",
// the enumerations) are the program's own: none of them is recognised then.
#pragma once

#include <vector>

#include "errors/diagnostic.h"
#include "support/result.h"
#include "surface/surface.h"

namespace zorv::Imperative_desugar {

// Every diagnostic in the order found (E0099 var_in_do, assign_to_non_var,
// bind_masks_var; E0020 when the tree is too deep). An Ok program holds no `var` and no
// `:=` anywhere.
Result<SurfaceProgram, std::vector<Diagnostic>> desugar_program(const SurfaceProgram& program);
// The same over a declaration list (the Prelude loader's step).
Result<std::vector<SurfaceDecl>, std::vector<Diagnostic>> desugar_decls(const std::vector<SurfaceDecl>& decls);

}  // namespace zorv::Imperative_desugar
