// The special members of the four node sums (TypeDesc, PatternDesc, ExprDesc, DeclDesc),
// compiled here only: copying or destroying a node walks every case of its sum, and that
// code is large. Assignment goes through the copy and move constructors, so that it adds
// no second walk of its own.
#include <new>
#include <type_traits>
#include <utility>

#include "surface/surface.h"
#include "surface/node_slots.h"

namespace zorv::Surface {

#define ZORV_SURFACE_DESC_MEMBERS(D)            \
  D::D(const D&) = default;                     \
  D::D(D&&) noexcept = default;                 \
  D::~D() = default;                            \
  D& D::operator=(const D& other) {             \
    if (this != &other) {                       \
      D copy(other);                            \
      this->~D();                               \
      new (this) D(std::move(copy));            \
    }                                           \
    return *this;                               \
  }                                             \
  D& D::operator=(D&& other) noexcept {         \
    if (this != &other) {                       \
      this->~D();                               \
      new (this) D(std::move(other));           \
    }                                           \
    return *this;                               \
  }

ZORV_SURFACE_DESC_MEMBERS(TypeDesc)
ZORV_SURFACE_DESC_MEMBERS(PatternDesc)
ZORV_SURFACE_DESC_MEMBERS(ExprDesc)
ZORV_SURFACE_DESC_MEMBERS(DeclDesc)

#undef ZORV_SURFACE_DESC_MEMBERS

// The work bits sit in the padding after the reference count: a node is no larger for them.
static_assert(sizeof(Located<ExprDesc>) == sizeof(RcObject) + sizeof(ExprDesc) + sizeof(Span));

namespace {

template <typename X, typename... Xs>
inline constexpr bool is_one_of = (std::is_same_v<X, Xs> || ...);

// The work a case is itself: a chain or a section, a form the notation walk reads, or a
// local definition.
template <typename X>
inline constexpr uint8_t own_work = is_one_of<X, EOpChain, ESection>                           ? Pass_work::fixity
                                    : is_one_of<X, ECase, EAnnot, EKeyword, ETuple, EGuarded> ? Pass_work::notation
                                    : std::is_same_v<X, ELet>                                  ? Pass_work::locals
                                                                                               : 0;

}  // namespace

uint8_t Pass_work::of_compound(const ExprDesc& d) {
  return std::visit(
      [](const auto& x) -> uint8_t {
        using X = std::decay_t<decltype(x)>;
        // Statements, declarations and handler clauses are not looked into.
        if constexpr (is_one_of<X, EBlock, EDo, EComprehension, EWhere, EHandle>) {
          return all;
        } else {
          uint8_t w = own_work<X>;
          auto below = overloaded{
              [&](const SurfaceExpr& e) { w |= e ? e->work : all; },
              [&](const SurfacePattern&) { w |= notation; },
              [&](const SurfaceType&) { w |= notation; },
              [&](const SurfaceDecl&) { w = all; },
          };
          Children_detail::each_slot(x, below);
          return w;
        }
      },
      static_cast<const ExprDesc::Base&>(d));
}

ZORV_SPECIAL_MEMBERS_DEFAULTED(SurfaceProgram)

}  // namespace zorv::Surface
