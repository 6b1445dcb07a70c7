// The runtime object that every generated JavaScript program carries (runtime/rt.js),
// embedded when the program is built (see tools/embed_text.cmake).
#pragma once

#include <string_view>

namespace zorv::Js_runtime_text {

// The exact bytes of runtime/rt.js: a newline, then `const RT = (() => {` … `})();` and a newline.
extern const std::string_view text;

}  // namespace zorv::Js_runtime_text
