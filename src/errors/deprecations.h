// Old Prelude names and the names that replace them; a use of an old name is the
// warning W0005 with an edit that writes the new name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "errors/diagnostic.h"

namespace zorv::Deprecations {

// The name without a leading "Prelude." when it is longer than that prefix (a view
// into the argument).
std::string_view strip_prelude(std::string_view name);
// For value names, with or without the Prelude prefix.
std::optional<std::string> value_replacement(std::string_view name);
// For interface names, exact text only.
std::optional<std::string> interface_replacement(std::string_view name);
// W0005 "deprecated_name" with slots old and new and a suggestion of the new name.
Diagnostic warn(const Span& span, std::string_view old_name, std::string_view new_name);

}  // namespace zorv::Deprecations
