// Where the equations of multi-equation functions, their patterns and the alternatives of
// their right-hand sides lie, recorded during compilation for the clause analysis.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "surface/surface.h"

namespace zorv::Clause_sites {

struct ClauseSite {
  int index = 1;
  Span span;
  std::vector<Span> pattern_spans;
  std::vector<std::pair<std::optional<Span>, Span>> alternatives;
  bool falls = false;
};

struct ClauseGroup {
  std::string name;
  std::string file;
  int arity = 0;
  std::vector<ClauseSite> clauses;
};

std::vector<ClauseGroup> groups_of_program(const SurfaceProgram& program);
std::vector<ClauseGroup> groups_of_decls(const std::vector<SurfaceDecl>& decls);
void record(const SurfaceProgram& program);
// No groups recorded: for a compilation whose clause sites nobody will read.
void forget();
const std::vector<ClauseGroup>& of_last();
bool contains_fall(const SurfaceExpr& e);
std::vector<std::pair<std::optional<Span>, Span>> alts_of_body(const SurfaceExpr& e);

}  // namespace zorv::Clause_sites
