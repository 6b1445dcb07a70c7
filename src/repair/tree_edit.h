// Position-driven operations on the surface tree for the repairs: walking every expression,
// finding the argument or the operator application that holds an error, building the tree
// a textual rewrite should give, and a one-line print without spans to compare trees.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "surface/surface.h"

namespace zorv::Repair {

using Args = std::vector<SurfaceExpr>;
using On_app = std::function<void(const SurfaceExpr& app, const SurfaceExpr& head, const Args& args)>;
using On_expr = std::function<void(const SurfaceExpr& e)>;

std::pair<SurfaceExpr, Args> spine(const SurfaceExpr& e);
void walk_program(const On_app& on_app, const On_expr& on_expr, const std::vector<SurfaceDecl>& decls);
bool span_covers(const Span& a, const Span& b);
int64_t span_width(const Span& s);
struct Arg_site {
  SurfaceExpr app;
  SurfaceExpr head;
  Args args;
  size_t index = 0;
};
std::optional<Arg_site> innermost_arg(const std::vector<SurfaceDecl>& decls, const Span& target);
// (op, left, right) of an operator application written between its operands.
std::optional<std::tuple<SurfaceExpr, SurfaceExpr, SurfaceExpr>> infix_parts(const SurfaceExpr& e);
std::optional<SurfaceExpr> rightmost_last_arg(const SurfaceExpr& e);
// (infix application, last argument, right operand).
std::optional<std::tuple<SurfaceExpr, SurfaceExpr, SurfaceExpr>> innermost_reparen(
    const std::vector<SurfaceDecl>& decls, const Span& target);
SurfaceExpr mk_app(const SurfaceExpr& f, const SurfaceExpr& x);
SurfaceExpr mk_paren(const SurfaceExpr& e);
SurfaceExpr rebuild_spine(const SurfaceExpr& head, const Args& args);
bool atomic(const SurfaceExpr& e);
SurfaceExpr moved(const SurfaceExpr& e);
SurfaceExpr spine_swapped(const SurfaceExpr& head, const Args& args, size_t i, size_t j);
std::optional<SurfaceExpr> absorbed(const SurfaceExpr& l, const SurfaceExpr& op, const SurfaceExpr& r);
std::string shape(const SurfaceExpr& e);
// The expression with the very node `target` (by identity) replaced.
SurfaceExpr replace_node(const SurfaceExpr& target, const SurfaceExpr& replacement, const SurfaceExpr& e);
std::optional<SurfaceExpr> outermost_at(const std::vector<SurfaceDecl>& decls, int64_t offset);
std::optional<SurfaceExpr> node_at_span(const std::vector<SurfaceDecl>& decls, const Span& span);

// The declarations a declaration stands for behind `pub` and `once`.
SurfaceDecl unwrap_marked(const SurfaceDecl& d);

}  // namespace zorv::Repair
