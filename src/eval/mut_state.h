// Local mutable state: the ten operations of the "Mut" effect, carried out at once on
// references and arrays wherever the computation performing them runs.
#pragma once

#include <span>
#include <string_view>

#include "errors/diagnostic.h"
#include "eval/value.h"
#include "support/result.h"

namespace zorv::Eval {

// The largest array newArr builds: 2^31 - 2 elements.
inline constexpr int64_t max_array_size = 2147483646;

// newRef, readRef, writeRef, newArr, getArr, setArr, lenArr, swapArr, freeze, thaw on
// forced arguments; E0100 errors at the span.
Result<Value, Diagnostic> exec_mut_op(const Span& span, std::string_view op, std::span<const Value> args);

}  // namespace zorv::Eval
