// Clause_groups: cuts a top-level declaration list into the groups of equations of each
// function (with the clause variants opened by `variant` markers) and checks that the
// equations of a function stand together. Pure functions over the surface tree, shared by
// the clause-variants pass, the elaborator, spec-block extraction and the teaching tools.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors/diagnostic.h"
#include "support/result.h"
#include "surface/surface.h"

namespace zorv::Clause_groups {

// The equation view of one declaration: `decl` as written (wrappers included), the rest
// taken from the innermost equation.
struct ClauseEquation {
  SurfaceDecl decl;
  LocatedName name;
  std::vector<SurfacePattern> params;
  SurfaceExpr body;
};

struct VariantInfo {
  int index = 1;                      // this is the index-th group of its name, from 1
  std::optional<LocatedName> label;   // the label of the opening `variant` marker
  std::optional<SurfaceDecl> marker;  // the marker itself
};

struct ClauseGroup {
  std::string name;
  std::vector<ClauseEquation> equations;  // never empty, source order
  VariantInfo variant;
};

struct Group {
  ClauseGroup group;
};
struct Single {
  SurfaceDecl decl;
};
using ClauseItem = std::variant<Group, Single>;

struct ClauseViolation {
  std::string name;
  ClauseEquation first;  // the first equation of the name's first group
  ClauseEquation here;   // the first equation of the later group
  SurfaceDecl separator; // what stands right after the previous group of that name
};

using Diagnostics = std::vector<Diagnostic>;

// The declaration inside any `pub` and `once` wrappers (they may nest), read in place;
// `once`, when given, tells whether a `once` wrapper was among them.
const Surface::Located<Surface::DeclDesc>* innermost_decl(const SurfaceDecl& d, bool* once = nullptr);
// An equation, or a `pub`/`once` wrapper around one (decl stays the wrapped declaration).
std::optional<ClauseEquation> equation_of(const SurfaceDecl& decl);
// The equation's declaration without its `pub` and `once` wrappers.
SurfaceDecl bare(const ClauseEquation& eq);
// Any declaration without its `pub` and `once` wrappers.
SurfaceDecl unwrapped(const SurfaceDecl& decl);
// `decl` with its innermost kind replaced; wrappers and spans stay.
SurfaceDecl rewrap(const SurfaceDecl& decl, Surface::DeclDesc kind);
// The span of the equation's name when it has one, else of its declaration.
Span head_span(const ClauseEquation& eq);

std::vector<ClauseItem> split(const std::vector<SurfaceDecl>& decls);
// `name` for index 1, else "name$variant$index".
std::string variant_binding_name(std::string_view name, int index);
std::vector<ClauseViolation> violations(const std::vector<SurfaceDecl>& decls);
// The same from the groups `split` gave, for a caller that reads them too.
std::vector<ClauseViolation> violations(const std::vector<ClauseItem>& items);
// The name shown for a declaration that separates two groups of a function.
std::optional<std::string> display_name(const SurfaceDecl& decl);
Diagnostic diagnostic(const ClauseViolation& v);
Result<void, Diagnostics> check(const std::vector<SurfaceDecl>& decls);
// Orphan `variant` markers, then labels used twice for one function.
Diagnostics variant_diagnostics(const std::vector<SurfaceDecl>& decls);
Diagnostics variant_diagnostics(const std::vector<ClauseItem>& items);
Result<void, Diagnostics> variant_check(const std::vector<SurfaceDecl>& decls);

}  // namespace zorv::Clause_groups
