// The formatting road shared by `fmt` and the language server: the source parsed as the
// formatter needs it, its parse diagnostics handed to a report, then the comment-keeping
// formatter behind two guards. Either the whole formatted text passes, or the source comes
// back unchanged.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/catalog.h"
#include "errors/diagnostic.h"
#include "syntax_def/syntax_def.h"

namespace zorv::Cli {

using Diagnostics_report = std::function<void(const std::vector<Diagnostic>&)>;

// The lines of the text that its program text (spec blocks blanked) changes, in order;
// nothing when blanking changed the number of lines.
std::optional<std::vector<std::string>> spec_fingerprint(std::string_view text);

// The formatted source, or the source unchanged when it has a parse error, when the
// formatter cannot prove its result, or when formatting would move or alter a spec block.
// The parse diagnostics go to the report first (profile restrictions left out).
std::string format_source(const Diagnostics_report& report, const std::shared_ptr<const Syntax_def>& syntax,
                          const std::string& path, const std::string& source);

// `fmt [-w] PATH`: the formatted text on standard output, or with `write` the file
// replaced when the text changed (never written in place).
int fmt_command(const errors::Catalog& catalog, const std::string& path, bool write);

}  // namespace zorv::Cli
