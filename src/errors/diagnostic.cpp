// Building and enriching diagnostic records.
#include "errors/diagnostic.h"

namespace zorv {

ZORV_SPECIAL_MEMBERS_DEFAULTED(Diagnostic)

Diagnostic Diagnostic::make(std::string code, std::string key, Severity severity, const Span& span,
                            Slots slots) {
  // The texts arrive by value and are moved on, so a caller passing temporaries pays for no copy.
  Diagnostic d;
  d.code = std::move(code);
  d.key = std::move(key);
  d.severity = severity;
  d.primary = labelled(span);
  d.slots = std::move(slots);
  d.names = Names::create();
  return d;
}

DiagnosticLabel Diagnostic::labelled(const Span& span, std::string text, std::optional<std::string> chrome_key,
                                     Slots chrome_slots) {
  return DiagnosticLabel{span, std::move(text), std::move(chrome_key), std::move(chrome_slots)};
}

DiagnosticLabel Diagnostic::labelled_inner(std::string text, std::optional<std::string> key, Slots slots,
                                           const Span& span) {
  return labelled(span, std::move(text), std::move(key), std::move(slots));
}

// Returns copies and keeps their order; the diagnostic itself still holds the synthetic labels.
std::vector<DiagnosticLabel> Diagnostic::shown_secondary(const Diagnostic& d) {
  std::vector<DiagnosticLabel> r;
  for (const auto& l : d.secondary)
    if (l.span.start.line != 0) r.push_back(l);
  return r;
}

// Distinguishes an absent slot (nullopt) from one that is present but empty. The value is a copy
// and outlives the slots.
std::optional<std::string> Diagnostic::slot(const Slots& slots, std::string_view name) {
  for (const auto& [n, v] : slots)
    if (n == name) return v;
  return std::nullopt;
}

// Like the other with_ functions, takes the record by value: pass std::move(d) to extend it in
// place, or an lvalue to leave the original's lists untouched.
Diagnostic Diagnostic::with_secondary(Diagnostic d, DiagnosticLabel label) {
  d.secondary.push_back(std::move(label));
  return d;
}

Diagnostic Diagnostic::with_note(Diagnostic d, DiagnosticNote note) {
  d.notes.push_back(std::move(note));
  return d;
}

Diagnostic Diagnostic::with_suggestion(Diagnostic d, Suggestion suggestion) {
  d.suggestions.push_back(std::move(suggestion));
  return d;
}

Diagnostic Diagnostic::with_slot(Diagnostic d, std::string name, std::string value) {
  // The older pair is not removed, only hidden: with "n" = "1" present, adding "n" = "2" makes
  // slot() return "2".
  d.slots.insert(d.slots.begin(), {std::move(name), std::move(value)});
  return d;
}

Diagnostic Diagnostic::with_at_eof(Diagnostic d, bool at_eof) {
  d.at_eof = at_eof;
  return d;
}

Diagnostic Diagnostic::with_fresh_names(Diagnostic d) {
  // The new supply also has nothing reserved, so names the user wrote must be reserved again
  // before this copy is rendered.
  d.names = Names::create();
  return d;
}

}  // namespace zorv
