// Constructor-lookup diagnostics (E0200).
#include "core/con_unknown.h"

#include "common/suggest.h"
#include "support/ascii.h"

namespace zorv::Con_unknown {

// diag-keys: E0200 unbound_shadowed_ctor unbound_shadowed_ctor_import unbound_shadowed_value
// diag-keys: E0200 unbound_shadowed_value_import unknown_constructor_case unknown_constructor
// diag-keys: E0200 unknown_constructor_pattern
Errors error_inner(std::vector<Suggestion> fixes, const Span& span, std::string key, Slots slots) {
  // Every error of this group is built here, so all share the code E0200 and Error severity, and
  // differ in message key, slots and suggested fixes. The result holds exactly one diagnostic.
  Diagnostic d = Diagnostic::make("E0200", std::move(key), Severity::Error, span, std::move(slots));
  d.suggestions = std::move(fixes);
  return {std::move(d)};
}

Suggestion rename_to(const Span& span, std::string text) { return Suggestion{span, std::move(text)}; }

// Gives a file only when the type's declaration is known and lies in another file than the use.
// Otherwise the callers choose the message that has no "file" slot.
std::optional<std::string> replaced_elsewhere(const DataEnv& env, const Span& use, Sym type_name) {
  const Span* decl = env.type_decls.find(type_name);
  if (!decl || decl->file == use.file) return std::nullopt;
  return decl->file.str();
}

Errors shadowed_ctor_error(const DataEnv& env, const Span& span, std::string_view name, Sym type_name) {
  if (auto file = replaced_elsewhere(env, span, type_name))
    return error_inner({}, span, "unbound_shadowed_ctor_import",
                       {{"name", std::string(name)}, {"type", type_name.str()}, {"file", Span::display_file(*file)}});
  return error_inner({}, span, "unbound_shadowed_ctor", {{"name", std::string(name)}, {"type", type_name.str()}});
}

// Returns the message key and slots instead of a finished error, leaving span and fixes to the
// caller; the choice between the two keys is the same as in shadowed_ctor_error.
std::pair<std::string, Slots> evicted_value_error_slots(const DataEnv& env, const Span& span, std::string_view name,
                                                        Sym type_name) {
  if (auto file = replaced_elsewhere(env, span, type_name))
    return {"unbound_shadowed_value_import",
            {{"name", std::string(name)}, {"type", type_name.str()}, {"file", Span::display_file(*file)}}};
  return {"unbound_shadowed_value", {{"name", std::string(name)}, {"type", type_name.str()}}};
}

// Runs from the most specific explanation to the least: a redeclared constructor, a hidden one,
// then spelling. The first two return without a fix, before any candidate is gathered.
Errors unknown_constructor_error(const std::vector<std::string>& extra, bool in_expression, const DataEnv& env,
                                 const Span& span, std::string_view name) {
  Sym sym(name);
  if (const Sym* type = env.redeclared_constructors.find(sym)) return shadowed_ctor_error(env, span, name, *type);
  if (const Sym* type = env.hidden_constructors.find(sym)) {
    auto [key, slots] = evicted_value_error_slots(env, span, name, *type);
    return error_inner({}, span, key, slots);
  }
  // The caller's extra names come first, and the case comparison below takes the first match, so
  // they win over the environment's constructors.
  std::vector<std::string> candidates = extra;
  for (const auto& [ctor, records] : env.constructors_by_name) candidates.push_back(ctor.str());

  Slots slots = {{"name", std::string(name)}};
  // In an expression, "just" with a candidate "Just" is answered by that exact name before the
  // looser search for a close one. The test c != name avoids proposing the text already written.
  if (in_expression) {
    std::string lowered = Ascii::lower(name);
    for (const std::string& c : candidates)
      if (c != name && Ascii::lower(c) == lowered)
        return error_inner({rename_to(span, c)}, span, "unknown_constructor_case", slots);
  }
  if (auto close = Suggest::closest(name, candidates))
    return error_inner({rename_to(span, *close)}, span, "unknown_constructor", slots);
  std::string lowered = Ascii::lower(name);
  // Only for a pattern with no close candidate: "Foo" gets the fix "foo". A name already in lower
  // case would gain nothing from it and falls to the plain message.
  if (!in_expression && lowered != name)
    return error_inner({rename_to(span, lowered)}, span, "unknown_constructor_pattern", slots);
  return error_inner({}, span, "unknown_constructor", slots);
}

}  // namespace zorv::Con_unknown
