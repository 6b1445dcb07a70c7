// Where the Prelude, the syntax definition and the standard library come from on disk.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "loader/flat_unit.h"
#include "support/result.h"
#include "syntax_def/syntax_def.h"

namespace zorv::Cli {

// ZORV_PRELUDE when it names an existing file; else ./lib/Prelude.zorv, then the
// executable's ../lib/Prelude.zorv and ../share/zorv/lib/Prelude.zorv. Looked up afresh on
// every call.
std::optional<std::string> find_prelude();

// The Prelude's text: the file itself, or, when it has include lines ("include NAME",
// trimmed, longer than 8 characters), the named files joined to its directory, each
// followed by a line feed, in line order. The error is the first file that failed.
Result<std::string, std::string> assemble_prelude(const std::string& path);
// The same text with one segment per part (none without include lines), so that a
// position in the assembled text maps back to the part and line it came from; each part's
// own text is registered for diagnostic excerpts.
Result<FlatUnit, std::string> assemble_prelude_parts(const std::string& path);

// The standard library's root: the Prelude's directory, "" without a Prelude.
std::string stdlib_root_of_prelude();

// The syntax definition; prints "error: <reason>" and exits 2 when it cannot be loaded.
std::shared_ptr<const Syntax_def> load_syntax();

}  // namespace zorv::Cli
