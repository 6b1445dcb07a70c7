// Rebuilding written types part by part.
#include "elaborator/surface_ty_map.h"

#include "support/overloaded.h"

namespace zorv::Elaborator {

SurfaceType map_surface_ty_parts(const SurfaceType& t, const std::function<SurfaceType(const SurfaceType&)>& f) {
  using namespace Surface;
  auto all = [&](const std::vector<SurfaceType>& ts) {
    std::vector<SurfaceType> out;
    for (const auto& x : ts) out.push_back(f(x));
    return out;
  };
  return std::visit(
      overloaded{
          [&](const TWild&) { return t; },
          [&](const TCon&) { return t; },
          [&](const TVar&) { return t; },
          [&](const Surface::TApp& a) { return mk_type(Surface::TApp{f(a.head), f(a.arg)}, t->span); },
          [&](const TArrow& a) { return mk_type(TArrow{f(a.domain), f(a.codomain)}, t->span); },
          [&](const TTuple& tu) { return mk_type(TTuple{all(tu.elems)}, t->span); },
          [&](const TParen& p) { return mk_type(TParen{f(p.inner)}, t->span); },
          [&](const TKinded& k) { return mk_type(TKinded{k.var, f(k.kind)}, t->span); },
          [&](const TQual& q) { return mk_type(TQual{q.constraints, f(q.body)}, t->span); },
          [&](const TForall& fa) { return mk_type(TForall{fa.vars, f(fa.body)}, t->span); },
          [&](const TWith& w) { return mk_type(TWith{f(w.ty), all(w.effects)}, t->span); },
      },
      static_cast<const Surface::TypeDesc::Base&>(t->desc));
}

}  // namespace zorv::Elaborator
