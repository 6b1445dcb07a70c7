// The fixed files of the documentation site, embedded when the program is built from
// assets/ (see tools/embed_text.cmake): the stylesheet, the page script and the web fonts.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

namespace zorv::docs {

namespace Assets_css { extern const std::string_view text; }
namespace Assets_js { extern const std::string_view text; }
namespace Font_fraunces_600 { extern const std::string_view text; }
namespace Font_plex_sans { extern const std::string_view text; }
namespace Font_plex_mono_400 { extern const std::string_view text; }

namespace Assets {
inline std::string_view css() { return Assets_css::text; }  // written as zorv-docs.css
inline std::string_view js() { return Assets_js::text; }    // written as zorv-docs.js
}  // namespace Assets

namespace Doc_fonts {
// (file name, bytes) in the order the stylesheet declares them; both IBM Plex Sans weights
// are the one variable font.
inline std::vector<std::pair<std::string_view, std::string_view>> fonts() {
  return {{"fraunces-600-latin.woff2", Font_fraunces_600::text},
          {"ibm-plex-sans-400-latin.woff2", Font_plex_sans::text},
          {"ibm-plex-sans-600-latin.woff2", Font_plex_sans::text},
          {"ibm-plex-mono-400-latin.woff2", Font_plex_mono_400::text}};
}
}  // namespace Doc_fonts

}  // namespace zorv::docs
