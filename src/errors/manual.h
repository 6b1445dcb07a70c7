// Whether the bilingual manual documents a diagnostic, and where its pages live on the
// documentation site. The index of diagnostic pages is empty for now, so no diagnostic gets
// a further-reading line or a link.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/catalog.h"

namespace zorv {

// The (code, variant) pairs that have a manual page. Held as process state so that the
// manual, once it documents diagnostics, and the tests can list pages; empty at start-up.
struct Manual_pages_index {
  std::vector<std::pair<std::string, std::string>> pages;

  static Manual_pages_index& current();
  static void reset();  // back to the empty index (tests)
};

namespace Manual {

// Root of the documentation site, ending in "/"; the path below it is fixed.
inline constexpr std::string_view site_root = "https://docs.zorv.dev/";

bool has_page(std::string_view code, std::string_view variant);
// "code.variant" for every page of the code, sorted by bytes.
std::vector<std::string> pages_of_code(std::string_view code);
// "erreurs/<code>/<variant>.md"
std::string error_page_source(std::string_view code, std::string_view variant);
// "en/manual" or "manuel"
std::string site_dir(errors::Locale locale);
// The site root, the locale's directory, "/", the page path without extension, ".html".
std::string page_url(errors::Locale locale, std::string_view page);
std::optional<std::string> error_page_url(errors::Locale locale, const Diagnostic& d);

}  // namespace Manual
}  // namespace zorv
