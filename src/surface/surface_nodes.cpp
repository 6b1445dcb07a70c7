// The special members of the four node sums (TypeDesc, PatternDesc, ExprDesc, DeclDesc),
// compiled here only: copying or destroying a node walks every case of its sum, and that
// code is large. Assignment goes through the copy and move constructors, so that it adds
// no second walk of its own.
#include <new>
#include <utility>

#include "surface/surface.h"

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

}  // namespace zorv::Surface
