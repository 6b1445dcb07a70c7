// Rebuilding written types part by part.
#include "elaborator/surface_ty_map.h"

#include "support/overloaded.h"

namespace zorv::Elaborator {

// Only the immediate parts are handed to f; nothing here descends further. A caller that wants the
// whole tree rewritten passes an f that calls back into this function, as subst_ty_params does.
SurfaceType map_surface_ty_parts(const SurfaceType& t, const std::function<SurfaceType(const SurfaceType&)>& f) {
  using namespace Surface;
  // A node whose parts all come back unchanged is kept: a rebuilt one would be equal to it.
  bool same = true;
  // Sameness is judged by node address, not by content, so an f that returns a fresh but equal
  // node still causes a rebuild.
  auto one = [&](const SurfaceType& x) {
    SurfaceType y = f(x);
    same = same && y.get() == x.get();
    return y;
  };
  auto all = [&](const std::vector<SurfaceType>& ts) {
    std::vector<SurfaceType> out;
    for (const auto& x : ts) out.push_back(one(x));
    return out;
  };
  // The argument is built before this body runs, so by the time same is read, f has been applied
  // to the parts the caller mapped.
  auto keep_or = [&](auto desc) { return same ? t : mk_type(std::move(desc), t->span); };
  return std::visit(
      overloaded{
          [&](const TWild&) { return t; },
          [&](const TCon&) { return t; },
          [&](const TVar&) { return t; },
          [&](const Surface::TApp& a) {
            SurfaceType head = one(a.head);
            return keep_or(Surface::TApp{head, one(a.arg)});
          },
          [&](const TArrow& a) {
            SurfaceType domain = one(a.domain);
            return keep_or(TArrow{domain, one(a.codomain)});
          },
          [&](const TTuple& tu) { return keep_or(TTuple{all(tu.elems)}); },
          [&](const TParen& p) { return keep_or(TParen{one(p.inner)}); },
          [&](const TKinded& k) { return keep_or(TKinded{k.var, one(k.kind)}); },
          [&](const TQual& q) { return keep_or(TQual{q.constraints, one(q.body)}); },
          [&](const TForall& fa) { return keep_or(TForall{fa.vars, one(fa.body)}); },
          [&](const TWith& w) {
            // The type goes to f before the effects, and the effects count as parts too.
            SurfaceType ty = one(w.ty);
            return keep_or(TWith{ty, all(w.effects)});
          },
      },
      static_cast<const Surface::TypeDesc::Base&>(t->desc));
}

}  // namespace zorv::Elaborator
