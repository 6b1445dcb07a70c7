// Structural equality of runtime values for the checks of the language: doubles within a
// relative tolerance, numbers across Int, Nat and Double, and a third outcome for values
// without a meaningful equality (reported as T0001).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "errors/diagnostic.h"
#include "eval/value.h"

namespace zorv::Spec_equal {

enum class Opaque_kind : uint8_t { Function, Action, Cell, Continuation, Waiting };

struct Same {};
struct Different {};
struct Incomparable {
  Opaque_kind kind;
  bool inside;
};
using Outcome = std::variant<Same, Different, Incomparable>;

Outcome val_equal(Value a, Value b);
bool double_close(double a, double b);
std::optional<Opaque_kind> opaque(Value v);
std::string diagnostic_variant(Opaque_kind kind, bool inside);
Diagnostic diagnostic(std::string_view conn, const Span& span, Opaque_kind kind, bool inside);
bool is_diagnostic(const Diagnostic& d);

}  // namespace zorv::Spec_equal
