// Pretty's structural equality of surface trees: does a printed and re-read tree mean what
// the tree it came from meant? Spans, the position part of located names and the
// parentheses of types and patterns (which the printer re-derives) are ignored; every
// other thing the printer could change is compared. A few forms never compare equal (a
// wildcard type, a floating pattern, a variant marker, a while or for loop), so a program
// holding one is never taken for its own re-reading.
#pragma once

#include "surface/surface.h"

namespace zorv::Pretty {

bool eq_ty(const SurfaceType& a, const SurfaceType& b);
bool eq_pat(const SurfacePattern& a, const SurfacePattern& b);
bool eq_expr(const SurfaceExpr& a, const SurfaceExpr& b);
bool eq_stmt(const SurfaceStmt& a, const SurfaceStmt& b);
bool eq_hclause(const SurfaceHandlerClause& a, const SurfaceHandlerClause& b);
bool eq_decl(const SurfaceDecl& a, const SurfaceDecl& b);
bool eq_con(const Surface::ConDef& a, const Surface::ConDef& b);
bool eq_constraint(const Surface::Constraint& a, const Surface::Constraint& b);

// The declaration lists pairwise and the entry expressions; nothing else of the programs.
bool programs_equal(const SurfaceProgram& p, const SurfaceProgram& q);

}  // namespace zorv::Pretty
