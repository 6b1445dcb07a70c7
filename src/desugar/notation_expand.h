// Notation expansion: every use of a notation (a keyword form such as if c then a else b, a
// tuple; in patterns also a list; in types a tuple) replaced by the notation's body with the
// use's parts put in, under a budget that bounds runaway notations; and the hygiene step
// that fixes what the free names of a Prelude notation's body designate.
//
// The pass reports nothing; a walk that runs out of stack throws Desugar_depth::Too_deep.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "desugar/notation_env.h"
#include "surface/surface.h"

namespace zorv::Notation {

// The budget of every top-level expression, and of every type and pattern a declaration
// holds; only expansions that do not shrink the delimited weight spend from it.
inline constexpr int expansion_budget = 64;

// What a parameter stands for in one use: one argument, or the remaining elements taken
// by the last parameter of a variadic notation.
struct Single {
  SurfaceExpr arg;
};
struct Rest {
  std::vector<SurfaceExpr> args;
};
using Binding = std::variant<Single, Rest>;
using Bindings = std::vector<std::pair<std::string, Binding>>;

// The declarations from env (each notation declaration standing directly in the list is
// in force for what follows it), then the entry expression; the final environment.
std::pair<NotationEnv, SurfaceProgram> expand_program_env(const NotationEnv& env,
                                                          const SurfaceProgram& program);
SurfaceProgram expand_program(const NotationEnv& env, const SurfaceProgram& program);
std::pair<NotationEnv, std::vector<SurfaceDecl>> expand_decls(const NotationEnv& env,
                                                              const std::vector<SurfaceDecl>& decls);
SurfaceDecl expand_decl(const NotationEnv& env, const SurfaceDecl& decl);

// Expansion keeps one process-wide cache: the weight shape of each notation body it met
// (at most 256 bodies, then emptied). Tests can empty it.
void reset_expand_state();
SurfaceExpr expand_expr(const NotationEnv& env, int budget, const SurfaceExpr& e);
SurfacePattern expand_pat(const NotationEnv& env, int budget, const SurfacePattern& p);
SurfaceType expand_ty(const NotationEnv& env, int budget, const SurfaceType& t);
// A use in a pattern or a type of a notation whose body reads as constructors, variables and
// applications alone is built in one walk; tests turn that off to compare it with the
// general expansion. Gives back the previous setting.
bool set_direct_sites(bool on);

Bindings bind_vars(const CompiledNotation& c, const std::vector<SurfaceExpr>& args);
Surface::ExprDesc delimited_expr(const NotationHead& head, std::vector<SurfaceExpr> elems);

// The body with the bindings put in, every created node at span. A rest parameter standing
// alone becomes the use's own form (`delimited_expr` head) of its elements, except that a
// one-element rest of a tuple use is that element itself, never a one-element tuple.
SurfaceExpr subst_expr(const Span& span, const Bindings& bindings, const NotationHead& head,
                       const SurfaceExpr& body);

// The number of elements of every keyword form, tuple and list literal in e.
int delim_weight(const SurfaceExpr& e);

// A substituted body read as a pattern or as a type (forms without a counterpart become
// the wildcard pattern, or the type named "_").
SurfacePattern expr_to_pat(const SurfaceExpr& e);
SurfaceType expr_to_ty(const SurfaceExpr& e);

// ---- Hygiene

// What a free name of a notation body designates: nothing keeps the variable, a kind
// replaces the variable node (keeping its span).
using Designate = std::function<std::optional<Surface::ExprDesc>(const std::string&)>;

Surface::NotationDecl hygienic(const Designate& designate, const Surface::NotationDecl& decl);
SurfaceExpr map_free_vars(const Designate& designate, const std::vector<std::string>& bound,
                          const SurfaceExpr& e);
std::vector<std::string> bound_pat_vars(const SurfacePattern& p, std::vector<std::string> names);
// Every notation declaration standing directly in the list made hygienic: its free names,
// other than the list's constructors, become known-name references. A name that is not a
// known name is an internal failure.
std::vector<SurfaceDecl> prelude_hygiene(const std::vector<SurfaceDecl>& decls);

}  // namespace zorv::Notation
