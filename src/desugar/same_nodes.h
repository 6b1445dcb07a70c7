// Whether a rewrite changed nothing: the rebuilt parts are the very nodes it was handed (by
// identity), so that the walk can give back the original node instead of a copy. Most of a
// program holds nothing a given pass rewrites, and sharing it saves rebuilding every node.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "surface/surface.h"

namespace zorv::Same_nodes {

template <typename T>
bool same(const std::vector<T>& a, const std::vector<T>& b);
// Expressions, patterns, types and declarations: the same node.
template <typename D>
bool same(const Rc<const Surface::Located<D>>& a, const Rc<const Surface::Located<D>>& b) {
  return a.get() == b.get();
}
inline bool same(const std::optional<Surface::SurfaceExpr>& a, const std::optional<Surface::SurfaceExpr>& b) {
  return a ? b && same(*a, *b) : !b;
}
inline bool same(const std::pair<std::string, Surface::SurfaceExpr>& a,
                 const std::pair<std::string, Surface::SurfaceExpr>& b) {
  return same(a.second, b.second);
}
inline bool same(const Surface::Guard& a, const Surface::Guard& b) {
  return same(a.first, b.first) && same(a.second, b.second);
}
inline bool same(const Surface::Branch& a, const Surface::Branch& b) { return same(a.body, b.body); }
inline bool same(const Surface::SurfaceStmt& a, const Surface::SurfaceStmt& b) {
  using namespace Surface;
  if (a.index() != b.index()) return false;
  return std::visit(overloaded{
                        [&](const SDefs& x) { return same(x.decls, std::get<SDefs>(b).decls); },
                        [&](const SBind& x) {
                          const SBind& y = std::get<SBind>(b);
                          return same(x.pat, y.pat) && same(x.expr, y.expr);
                        },
                        [&](const SExpr& x) { return same(x.expr, std::get<SExpr>(b).expr); },
                        [&](const SVar& x) { return same(x.init, std::get<SVar>(b).init); },
                        [&](const SAssign& x) { return same(x.value, std::get<SAssign>(b).value); },
                    },
                    a);
}
inline bool same(const Surface::SurfaceHandlerClause& a, const Surface::SurfaceHandlerClause& b) {
  using namespace Surface;
  if (a.index() != b.index()) return false;
  return std::visit(overloaded{
                        [&](const HOp& x) { return same(x.body, std::get<HOp>(b).body); },
                        [&](const HReturn& x) { return same(x.body, std::get<HReturn>(b).body); },
                    },
                    a);
}
// Lists of the same length whose elements are the same, in order.
template <typename T>
bool same(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!same(a[i], b[i])) return false;
  return true;
}

}  // namespace zorv::Same_nodes
