// The construction operations shared by the derived-implementation generators. Every node
// they make has its own fresh synthetic span in the current file of the deriving pass, so
// a node is made when its builder is called: callers build children into named locals,
// in order, before the parent.
#pragma once

#include <string>
#include <vector>

#include "common/known_names.h"
#include "desugar/deriving.h"

namespace zorv::Deriving::Build {

using namespace Surface;

Span fresh_span();

SurfaceExpr var(const std::string& name);
SurfaceExpr con(const std::string& name);
SurfaceExpr known(Known_names k);
SurfaceExpr app1(const SurfaceExpr& f, const SurfaceExpr& x);
SurfaceExpr appN(const SurfaceExpr& f, const std::vector<SurfaceExpr>& xs);
SurfaceExpr app2(Known_names k, const SurfaceExpr& a, const SurfaceExpr& b);
SurfaceExpr lam(const std::string& name, const SurfaceExpr& body);
SurfaceExpr strlit(const std::string& text);
SurfaceExpr intlit(long n);
SurfaceExpr tup(const SurfaceExpr& a, const SurfaceExpr& b);
SurfaceExpr ejust(const SurfaceExpr& e);
SurfaceExpr ecase(const SurfaceExpr& scrutinee, std::vector<Branch> branches);

SurfacePattern pat_var(const std::string& name);
SurfacePattern pat_con(const std::string& con, const std::vector<std::string>& names);
SurfacePattern pat_con_wild(const std::string& con, size_t k);
SurfacePattern pat_tup(const SurfacePattern& a, const SurfacePattern& b);
SurfacePattern pjust(const SurfacePattern& p);

// x0, x1, ... x(n-1) for the prefix "x".
std::vector<std::string> arg_names(const std::string& prefix, size_t n);
SurfaceType ty_of_data(const std::string& type_name, const std::vector<std::string>& params);
std::vector<Constraint> param_constraints(const std::string& iface, const std::vector<std::string>& params);
// The prefix followed by the next value of the never-reset counter: "y1", "e2", "ac3".
std::string dfresh(const std::string& prefix);

SurfaceDecl equation(const std::string& method, std::vector<SurfacePattern> params, const SurfaceExpr& body);
SurfaceDecl implementation(const std::string& home, const std::string& iface, const SurfaceType& ty,
                           std::vector<Constraint> constraints, std::vector<SurfaceDecl> methods);

// Nodes made once, on first use, and shared by every derivation; their spans are
// synthetic spans in "<none>".
struct Fixed_nodes {
  SurfacePattern wildcard;
  SurfacePattern nothing_pat;
  SurfaceExpr nothing_expr;
  SurfaceExpr parse_paren;
  SurfaceExpr parse_name;
  SurfaceExpr parse_or_else;
};
const Fixed_nodes& fixed();

// Stops a generator walking a type nested too deeply for the stack that is left.
struct Deriving_too_deep {
  Span span;
};
void check_room(const SurfaceType& t);

}  // namespace zorv::Deriving::Build
