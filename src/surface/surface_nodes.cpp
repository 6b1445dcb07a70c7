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

// The work bits sit in the padding after the reference count: a node is no larger for them.
static_assert(sizeof(Located<ExprDesc>) == sizeof(RcObject) + sizeof(ExprDesc) + sizeof(Span));

uint8_t Pass_work::of_compound(const ExprDesc& d) {
  using namespace Pass_work;
  auto one = [](const SurfaceExpr& x) -> uint8_t { return x ? x->work : all; };
  auto opt = [&](const std::optional<SurfaceExpr>& x) -> uint8_t { return x ? one(*x) : 0; };
  auto each = [&](const std::vector<SurfaceExpr>& xs) {
    uint8_t w = 0;
    for (const SurfaceExpr& x : xs) w |= one(x);
    return w;
  };
  auto fields = [&](const std::vector<std::pair<std::string, SurfaceExpr>>& fs) {
    uint8_t w = 0;
    for (const auto& f : fs) w |= one(f.second);
    return w;
  };
  auto leaf = [](const auto&) -> uint8_t { return 0; };
  // Statements, declarations and handler clauses are not looked into.
  auto opaque = [](const auto&) -> uint8_t { return all; };
  return std::visit(
      overloaded{
          [&](const ELit& x) { return leaf(x); },
          [&](const EVar& x) { return leaf(x); },
          [&](const EKnown& x) { return leaf(x); },
          [&](const ECon& x) { return leaf(x); },
          [&](const EQualVar& x) { return leaf(x); },
          [&](const EApp& a) -> uint8_t { return one(a.fn) | one(a.arg); },
          [&](const ELambda& l) -> uint8_t { return (l.annot ? notation : 0) | one(l.body); },
          [&](const ELet& l) -> uint8_t { return (l.annot ? notation : 0) | one(l.bound) | one(l.body); },
          [&](const EOpChain& c) -> uint8_t {
            uint8_t w = fixity;
            for (const ChainItem& item : c.items)
              if (const auto* o = std::get_if<COperand>(&item)) w |= one(o->expr);
            return w;
          },
          [&](const EParen& p) { return one(p.inner); },
          [&](const ENeg& n) { return one(n.operand); },
          [&](const ECase& c) -> uint8_t {
            uint8_t w = notation | one(c.scrutinee);
            for (const Branch& b : c.branches) w |= one(b.body);
            return w;
          },
          [&](const EAnnot& a) -> uint8_t { return notation | one(a.expr); },
          [&](const EKeyword& k) -> uint8_t { return notation | each(k.args); },
          [&](const ETuple& t) -> uint8_t { return notation | each(t.elems); },
          [&](const ESection& s) -> uint8_t { return fixity | one(s.operand); },
          [&](const EEqualsOp& q) -> uint8_t { return opt(q.eq.left) | opt(q.eq.right); },
          [&](const EList& l) { return each(l.elems); },
          [&](const ERange& r) -> uint8_t {
            return one(r.range.from) | opt(r.range.then_) | (r.range.upto ? one(r.range.upto->first) : 0);
          },
          [&](const EMarked& m) { return one(m.expr); },
          [&](const EHole& x) { return leaf(x); },
          [&](const EGuarded& g) -> uint8_t {
            uint8_t w = notation;
            for (const Guard& x : g.guards) w |= one(x.first) | one(x.second);
            return w;
          },
          [&](const EForeign& x) { return leaf(x); },
          [&](const ERecord& r) { return fields(r.fields); },
          [&](const ERecordUpdate& u) -> uint8_t { return one(u.target) | fields(u.fields); },
          [&](const EBlock& x) { return opaque(x); },
          [&](const EDo& x) { return opaque(x); },
          [&](const EComprehension& x) { return opaque(x); },
          [&](const EWhere& x) { return opaque(x); },
          [&](const EHandle& x) { return opaque(x); },
          [&](const EWhile& w) -> uint8_t { return one(w.cond) | one(w.body); },
          [&](const EFor& f) -> uint8_t { return one(f.collection) | one(f.body); },
      },
      d);
}

}  // namespace zorv::Surface
