// The stylesheet of the standalone documentation page (assets/doc_page.css), embedded when
// the program is built (see tools/embed_text.cmake).
#pragma once

#include <string_view>

namespace zorv::docs::Doc_page_css {

extern const std::string_view text;

}  // namespace zorv::docs::Doc_page_css
