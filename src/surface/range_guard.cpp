// Ranges as enumeration calls, literal keys of range bounds, and the zero-step guard.
#include "surface/range_guard.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace zorv::Range_guard {

using namespace Surface;

namespace {

// Keeps twelve significant digits, so two floats that differ only further on share a key.
// Examples: 2.5 gives "f2.5", 1.0 gives "f1." and -0.0 gives "f-0.".
std::string float_key(double x) {
  // Twelve digits with sign, point and exponent take about twenty characters, so the conversion
  // cannot run out of room and its error code needs no check.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 12);
  std::string s(buf, r.ptr);
  // 1.0 renders as "1": mark it as a float so that it never meets the integer 1.
  if (s.find_first_not_of("-0123456789") == std::string::npos) s += '.';
  return "f" + s;
}

// The literal a bound stands for, looking through parentheses and annotations, and whether
// it is directly negated. A negation counts only on an integer or float literal written
// right under it.
struct Bound_literal {
  // Borrowed from the expression tree, so it is valid only while the expression that was examined
  // is alive.
  const Literal* lit;
  bool negated;
};

std::optional<Bound_literal> bound_literal(const SurfaceExpr& e) {
  // Walks with a raw pointer and takes no ownership; the caller's expression keeps the nodes
  // alive.
  const Located<ExprDesc>* n = e.get();
  for (;;) {
    // Parentheses and annotations may be nested in any order, so the loop peels one layer at a
    // time until neither is on top.
    if (const auto* p = std::get_if<EParen>(&n->desc)) {
      n = p->inner.get();
    } else if (const auto* a = std::get_if<EAnnot>(&n->desc)) {
      n = a->expr.get();
    } else {
      break;
    }
  }
  if (const auto* l = std::get_if<ELit>(&n->desc)) return Bound_literal{&l->lit, false};
  // The operand is not peeled again: (-1) is a negated 1, but -(1) and -(-1) have no literal here.
  // A negated character or string has none either.
  if (const auto* neg = std::get_if<ENeg>(&n->desc))
    if (const auto* l = std::get_if<ELit>(&neg->operand->desc))
      if (std::holds_alternative<LInt>(l->lit) || std::holds_alternative<LFloat>(l->lit))
        return Bound_literal{&l->lit, true};
  return std::nullopt;
}

// The sign is applied to the value before it is rendered, so a negated 5 gives "i-5". Strings have
// no key, and for characters the flag does not matter, since bound_literal sets it only on
// numbers.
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
            char buf[16];
            auto r = std::to_chars(buf, buf + sizeof buf, c.code_point);
            return "c" + std::string(buf, r.ptr);
          },
          [](const LString&) -> std::optional<std::string> { return std::nullopt; },
      },
      l);
}

// The value of a literal bound for the distinctness test.
struct Bound_value {
  // Other is the starting state and what a string literal keeps; surely_distinct answers false for
  // it.
  enum class Kind { Number, Code_point, Other } kind = Kind::Other;
  std::optional<Big_int> integer;  // integers only
  double number = 0;               // numbers: the value as a float (correctly rounded)
  int32_t code_point = 0;
};

// Goes through the decimal text so that the result is the nearest double, however long the integer
// is.
double big_to_double(const Big_int& v) {
  const std::string& t = v.decimal();
  double d = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), d);
  // On overflow from_chars leaves d at 0, which would make a huge integer look equal to zero.
  // Infinity of the right sign replaces it: a 1 followed by 400 zeros becomes positive infinity.
  if (r.ec == std::errc::result_out_of_range)
    d = v.is_negative() ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
  return d;
}

Bound_value value_of(const Bound_literal& b) {
  Bound_value out;
  std::visit(overloaded{
                 [&](const LInt& i) {
                   out.kind = Bound_value::Kind::Number;
                   // Negated first and converted afterwards, so that the exact value and its float
                   // describe the same signed number.
                   out.integer = b.negated ? i.value.negated() : i.value;
                   out.number = big_to_double(*out.integer);
                 },
                 [&](const LFloat& f) {
                   out.kind = Bound_value::Kind::Number;
                   out.number = b.negated ? -f.value : f.value;
                 },
                 [&](const LChar& c) {
                   out.kind = Bound_value::Kind::Code_point;
                   out.code_point = c.code_point;
                 },
                 [](const LString&) {},
             },
             *b.lit);
  return out;
}

SurfaceExpr var_at(std::string_view name, const Span& span) {
  return mk_expr(EVar{std::string(name)}, span);
}

// Applies one argument; a call with several is built by nesting, innermost first.
SurfaceExpr app_at(const SurfaceExpr& f, const SurfaceExpr& x, const Span& span) {
  return mk_expr(EApp{f, x}, span);
}

}  // namespace

std::optional<std::string> literal_key(const SurfaceExpr& e) {
  auto b = bound_literal(e);
  if (!b) return std::nullopt;
  return key_of_literal(*b->lit, b->negated);
}

