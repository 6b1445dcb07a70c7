// Structural equality over an explicit work stack: long lists and deep trees compare
// without host recursion, and the walk stops at the first difference.
#include "eval/spec_equal.h"

#include <cmath>

#include "eval/big_num.h"

namespace zorv::Spec_equal {

namespace {

// A pair still to be compared. `inside` is false only for the two values the caller passed (and
// what they unwrap to), and true for pairs reached through a constructor field or array element.
struct Eq_item {
  bool inside;
  Value x;
  Value y;
};

// `is_diagnostic` recognises errors by this list, so it has to hold every string
// `diagnostic_variant` can return.
constexpr const char* eq_keys[] = {"incomparable_function", "incomparable_function_inside", "incomparable_action",
                                   "incomparable_cell", "incomparable_continuation", "incomparable_waiting"};

bool eq_is_number(Value v) { return v.is(VKind::Int) || v.is(VKind::Nat); }

}  // namespace

// Two NaNs count as close here, unlike under `==`. Closeness is not transitive, so it cannot serve
// as a key for grouping or hashing.
bool double_close(double a, double b) {
  if (a == b) return true;
  bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na && nb;
  // An infinity is close only to itself (handled above): the relative tolerance would
  // otherwise become infinite and accept every finite number.
  if (std::isinf(a) || std::isinf(b)) return false;
  // The floor of 1.0 makes the tolerance absolute for small numbers and relative for large ones: 0
  // and 5e-10 are close (limit 1e-9), and so are 1e12 and 1e12 + 500 (limit 1000).
  double scale = std::fmax(1.0, std::fmax(std::fabs(a), std::fabs(b)));
  return std::fabs(a - b) <= 1e-9 * scale;
}

std::optional<Opaque_kind> opaque(Value v) {
  switch (v.kind()) {
    case VKind::Closure:
    case VKind::Builtin:
      return Opaque_kind::Function;
    case VKind::Thunk:
      // A finished thunk stands for its value, so it is not opaque itself; the value it holds is
      // not examined here.
      if (v.done_value() != nullptr) return std::nullopt;
      return Opaque_kind::Waiting;
    case VKind::Comp:
      return Opaque_kind::Action;
    case VKind::Ref:
      return Opaque_kind::Cell;
    case VKind::Cont:
      return Opaque_kind::Continuation;
    case VKind::Int:
    case VKind::Nat:
    case VKind::Double:
    case VKind::Char:
    case VKind::String:
    case VKind::Con:
    case VKind::Array:
      return std::nullopt;
  }
  return std::nullopt;
}

// Only functions have a separate wording for being nested; for the other kinds `inside` changes
// nothing.
std::string diagnostic_variant(Opaque_kind kind, bool inside) {
  switch (kind) {
    case Opaque_kind::Function:
      return inside ? "incomparable_function_inside" : "incomparable_function";
    case Opaque_kind::Action:
      return "incomparable_action";
    case Opaque_kind::Cell:
      return "incomparable_cell";
    case Opaque_kind::Continuation:
      return "incomparable_continuation";
    case Opaque_kind::Waiting:
      return "incomparable_waiting";
  }
  return "incomparable_function";
}

// diag-keys: T0001 incomparable_function incomparable_function_inside incomparable_action incomparable_cell incomparable_continuation incomparable_waiting
Diagnostic diagnostic(std::string_view conn, const Span& span, Opaque_kind kind, bool inside) {
  return Diagnostic::make("T0001", diagnostic_variant(kind, inside), Severity::Error, span,
                          {{"conn", std::string(conn)}});
}

bool is_diagnostic(const Diagnostic& d) {
  if (d.code != "T0001") return false;
  for (const char* k : eq_keys)
    if (d.key == k) return true;
  return false;
}

// A difference anywhere outranks an incomparable pair: for constructors with fields `f, 1` and `g,
// 2`, the functions are recorded, the walk goes on, and 1 against 2 yields `Different`. Without
// that second difference the result would be the recorded `Incomparable`.
Outcome val_equal(Value a, Value b) {
  Gc_vector<Eq_item> stack;  // the top is the back
  stack.push_back({false, a, b});
  std::optional<Incomparable> recorded;
  bool different = false;
  auto opaque_check = [&](const Eq_item& it) {
    auto kx = opaque(it.x), ky = opaque(it.y);
    // Neither side is opaque, yet their kinds do not match (a Char against a String, say), which
    // is a plain difference.
    if (!kx && !ky) {
      different = true;
      return;
    }
    // Only the first opaque pair met is kept, and the left side's kind is preferred when both are
    // opaque.
    if (!recorded) recorded = Incomparable{kx ? *kx : *ky, it.inside};
  };
  while (!different && !stack.empty()) {
    Eq_item it = stack.back();
    stack.pop_back();
    // Finished thunks are peeled one layer per turn, on either side, so the switch below sees a
    // Thunk only when it is still waiting. Nothing is forced here.
    if (const Value* v = it.x.done_value()) {
      stack.push_back({it.inside, *v, it.y});
      continue;
    }
    if (const Value* w = it.y.done_value()) {
      stack.push_back({it.inside, it.x, *w});
      continue;
    }
    Value x = it.x, y = it.y;
    switch (x.kind()) {
      case VKind::Double:
        if (y.is(VKind::Double)) different = !double_close(x.as_double(), y.as_double());
        else if (eq_is_number(y)) different = !double_close(x.as_double(), Big_num::to_double(y));
        else opaque_check(it);
        break;
      case VKind::Char:
        if (y.is(VKind::Char)) different = x.as_char() != y.as_char();
        else opaque_check(it);
        break;
      case VKind::String:
        if (y.is(VKind::String)) different = x.as_str() != y.as_str();
        else opaque_check(it);
        break;
      case VKind::Con:
        if (y.is(VKind::Con)) {
          auto xs = x.con_args(), ys = y.con_args();
          if (x.con_key() != y.con_key() || xs.size() != ys.size()) {
            different = true;
          } else {
            // Pushed last to first, so the first field is popped first and the leftmost
            // incomparable pair is the one recorded. A list's head is likewise finished before its
            // tail is expanded.
            for (size_t i = xs.size(); i-- > 0;) stack.push_back({true, xs[i], ys[i]});
          }
        } else {
          opaque_check(it);
        }
        break;
      case VKind::Array:
        if (y.is(VKind::Array)) {
          // Arrays are compared by their current elements, not by identity.
          const Array_obj *xa = x.array(), *ya = y.array();
          if (xa->n != ya->n) different = true;
          else
            for (uint64_t i = xa->n; i-- > 0;) stack.push_back({true, xa->elems[i], ya->elems[i]});
        } else {
          opaque_check(it);
        }
        break;
      case VKind::Int:
      case VKind::Nat:
        // Against a Double the tolerance applies, while two integers are compared exactly: 10^12
        // and 10^12 + 1 differ as integers but are close if either is a Double.
        if (y.is(VKind::Double)) different = !double_close(Big_num::to_double(x), y.as_double());
        else if (eq_is_number(y)) different = Big_num::cmp(x, y) != 0;
        else opaque_check(it);
        break;
      case VKind::Closure:
      case VKind::Builtin:
      case VKind::Thunk:
      case VKind::Comp:
      case VKind::Ref:
      case VKind::Cont:
        // The left side is opaque here, so this records and never reports a difference, even when
        // both sides are the same closure or cell.
        opaque_check(it);
        break;
    }
  }
  if (different) return Different{};
  if (recorded) return *recorded;
  return Same{};
}

}  // namespace zorv::Spec_equal
