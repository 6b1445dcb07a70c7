// The pure primitives of the interpreter: integer, natural, fixed-width, double, character,
// string and text-conversion operations, the random step, read-only array queries and panic.
// No input or output, no forcing: the machine hands over evaluated arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/prim.h"
#include "errors/diagnostic.h"
#include "eval/value.h"
#include "support/result.h"

namespace zorv::Prims {

using Prim_result = Result<Value, Diagnostic>;

// The result of the primitive on exactly these arguments, or its E0100 runtime error.
Prim_result exec_prim(const Span& span, const CorePrim& prim, std::span<const Value> args);

// The string primitives a program calls most (`++`, `strLength`, `show` of a small Int) on
// arguments of their types: the result at once, in `out`, without the dispatch and the
// result type of exec_prim. False leaves the call to exec_prim, which gives the same
// results and reports the errors.
bool quick_basic(Prim::Op op, const Value* args, uint32_t n, Value& out);

// E0100 with the key and slots, at the span.
Diagnostic runtime_error(const Span& span, std::string key, Slots slots = {});

std::vector<int32_t> string_to_char_list(std::string_view s);
std::string char_list_to_string(const std::vector<int32_t>& cps);
Value string_to_value_list(std::string_view s);
// The code points of a complete list of characters; nothing for any other value.
std::optional<std::vector<int32_t>> value_list_to_int_list(Value v);
// One SplitMix64 step: (output, next seed).
std::pair<uint64_t, uint64_t> splitmix_next(uint64_t seed);
// The distance of a right shift: 0 for n <= 0, n when it fits 63 bits, else 2^62 - 1.
int64_t shift_amt(Value n);

// Shared with the other runtime modules.
bool fits63(Value n);
Value maybe_just(Value v);
// LT, EQ or GT for a negative, zero or positive comparison.
Value ordering(int c);
Value maybe_nothing();
Value pair(Value a, Value b);

}  // namespace zorv::Prims
