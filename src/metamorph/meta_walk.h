// Walking and rebuilding surface programs for the metamorphic harness: span tests, a
// pre-order visitor that tells each expression which expression encloses it, a top-down
// rewriter with replacement by node identity, parenthesis stripping, application spines and
// the top-level equations and signatures. No state: every operation is a pure function.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/span.h"
#include "surface/surface.h"

namespace zorv::Meta_walk {

using Surface::SurfaceDecl;
using Surface::SurfaceExpr;
using Surface::SurfacePattern;
using Surface::SurfaceProgram;
using Surface::SurfaceStmt;

// Both compare byte offsets only.
bool intersects(const Span& a, const Span& b);
bool contains(const Span& outer, const Span& inner);

// Receives the span of the nearest enclosing expression (none at a walk's root) and the node.
using Visit = std::function<void(const std::optional<Span>&, const SurfaceExpr&)>;
void iter_expr(const Visit& f, const std::optional<Span>& enclosing, const SurfaceExpr& e);
void iter_stmt(const Visit& f, const std::optional<Span>& enclosing, const SurfaceStmt& s);
// The declaration's root expressions are walked with no enclosing span.
void iter_decl(const Visit& f, const SurfaceDecl& d);

// An expression with the position of the top-level declaration holding it (-1 for the
// program's own expression) and its enclosing span.
struct Expr_site {
  int64_t decl;
  std::optional<Span> enclosing;
  SurfaceExpr expr;
};
// Every expression of the program in visiting order: declarations first, then the entry.
std::vector<Expr_site> exprs(const SurfaceProgram& p);

// Head and arguments of an application chain, leftmost first; parentheses stop the chain.
std::pair<SurfaceExpr, std::vector<SurfaceExpr>> spine(const SurfaceExpr& e);
// The expression's span, then those of the expressions inside nested parentheses.
std::vector<Span> through_parens(const SurfaceExpr& e);
// The head's span, then through_parens of each argument: the spans that make up a call.
std::vector<Span> call_nodes(const SurfaceExpr& e);

// A rewrite gives a replacement, which is not visited further, or nothing to go on below.
using Rewrite = std::function<std::optional<SurfaceExpr>(const SurfaceExpr&)>;
SurfaceExpr map_expr(const Rewrite& f, const SurfaceExpr& e);
SurfaceStmt map_stmt(const Rewrite& f, const SurfaceStmt& s);
SurfaceDecl map_decl(const Rewrite& f, const SurfaceDecl& d);
SurfaceProgram map_program(const Rewrite& f, const SurfaceProgram& p);
// The program with the node that IS target (by address) replaced.
SurfaceProgram replace(const SurfaceExpr& target, const SurfaceExpr& replacement, const SurfaceProgram& p);
// Every parenthesised group turned into its inner expression, which keeps its own span.
SurfaceProgram strip_parens(const SurfaceProgram& p);

struct Equation {
  int64_t decl;
  Surface::LocatedName name;
  std::vector<SurfacePattern> params;
  SurfaceExpr body;
};
// The declaration inside any `pub` and `once` wrappers.
const SurfaceDecl& unwrapped(const SurfaceDecl& d);
// Through `pub` and `once`.
std::optional<Equation> equation_of(int64_t position, const SurfaceDecl& d);
// The top-level equations only (not those of interfaces, implementations or local blocks).
std::vector<Equation> equations(const SurfaceProgram& p);
SurfaceProgram map_equation_patterns(
    const std::function<std::vector<SurfacePattern>(int64_t, const std::vector<SurfacePattern>&)>& f,
    const SurfaceProgram& p);
// The name of a type signature, through `pub` and `once`.
std::optional<std::string> sig_of(const SurfaceDecl& d);
std::vector<std::string> signed_heads(const SurfaceProgram& p);

// One named place: a value or constructor name, introduced (binding) or used there.
struct Occurrence {
  std::string name;
  bool constructor;
  Span span;
  bool binding;
};
Occurrence occ(std::string name, bool constructor, const Span& span, bool binding);
std::optional<Span> name_span_of(const Surface::LocatedName& n);
// The occurrences of one pattern, left to right, appended to out.
void pat_occ(const SurfacePattern& p, std::vector<Occurrence>& out);
// The heads of local declarations: signatures, equations (and their parameters), `once`.
void local_heads(const std::vector<SurfaceDecl>& decls, std::vector<Occurrence>& out);
// Every named place of the program: per declaration its own names, then those of its
// expressions in visiting order (a node's own before its children's); then the entry's.
std::vector<Occurrence> occurrences(const SurfaceProgram& p);
// The dotted members of namespace blocks, sorted bytewise, without duplicates.
std::vector<std::string> namespace_members(const SurfaceProgram& p);

// (old text, constructor flag, new text): the first triple matching a name's text and kind
// renames it.
struct Renaming {
  std::string old_name;
  bool constructor;
  std::string new_name;
};
// Renames by name, not by scope: every use and every binder of a renamed name, anywhere.
// Qualified references, Prelude names, types, field names and import lists never change.
SurfaceProgram rename(const std::vector<Renaming>& renaming, const SurfaceProgram& p);

// ---- types written in the program ---------------------------------------------------

using Surface::SurfaceType;
// Parameter types and result of a signature, through parentheses and constraints; a
// quantified type is a result without parameters.
std::pair<std::vector<SurfaceType>, SurfaceType> params_of_sig(const SurfaceType& t);
// The type, then its parts (bodies only of constrained and quantified types).
using Type_visit = std::function<void(const SurfaceType&)>;
void iter_ty(const Type_visit& f, const SurfaceType& t);
// The types of the annotated patterns inside a pattern.
void iter_pat_types(const Type_visit& f, const SurfacePattern& p);
// The types local type signatures carry (through `once`).
void local_sigs(const Type_visit& f, const std::vector<SurfaceDecl>& decls);
// Every type written in a value position: signatures, parameter and branch annotations,
// lambda, `let` and expression annotations, local signatures. Nothing from interfaces or
// implementations.
void value_types(const Type_visit& f, const SurfaceProgram& p);
// Type variables of the value-position types (one per written place, its own span) and the
// names bound by `forall` or constraints, sorted and distinct.
struct Signature_tyvars {
  std::vector<std::pair<std::string, Span>> occurrences;
  std::vector<std::string> bound;
};
Signature_tyvars signature_tyvars(const SurfaceProgram& p);
// Renames type variables, quantified names and constraint variables wherever a value
// position's type is written; interfaces, implementations and data declarations unchanged.
SurfaceProgram rename_tyvars(const std::vector<std::pair<std::string, std::string>>& renaming,
                             const SurfaceProgram& p);

}  // namespace zorv::Meta_walk
