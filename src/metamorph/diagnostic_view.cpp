// Diagnostic views: what of a diagnostic the harness compares, and the text it prints.
#include "metamorph/diagnostic_view.h"

#include <cstdio>

#include "metamorph/splice.h"
#include "support/strf.h"

namespace zorv::Metamorph {

// Copies the compared parts of a diagnostic into a plain view and formats that view as indented
// French lines. The catalogue is needed only to build the view; printing works from the view
// alone, through view_text, so the string and the standard output agree.
DiagnosticView view(const errors::Catalog& catalog, const Diagnostic& d) {
  DiagnosticView v;
  v.key = errors::Catalog::resolved_key(catalog, d);
  v.code = d.code;
  v.message_key = d.key;
  v.primary = d.primary.span;
  for (const DiagnosticLabel& label : d.secondary) v.secondaries.emplace_back(label.span, label.chrome_key, label.chrome_slots);
  v.slots = d.slots;
  for (const Suggestion& s : d.suggestions) v.suggestions.emplace_back(s.span, s.replacement);
  return v;
}

std::string view_text(const DiagnosticView& v) {
  std::string out = strf("  clé        %s\n  primaire   %s\n", v.key.c_str(), pp_span(v.primary).c_str());
  for (const auto& [span, chrome, label_slots] : v.secondaries) {
    std::string slots_text;
    for (const auto& [name, value] : label_slots) slots_text += " " + name + "=" + value;
    // A label without a chrome key prints "(texte)" in its place, and its slots follow on the same
    // line, each preceded by a space.
    out += strf("  secondaire %s  chrome=%s%s\n", pp_span(span).c_str(), chrome ? chrome->c_str() : "(texte)",
                slots_text.c_str());
  }
  for (const auto& [name, value] : v.slots) out += strf("  slot       %s = %s\n", name.c_str(), value.c_str());
  for (const auto& [span, replacement] : v.suggestions)
    out += strf("  suggestion %s -> %s\n", pp_span(span).c_str(), quoted(replacement).c_str());
  return out;
}

void print_view(const DiagnosticView& v) {
  std::string text = view_text(v);
  // No newline is added, since each line of the view already ends with one.
  std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace zorv::Metamorph
