// Pretty's printers of expressions, statements and declarations: one mutually recursive
// family writing into the shared buffer of surface/pretty.h, at an indentation level that
// only matters where a construct starts new lines (case alternatives, do statements, the
// further statements of a block, where declarations, interface and implementation bodies).
// A form they do not print raises Pretty::CannotPrint; the formatter then keeps the
// enclosing declaration as written. Deep trees raise it too, before the stack runs out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "surface/pretty.h"

namespace zorv::Pretty {

// Expressions at three levels: forms that extend to the right, application, atoms (any
// other form parenthesised).
void pp_expr(int ind, const SurfaceExpr& e);
void pp_app(int ind, const SurfaceExpr& e);
void pp_atom(int ind, const SurfaceExpr& e);

void pp_stmt(int ind, const SurfaceStmt& s);
// A do-block body: each statement on a new line one level deeper than `ind`.
void pp_stmts(int ind, const std::vector<SurfaceStmt>& stmts);
// A block without keyword: the first statement here, the others on new lines at `ind`.
void pp_stmts_first(int ind, const std::vector<SurfaceStmt>& stmts);

// Writes the indentation, then the declaration.
void pp_decl(int ind, const SurfaceDecl& d);
// A declaration at the current position: signatures and equations directly, anything else
// rendered at level 0 and trimmed.
void pp_decl_inline(int ind, const SurfaceDecl& d);
// A sequence at level `ind`: a blank line between groups, none inside one; no final newline.
void pp_decls(int ind, const std::vector<SurfaceDecl>& decls);
// The body of an interface or implementation, one level deeper, each item on a new line.
void pp_block(int ind, const std::vector<SurfaceDecl>& decls);
void pp_constructor(const Surface::ConDef& c);
void pp_deriving(const std::vector<LocatedName>& classes);

// The name of a signature or equation, looking through one `pub` or `once`; two
// declarations with equal keys belong to one group.
std::optional<std::string> decl_group(const SurfaceDecl& d);
bool same_group(const SurfaceDecl& a, const SurfaceDecl& b);

}  // namespace zorv::Pretty
