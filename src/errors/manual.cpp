// Manual page index and documentation-site addresses.
#include "errors/manual.h"

#include <algorithm>

namespace zorv {

Manual_pages_index& Manual_pages_index::current() {
  // Created on first use and deliberately never deleted, so it can still be used while other
  // static objects are being destroyed.
  static Manual_pages_index* index = new Manual_pages_index();
  return *index;
}

// Empties the list but keeps the object, so references obtained from current() remain valid.
void Manual_pages_index::reset() { current().pages.clear(); }

namespace Manual {

bool has_page(std::string_view code, std::string_view variant) {
  for (const auto& [c, v] : Manual_pages_index::current().pages)
    if (c == code && v == variant) return true;
  return false;
}

std::vector<std::string> pages_of_code(std::string_view code) {
  std::vector<std::string> out;
  for (const auto& [c, v] : Manual_pages_index::current().pages)
    if (c == code) out.push_back(c + "." + v);
  // Sorting the joined texts makes the result independent of the order in which pages were listed.
  std::sort(out.begin(), out.end());
  return out;
}

// The same source path serves both locales; only the directory added by page_url differs.
std::string error_page_source(std::string_view code, std::string_view variant) {
  return "erreurs/" + std::string(code) + "/" + std::string(variant) + ".md";
}

std::string site_dir(errors::Locale locale) { return locale == errors::Locale::En ? "en/manual" : "manuel"; }

std::string page_url(errors::Locale locale, std::string_view page) {
  // The extension goes only when its full stop lies in the last path component.
  std::string_view stem = page;
  // In the French locale "erreurs/E0001/x.md" ends up as "manuel/erreurs/E0001/x.html" below the
  // site root. A page such as "a.b/c" keeps its dot, which belongs to a directory.
  size_t dot = page.rfind('.');
  size_t slash = page.rfind('/');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) stem = page.substr(0, dot);
  return std::string(site_root) + site_dir(locale) + "/" + std::string(stem) + ".html";
}

std::optional<std::string> error_page_url(errors::Locale locale, const Diagnostic& d) {
  if (!has_page(d.code, d.key)) return std::nullopt;
  return page_url(locale, error_page_source(d.code, d.key));
}

}  // namespace Manual
}  // namespace zorv
