// Structural equality of surface trees that ignores source positions: a walk over the
// fields every record lists in `parts()`, so a field added to the tree is compared too.
#include <bit>
#include <cstdint>

#include "surface/surface.h"
#include "surface/surface_fields.h"
#include "surface/walk_depth.h"

namespace zorv::Surface {
namespace {

using namespace Fields;

template <typename T>
bool eq(const T& a, const T& b);

template <typename Tuple, size_t... I>
bool eq_parts(const Tuple& a, const Tuple& b, std::index_sequence<I...>) {
  return (eq(std::get<I>(a), std::get<I>(b)) && ...);
}

template <typename T>
bool eq(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, Span>) {
    return true;  // positions are what this equality ignores
  } else if constexpr (std::is_same_v<T, double>) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
  } else if constexpr (is_node<T>::value) {
    if (a == b) return true;
    check_walk_depth(a->span);
    return eq(a->desc, b->desc);
  } else if constexpr (is_vector<T>::value) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!eq(a[i], b[i])) return false;
    return true;
  } else if constexpr (is_optional<T>::value) {
    if (a.has_value() != b.has_value()) return false;
    return !a || eq(*a, *b);
  } else if constexpr (is_pair<T>::value) {
    return eq(a.first, b.first) && eq(a.second, b.second);
  } else if constexpr (Record<T>) {
    auto pa = a.parts();
    auto pb = b.parts();
    return eq_parts(pa, pb, std::make_index_sequence<std::tuple_size_v<decltype(pa)>>{});
  } else if constexpr (Sum<T>) {
    if (a.index() != b.index()) return false;
    return std::visit(
        [&](const auto& x) {
          using C = std::decay_t<decltype(x)>;
          return eq(x, std::get<C>(as_variant(b)));
        },
        as_variant(a));
  } else {
    // Leaves: strings, numbers, booleans, enumerations, origins, known names, marks.
    return a == b;
  }
}

}  // namespace

bool equal_modulo_spans(const SurfaceType& a, const SurfaceType& b) { return eq(a, b); }
bool equal_modulo_spans(const SurfacePattern& a, const SurfacePattern& b) { return eq(a, b); }
bool equal_modulo_spans(const SurfaceExpr& a, const SurfaceExpr& b) { return eq(a, b); }
bool equal_modulo_spans(const SurfaceDecl& a, const SurfaceDecl& b) { return eq(a, b); }
bool equal_modulo_spans(const SurfaceStmt& a, const SurfaceStmt& b) { return eq(a, b); }
bool equal_modulo_spans(const SurfaceHandlerClause& a, const SurfaceHandlerClause& b) {
  return eq(a, b);
}
bool equal_modulo_spans(const Literal& a, const Literal& b) { return eq(a, b); }
bool equal_modulo_spans(const Constraint& a, const Constraint& b) { return eq(a, b); }
bool equal_modulo_spans(const SpecItem& a, const SpecItem& b) { return eq(a, b); }
bool equal_modulo_spans(const SurfaceProgram& a, const SurfaceProgram& b) { return eq(a, b); }

}  // namespace zorv::Surface