// An expression without a literal key gives false, which means not known to be zero, not known to
// be different from it. So 1 and 1.0 give false as well, with keys "i1" and "f1.".
bool step_zero(const SurfaceExpr& first, const SurfaceExpr& second) {
  auto a = literal_key(first);
  if (!a) return false;
  auto b = literal_key(second);
  return b && *a == *b;
}

bool surely_distinct(const SurfaceExpr& first, const SurfaceExpr& second) {
  auto la = bound_literal(first);
  if (!la) return false;
  auto lb = bound_literal(second);
  if (!lb) return false;
  const Bound_value a = value_of(*la);
  const Bound_value b = value_of(*lb);
  using K = Bound_value::Kind;
  if (a.kind == K::Code_point && b.kind == K::Code_point) return a.code_point != b.code_point;
  // A number against a character, or anything against a string, is not decided here, so the
  // run-time guard stays.
  if (a.kind != K::Number || b.kind != K::Number) return false;
  // Integer literals may stand at a floating type: they must differ as floats too.
  if (a.number == b.number) return false;
  // The floats already differ here. For example, 1 and 3 pass, but 9007199254740992 and
  // 9007199254740993 round to the same double and were turned away above.
  if (a.integer && b.integer) return *a.integer != *b.integer;
  return true;
}

std::string enumerator(const Range& r) {
  // The flag is read only when there is an upper bound, so an open range is never exclusive.
  const bool exclusive = r.upto && r.upto->second;
  // Without a second element: [1 ..] is enumFrom and [1 .. 9] is enumFromTo. With one, [1, 3 .. 9]
  // is enumFromThenTo.
  if (!r.then_) return !r.upto ? "enumFrom" : exclusive ? "enumFromToExcl" : "enumFromTo";
  return !r.upto ? "enumFromThen" : exclusive ? "enumFromThenToExcl" : "enumFromThenTo";
}

SurfaceExpr wrap(const Span& span, const SurfaceExpr& a, const SurfaceExpr& b, const Build& build) {
  const Binder_origin made{Binder_origin::Kind::Fabricated};
  // Built curried from the inside out: == is applied to $rangeB and then to $rangeA.
  SurfaceExpr scrutinee =
      app_at(app_at(var_at("==", span), var_at("$rangeB", span), span), var_at("$rangeA", span), span);
  SurfaceExpr stop = app_at(var_at("panic", span), var_at("rangeStepZeroMessage", span), span);
  // The builder receives the two variables, not a and b, so each bound's expression occurs once in
  // the result. Passing a and b here would evaluate them again after the test.
  SurfaceExpr go = build(var_at("$rangeA", span), var_at("$rangeB", span));
  std::vector<Branch> branches{
      Branch{mk_pat(PCon{ln_syn("True"), {}}, span), stop},
      Branch{mk_pat(PCon{ln_syn("False"), {}}, span), go},
  };
  SurfaceExpr test = mk_expr(ECase{scrutinee, std::move(branches), Case_origin::Kind::Fabricated}, span);
  SurfaceExpr inner = mk_expr(ELambda{ln_fab(made, "$rangeB"), std::nullopt, test}, span);
  // b ends up inside the lambda that binds $rangeA, so it must not refer to an outer variable of
  // that name. A guarded range nested in b is fine, since it binds its own.
  SurfaceExpr outer = mk_expr(ELambda{ln_fab(made, "$rangeA"), std::nullopt, app_at(inner, b, span)}, span);
  return app_at(outer, a, span);
}

// The builder is called exactly once on either path: with the bounds themselves when they are
// surely distinct, otherwise with the guard's variables.
SurfaceExpr guarded(const Span& span, const SurfaceExpr& a, const SurfaceExpr& b,
                    const Build& build) {
  // Equal keys are already reported by the parser; the guard stays, being harmless there.
  if (surely_distinct(a, b)) return build(a, b);
  return wrap(span, a, b, build);
}

SurfaceExpr call(const Span& span, const Range& r) {
  SurfaceExpr head = var_at(enumerator(r), r.open_span);
  // Adds the upper bound as the final argument, or returns the call unchanged for an open range.
  auto with_last = [&](SurfaceExpr e) {
    return r.upto ? app_at(e, r.upto->first, span) : e;
  };
  if (!r.then_) return with_last(app_at(head, r.from, span));
  // [1, 3 .. 9] becomes enumFromThenTo 1 3 9 directly. For [x, y .. z] the call is built on
  // $rangeA and $rangeB with z as its last argument, and it sits in the False branch. The lambda
  // captures locals by reference, which holds because guarded runs it before returning.
  return guarded(span, r.from, *r.then_, [&](const SurfaceExpr& a, const SurfaceExpr& b) {
    return with_last(app_at(app_at(head, a, span), b, span));
  });
}

}  // namespace zorv::Range_guard
