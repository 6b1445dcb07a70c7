// Diagnostics for a name written where a constructor is expected but unknown: first the
// names that existed but were shadowed or taken over, then a correction (E0200).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/span.h"
#include "core/env.h"
#include "errors/diagnostic.h"

namespace zorv::Con_unknown {

// Every function building a diagnostic returns the error list (one diagnostic): the
// caller returns it as its Err.
using Errors = std::vector<Diagnostic>;

Errors error_inner(std::vector<Suggestion> fixes, const Span& span, std::string key, Slots slots);
Suggestion rename_to(const Span& span, std::string text);
// The file of the type's recorded declaration when it is not the use's file.
std::optional<std::string> replaced_elsewhere(const DataEnv& env, const Span& use, Sym type_name);
Errors shadowed_ctor_error(const DataEnv& env, const Span& span, std::string_view name, Sym type_name);
std::pair<std::string, Slots> evicted_value_error_slots(const DataEnv& env, const Span& span, std::string_view name,
                                                        Sym type_name);
Errors unknown_constructor_error(const std::vector<std::string>& extra, bool in_expression, const DataEnv& env,
                                 const Span& span, std::string_view name);

}  // namespace zorv::Con_unknown
