// Subject generation from a correction project. For now the reader of the `[build]` section's
// `src` key, which the instruction tools use to find a project's sources.
#pragma once

#include <string>
#include <string_view>

namespace zorv::Sujet {

// The `src` value of the manifest's `[build]` section, "src" when it sets none.
std::string build_src_of_string(std::string_view manifest);

}  // namespace zorv::Sujet
