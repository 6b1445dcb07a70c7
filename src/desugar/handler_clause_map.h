// One handler-clause rebuild shared by the desugaring walks whose clauses only have their
// body rewritten: the operation name, parameters and resume binder (or the return pattern)
// are kept as they are.
#pragma once

#include <utility>
#include <variant>

#include "support/overloaded.h"
#include "surface/surface.h"

namespace zorv::Desugar_clauses {

// `body` maps a clause body to its rewritten form; it is called once per clause.
template <typename Body>
Surface::SurfaceHandlerClause map_clause_body(const Surface::SurfaceHandlerClause& c, Body&& body) {
  return std::visit(overloaded{
                        [&](const Surface::HOp& op) {
                          return Surface::SurfaceHandlerClause(Surface::HOp{op.op, op.args, op.resume, body(op.body)});
                        },
                        [&](const Surface::HReturn& r) {
                          return Surface::SurfaceHandlerClause(Surface::HReturn{r.pat, body(r.body)});
                        },
                    },
                    c);
}

}  // namespace zorv::Desugar_clauses
