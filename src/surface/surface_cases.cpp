// The constructors of the four node sums (TypeDesc, PatternDesc, ExprDesc, DeclDesc) from
// each of their cases, compiled here only (see ZORV_SURFACE_CASE_CTORS in surface.h); the
// other special members are in surface_nodes.cpp. Each file is a unit of its own: both are
// among the heaviest code of the folder.
#include <utility>
#include <variant>

#include "surface/surface.h"

namespace zorv::Surface {

TypeDesc::TypeDesc() = default;
PatternDesc::PatternDesc() = default;
ExprDesc::ExprDesc() = default;
DeclDesc::DeclDesc() = default;

#define ZORV_SURFACE_CASE_CTOR_DEFS(D, X)                       \
  D::D(const X& x) : Base(std::in_place_type<X>, x) {}          \
  D::D(X&& x) : Base(std::in_place_type<X>, std::move(x)) {}
#define ZORV_SURFACE_COUNT_CASE(D, X) +1

ZORV_SURFACE_TYPE_CASES(ZORV_SURFACE_CASE_CTOR_DEFS, TypeDesc)
ZORV_SURFACE_PATTERN_CASES(ZORV_SURFACE_CASE_CTOR_DEFS, PatternDesc)
ZORV_SURFACE_EXPR_CASES(ZORV_SURFACE_CASE_CTOR_DEFS, ExprDesc)
ZORV_SURFACE_DECL_CASES(ZORV_SURFACE_CASE_CTOR_DEFS, DeclDesc)

// Every case has its constructors.
static_assert(std::variant_size_v<TypeDesc::Base> ==
              0 ZORV_SURFACE_TYPE_CASES(ZORV_SURFACE_COUNT_CASE, TypeDesc));
static_assert(std::variant_size_v<PatternDesc::Base> ==
              0 ZORV_SURFACE_PATTERN_CASES(ZORV_SURFACE_COUNT_CASE, PatternDesc));
static_assert(std::variant_size_v<ExprDesc::Base> ==
              0 ZORV_SURFACE_EXPR_CASES(ZORV_SURFACE_COUNT_CASE, ExprDesc));
static_assert(std::variant_size_v<DeclDesc::Base> ==
              0 ZORV_SURFACE_DECL_CASES(ZORV_SURFACE_COUNT_CASE, DeclDesc));

#undef ZORV_SURFACE_CASE_CTOR_DEFS
#undef ZORV_SURFACE_COUNT_CASE

}  // namespace zorv::Surface
