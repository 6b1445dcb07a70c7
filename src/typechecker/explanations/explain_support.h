// Small helpers the explanations share: every metavariable met along a type's links, the
// function-type test, and joining texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "typechecker/engine/unify.h"

namespace zorv::Typechecker::explain_detail {

// Whether `found` holds for a metavariable cell met along the type's links, bound or not;
// the cells are met in order and the walk stops at the first that answers yes.
template <typename F>
bool any_cell_along(const Ity& t, F&& found) {
  check_type_depth();
  const ItyDesc& d = t->desc;
  if (const auto* v = std::get_if<It::IVar>(&d)) {
    if (found(v->cell)) return true;
    const auto* l = std::get_if<Link>(&v->cell->state);
    return l && any_cell_along(l->type, found);
  }
  if (const auto* l = std::get_if<It::ILazy>(&d)) return any_cell_along(l->type, found);
  if (const auto* a = std::get_if<It::IApp>(&d)) return any_cell_along(a->head, found) || any_cell_along(a->arg, found);
  if (const auto* x = std::get_if<It::IDict>(&d)) {
    for (const Ity& a : x->args)
      if (any_cell_along(a, found)) return true;
    return false;
  }
  if (const auto* a = std::get_if<It::IArrow>(&d)) return any_cell_along(a->arg, found) || any_cell_along(a->result, found);
  if (const auto* f = std::get_if<It::IForall>(&d)) return any_cell_along(f->body, found);
  if (const auto* c = std::get_if<It::IComp>(&d)) return any_cell_along(c->result, found);
  return false;
}
bool is_arrow(const Ity& t);

}  // namespace zorv::Typechecker::explain_detail
