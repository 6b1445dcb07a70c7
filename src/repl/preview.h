// Why a result is shown by the built-in value printer instead of the language's printer,
// and the type text that goes with such a preview. The worksheet uses them too.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_type.h"
#include "core/env.h"
#include "errors/diagnostic.h"

namespace zorv::Repl {

enum class PreviewCause { Unresolved, No_instance, Unknown };

// A type variable is free; constants and named types are closed; a `forall` counts as
// closed; a computation looks at its result only, not at its effect row.
bool ty_has_free_var(const CoreType& type);

// First match: a free type variable; no printer interface (Unknown); a diagnostic E0200
// whose "iface" slot names the printer interface (No_instance); otherwise Unknown.
PreviewCause preview_cause(const std::optional<std::string>& printer_iface, const CoreType& type,
                           const std::vector<Diagnostic>& diagnostics);

// The interface that declares the printer method, from the method table.
std::optional<std::string> printer_iface(const IfaceEnv& ifaces, std::string_view printer);

// The type as a session shows a value's type: readable variable names, no constraints.
std::string value_type_text(const ScopeTables& scopes, const CoreType& type);

// The chrome key of the label of a preview with the printer `show`.
std::string_view preview_label_key(PreviewCause cause);

}  // namespace zorv::Repl
