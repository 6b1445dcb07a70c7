// Linking a program with a reference world: the program's bodyless declarations named with
// the world's qualifier are taken from the world, after checking that their types and the
// data types both share agree. Mismatches are E0030 diagnostics.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core_term.h"
#include "core/env.h"
#include "errors/diagnostic.h"
#include "pipeline/compile_env.h"
#include "support/result.h"

namespace zorv::Linked {

// A data type's name -> the span of its declaration in the program, if known.
using Type_span = std::function<std::optional<Span>(Sym)>;

// A top-level binding's type as type checking gave it (the flag is not read here).
struct Top_type {
  Sym name;
  CoreType type;
  bool flag = false;
};

// The qualifier followed by ".", then each alias qualifier followed by ".".
std::vector<std::string> prefixes(const ReferenceWorld& world);
// The name under the world's main qualifier, when it starts with one of the prefixes.
std::optional<std::string> export_name(const ReferenceWorld& world, std::string_view name);
// Type variables renamed v0, v1, ... in order of first appearance.
CoreType ty_canon(const CoreType& t);
Diagnostic diag(const std::optional<Span>& span, std::string key, Slots slots);

// Copies the world's data types the program lacks into `program` and checks the shared
// ones. `program` is the compilation's own data environment, never a shared one.
Result<void, std::vector<Diagnostic>> merge_data(const std::string& qualifier, const Type_span& type_span,
                                                 DataEnv& program, const CompiledWorld& world);

// The world's top-level groups in front of the program's, its stubs replaced. Without a
// LetTop root or without a stub the program comes back as it is and the world is not compiled.
Result<CoreTerm, std::vector<Diagnostic>> link(const ReferenceWorld& world, DataEnv& program_data,
                                               const std::vector<Top_type>& top_types, const Type_span& type_span,
                                               const CoreTerm& program);

// Fills, with the world's implementations, the dictionary holes of calls of world
// functions. `pending`: hole number -> the dictionary type wanted there. Never fails.
CoreTerm resolve_holes(const ReferenceWorld& world, const std::vector<std::pair<int64_t, CoreType>>& pending,
                       const CoreTerm& program);

}  // namespace zorv::Linked
