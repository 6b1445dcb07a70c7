#include "cli/explain.h"

#include <algorithm>
#include <cstdio>

#include "cli/hooks.h"
#include "support/strf.h"

namespace zorv::Cli {

namespace {

// A plural placeholder `{n|one|other}` reads as its last form in a listing, where no count
// chooses: "takes {expected} arguments".
std::string plural_forms_shown(const std::string& tmpl) {
  std::string out;
  size_t i = 0;
  while (i < tmpl.size()) {
    size_t open = tmpl.find('{', i);
    size_t close = open == std::string::npos ? std::string::npos : tmpl.find('}', open + 1);
    if (close == std::string::npos) break;
    std::string_view inside(tmpl.data() + open + 1, close - open - 1);
    size_t bar = inside.rfind('|');
    out.append(tmpl, i, open - i);
    if (bar == std::string_view::npos || inside.find('{') != std::string_view::npos) out.append(tmpl, open, close - open + 1);
    else out.append(inside.substr(bar + 1));
    i = close + 1;
  }
  out.append(tmpl, std::min(i, tmpl.size()));
  return out;
}

}  // namespace

std::optional<std::string> explain_text(const std::optional<std::string>& variant, const errors::Catalog& catalog,
                                        const std::string& code) {
  std::string text;
  for (const auto& [name, entry] : errors::Catalog::explain_code(catalog, code)) {
    if (variant && name != *variant) continue;
    text += strf("  %s.%s\n    %s\n\n", code.c_str(), name.c_str(), plural_forms_shown(entry).c_str());
  }
  if (text.empty()) return std::nullopt;
  return code + "\n\n" + text;
}

int explain_command(const errors::Catalog& catalog, const std::string& code) {
  std::optional<std::string> variant;
  std::string asked = code;
  std::vector<std::string> page_keys;
  if (const auto& explain = hooks().explain) {
    Explain_answer answer = explain(code);
    if (const auto* page = std::get_if<Explain_page>(&answer)) {
      std::fwrite(page->text.data(), 1, page->text.size(), stdout);
      return 0;
    }
    const auto& index = std::get<Explain_index>(answer);
    asked = index.code;
    variant = index.variant;
    page_keys = index.page_keys;
  }
  std::optional<std::string> text = explain_text(variant, catalog, asked);
  if (!text) {
    std::fprintf(stderr, "unknown error code: %s\n", code.c_str());
    return 1;
  }
  std::fwrite(text->data(), 1, text->size(), stdout);
  for (const std::string& key : page_keys) std::printf("  zorv explain %s\n", key.c_str());
  return 0;
}

}  // namespace zorv::Cli
