// Literal keys of range bounds and the zero-step test.
#include "surface/range_guard.h"

#include <charconv>

namespace zorv::Range_guard {

using namespace Surface;

namespace {

std::string float_key(double x) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 12);
  std::string s(buf, r.ptr);
  // 1.0 renders as "1": mark it as a float so that it never meets the integer 1.
  if (s.find_first_not_of("-0123456789") == std::string::npos) s += '.';
  return "f" + s;
}

std::optional<std::string> key_of_literal(const Literal& l, bool negated) {
  return std::visit(
      overloaded{
          [&](const LInt& i) -> std::optional<std::string> {
            return "i" + (negated ? i.value.negated() : i.value).decimal();
          },
          [&](const LFloat& f) -> std::optional<std::string> {
            return float_key(negated ? -f.value : f.value);
          },
          [&](const LChar& c) -> std::optional<std::string> {
            if (negated) return std::nullopt;
            char buf[16];
            auto r = std::to_chars(buf, buf + sizeof buf, c.code_point);
            return "c" + std::string(buf, r.ptr);
          },
          [](const LString&) -> std::optional<std::string> { return std::nullopt; },
      },
      l);
}

}  // namespace

std::optional<std::string> literal_key(const SurfaceExpr& e) {
  const Located<ExprDesc>* n = e.get();
  for (;;) {
    if (const auto* p = std::get_if<EParen>(&n->desc)) {
      n = p->inner.get();
    } else if (const auto* a = std::get_if<EAnnot>(&n->desc)) {
      n = a->expr.get();
    } else {
      break;
    }
  }
  if (const auto* l = std::get_if<ELit>(&n->desc)) return key_of_literal(l->lit, false);
  if (const auto* neg = std::get_if<ENeg>(&n->desc))
    if (const auto* l = std::get_if<ELit>(&neg->operand->desc))
      return key_of_literal(l->lit, true);
  return std::nullopt;
}

bool step_zero(const SurfaceExpr& first, const SurfaceExpr& second) {
  auto a = literal_key(first);
  if (!a) return false;
  auto b = literal_key(second);
  return b && *a == *b;
}

}  // namespace zorv::Range_guard
