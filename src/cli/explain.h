// The text `zorv explain CODE` prints: the code's message variants as the catalogue holds
// them at its detail level.
#pragma once

#include <optional>
#include <string>

#include "errors/catalog.h"

namespace zorv::Cli {

// The code, a blank line, then each kept variant as "  CODE.VARIANT" over its indented
// text and a blank line; only the given variant when there is one. Nothing when no entry
// is kept (the caller reports the code as unknown).
std::optional<std::string> explain_text(const std::optional<std::string>& variant, const errors::Catalog& catalog,
                                        const std::string& code);

// `explain CODE`: the text on standard output and 0, else "unknown error code" and 1.
int explain_command(const errors::Catalog& catalog, const std::string& code);

}  // namespace zorv::Cli
