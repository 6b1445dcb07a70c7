// The text of a runtime value in the language's notation, untyped or guided by its Core
// type and the data environment (list sugar, infix constructors, typed parentheses). Runs a
// task list instead of recursing, so any length or depth prints on a constant host stack.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_type.h"
#include "core/env.h"
#include "eval/value.h"

namespace zorv::Pp_value {

struct Task {
  enum Kind : uint8_t { Emit, Blind, BlindArg, BlindListTail, BlindTupleRest, Typed, TypedArg, TypedListTail, TypedTupleRest };
  Kind kind;
  std::string text;  // Emit
  Value value;
  CoreType type;  // Typed tasks
};

std::string to_string(Value v);
// As `to_string`, but a negative number is parenthesised only where `show` does it, as the
// argument of a constructor: [-16], (-1, 2), Just (-3).
std::string to_display(Value v);
std::string to_display_typed(const DataEnv* env, const CoreType& ty, Value v);
std::string to_string_typed(const DataEnv* env, const CoreType& ty, Value v);
std::string render(const DataEnv* env, Task start);
bool list_like(const DataEnv* env, std::string_view type_name);
bool atomic_typed(const DataEnv* env, const CoreType& ty, Value v);

std::string leaf_text(Value v);
std::string pp_char(int32_t c);
std::string escape_string_utf8(std::string_view s);
// (head name, argument types) through Lazy wrappers and type applications.
std::optional<std::pair<Sym, std::vector<CoreType>>> ty_spine(const CoreType& ty);
bool is_prelude_list(Value v);
bool complete_spine(Value v);

}  // namespace zorv::Pp_value
