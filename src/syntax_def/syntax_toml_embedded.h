// The built-in syntax definition: the bytes of data/syntax.toml, embedded when the
// program is built (see tools/embed_text.cmake), used when no syntax file is found.
#pragma once

#include <string_view>

namespace zorv::Syntax_toml_embedded {

extern const std::string_view text;

}  // namespace zorv::Syntax_toml_embedded
