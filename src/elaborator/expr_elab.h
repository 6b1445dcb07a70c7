// Expression elaboration beyond the entry points of elaborator.h: the hooks through which
// `where` and `handle` reach the local-definition and handler-clause elaborators, and the
// primitive reference.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "elaborator/elaborator.h"

namespace zorv::Elaborator {

// Until the elaborators of local definitions and of handler clauses are linked in, a
// `where` or `handle` reaching expression elaboration is an internal failure; the
// declaration driver installs them (tests install their own).
struct Expr_hooks {
  std::function<Elab<CoreTerm>(const IfaceEnv*, const PrimTable&, const DataEnv&, const Span&, const SurfaceExpr&,
                               const std::vector<SurfaceDecl>&)>
      local_defs;
  std::function<Elab<std::pair<std::vector<HandlerClause>, std::optional<ValueClause>>>(
      const IfaceEnv*, const PrimTable&, const DataEnv&, const Span&, const std::vector<SurfaceHandlerClause>&)>
      handle_clauses;
};
Expr_hooks& expr_hooks();
void reset_expr_hooks();

// "prim.name" as a value: the primitive itself, or lambdas "_p0" ... around it.
Elab<CoreTerm> elaborate_prim_ref(const PrimTable& prims, const Span& span, const std::string& name);

// The internal failures of forms an earlier pass must have removed.
inline constexpr const char* comprehension_left = "elaborator: a comprehension must be removed by Monadic.desugar_program";
inline constexpr const char* imperative_left = "elaborator: var/:= must be removed by Imperative_desugar";

}  // namespace zorv::Elaborator
