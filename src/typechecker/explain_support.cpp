// Helpers shared by the explanation operations.
#include "support/strf.h"
#include "typechecker/explain_support.h"

#include "support/overloaded.h"

namespace zorv::Typechecker::explain_detail {

void cells_along(const Ity& t, std::vector<TypeCell>& out) {
  check_type_depth();
  std::visit(overloaded{
                 [&](const It::IVar& v) {
                   out.push_back(v.cell);
                   if (const auto* l = std::get_if<Link>(&v.cell->state)) cells_along(l->type, out);
                 },
                 [&](const It::ILazy& l) { cells_along(l.type, out); },
                 [&](const It::IApp& a) {
                   cells_along(a.head, out);
                   cells_along(a.arg, out);
                 },
                 [&](const It::IDict& x) {
                   for (const Ity& a : x.args) cells_along(a, out);
                 },
                 [&](const It::IArrow& a) {
                   cells_along(a.arg, out);
                   cells_along(a.result, out);
                 },
                 [&](const It::IForall& f) { cells_along(f.body, out); },
                 [&](const It::IComp& c) { cells_along(c.result, out); },
                 [](const auto&) {},
             },
             t->desc);
}

bool is_arrow(const Ity& t) { return std::holds_alternative<It::IArrow>(deref(t)->desc); }


}  // namespace zorv::Typechecker::explain_detail
