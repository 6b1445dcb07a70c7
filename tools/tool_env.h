// What the dump tools that compile through the stage driver share: the Prelude's environment
// as the tool finds it on disk, and file names shown relative to the dumped file's folder.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "pipeline/compile.h"

namespace zorv::Tool_env {

// The Prelude's environment and FILE's text, file names then shown relative to FILE's
// directory; none (after a message on standard error naming `tool`) when FILE cannot be read.
std::optional<std::pair<CompileEnv, std::string>> prepare(const std::string& tool, const std::string& file);

}  // namespace zorv::Tool_env
