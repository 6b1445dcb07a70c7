// The deprecation tables and their warning.
#include "errors/deprecations.h"

namespace zorv::Deprecations {

namespace {

// The views point at string literals, so they stay valid for the whole run.
struct Rename {
  std::string_view old_name;
  std::string_view new_name;
};

constexpr Rename kValues[] = {
    {"readInt", "parseInt"},     {"readDouble", "parseDouble"}, {"read", "parse"},
    {"readParen", "parseParen"}, {"readName", "parseName"},     {"readOrElse", "parseOrElse"},
};

constexpr Rename kInterfaces[] = {{"Read", "Parse"}};

constexpr std::string_view kPrefix = "Prelude.";

// The table's size is deduced, so a new row needs no other change. Names must match in full:
// "read" does not find "readInt".
template <size_t N>
std::optional<std::string> find(const Rename (&table)[N], std::string_view name) {
  for (const Rename& r : table)
    if (r.old_name == name) return std::string(r.new_name);
  return std::nullopt;
}

}  // namespace

// The strict size test leaves a bare "Prelude." as it is instead of returning an empty name.
std::string_view strip_prelude(std::string_view name) {
  if (name.size() > kPrefix.size() && name.substr(0, kPrefix.size()) == kPrefix) return name.substr(kPrefix.size());
  return name;
}

// The replacement comes back without the prefix: "Prelude.read" is looked up as "read" and gives
// "parse".
std::optional<std::string> value_replacement(std::string_view name) { return find(kValues, strip_prelude(name)); }

std::optional<std::string> interface_replacement(std::string_view name) { return find(kInterfaces, name); }

// The label and the edit share one span, so the suggestion overwrites exactly the text that is
// marked; span should therefore cover the old name as written.
Diagnostic warn(const Span& span, std::string_view old_name, std::string_view new_name) {
  Diagnostic d = Diagnostic::make("W0005", "deprecated_name", Severity::Warning, span,
                                  {{"old", std::string(old_name)}, {"new", std::string(new_name)}});
  return Diagnostic::with_suggestion(std::move(d), Suggestion{span, std::string(new_name)});
}

}  // namespace zorv::Deprecations
