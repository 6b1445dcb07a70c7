// The text `zorv explain CODE` prints: the code's message variants at the catalogue's detail
// level, worded for a reader, each with an example program when a test shows one.
#pragma once

#include <optional>
#include <string>

#include "errors/catalog.h"

namespace zorv::Cli {

// The code, a blank line, then each kept variant as "  CODE.VARIANT" over its indented
// message with its slots in words ("‹the name›"), the phrase families its parts come from
// and an example, and a blank line. Phrases used only inside other messages are not
// variants of their own unless asked for; only the given variant when there is one.
// Nothing when no entry is kept (the caller reports the code as unknown).
std::optional<std::string> explain_text(const std::optional<std::string>& variant, const errors::Catalog& catalog,
                                        const std::string& code);

// `explain CODE`: the text on standard output and 0, else "unknown error code" and 1.
int explain_command(const errors::Catalog& catalog, const std::string& code);

}  // namespace zorv::Cli
