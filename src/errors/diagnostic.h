// The keyed diagnostic record every phase reports with. It carries no prose: code, message
// key and named slots are turned into text only when the diagnostic is rendered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/span.h"
#include "errors/names.h"
#include "support/out_of_line.h"
#include "support/rc.h"

namespace zorv {

// The position indexes the catalogue's default severity words and the header colour.
enum class Severity : uint8_t { Error, Warning, Info };

// Named texts for a template. A lookup takes the first pair of a name, so a pair added at
// the front overrides an older one.
using Slots = std::vector<std::pair<std::string, std::string>>;

struct DiagnosticLabel {
  Span span;
  std::string text;                       // printed after the carets; "" for carets alone
  std::optional<std::string> chrome_key;  // a chrome entry shown instead of `text`
  Slots chrome_slots;
};

struct DiagnosticNote {
  std::string kind;  // the note's template in the langs table (a few kinds are assembled specially)
  Slots params;
  std::optional<Span> span;
};

// A proposed edit; a span whose start and stop are equal is an insertion point.
struct Suggestion {
  Span span;
  std::string replacement;
};

struct Diagnostic {
  ZORV_SPECIAL_MEMBERS_OUT_OF_LINE(Diagnostic)

  std::string code;  // a letter and four digits
  std::string key;   // the catalogue variant of the code
  Severity severity = Severity::Error;
  DiagnosticLabel primary;
  std::vector<DiagnosticLabel> secondary;
  Slots slots;
  std::vector<DiagnosticNote> notes;
  std::vector<Suggestion> suggestions;
  bool at_eof = false;  // the fault lies at the end of the input: more text could complete it
  Rc<Names> names = Names::create();  // shared by every copy of this diagnostic

  // Every optional part empty, a primary label without text, a fresh supply of names.
  // Nothing is validated: an unknown code or key shows only when the message is looked up.
  static Diagnostic make(std::string code, std::string key, Severity severity, const Span& span,
                         Slots slots);

  static DiagnosticLabel labelled(const Span& span, std::string text = "",
                                  std::optional<std::string> chrome_key = std::nullopt,
                                  Slots chrome_slots = {});
  // A secondary label worded by a chrome key with slots (used by type checking).
  static DiagnosticLabel labelled_inner(std::string text, std::optional<std::string> key, Slots slots,
                                        const Span& span);

  // Secondary labels whose span is not synthetic (line 0 is never shown).
  static std::vector<DiagnosticLabel> shown_secondary(const Diagnostic& d);

  // The first value of a slot name.
  static std::optional<std::string> slot(const Slots& slots, std::string_view name);

  // Enrichment by copying; the copy shares the original's supply of names.
  static Diagnostic with_secondary(Diagnostic d, DiagnosticLabel label);
  static Diagnostic with_note(Diagnostic d, DiagnosticNote note);
  static Diagnostic with_suggestion(Diagnostic d, Suggestion suggestion);
  // Adds the pair at the front, so it overrides an older slot of the same name.
  static Diagnostic with_slot(Diagnostic d, std::string name, std::string value);
  static Diagnostic with_at_eof(Diagnostic d, bool at_eof = true);
  // A copy with its own fresh supply, for producers that hand out a stored diagnostic
  // again: names given while one copy was rendered must not reach another.
  static Diagnostic with_fresh_names(Diagnostic d);
};

}  // namespace zorv
