/*
 * Picks the label that explains why a value is previewed, and the type text shown with it. The
 * interface found from the printer method's name feeds the choice of cause, along with the type
 * and the diagnostics, and the cause then selects a catalogue key. Nothing here keeps state
 * between calls.
 */
#include "repl/preview.h"

#include <algorithm>

#include "inference_types/type_render.h"
#include "support/overloaded.h"

namespace zorv::Repl {

bool ty_has_free_var(const CoreType& type) {
  // There is no catch-all case, so a new kind of type must be handled here before this compiles.
  // For an arrow from Int to a variable, the argument gives false and the result gives true.
  return std::visit(overloaded{
                        [](const Ty::Int&) { return false; },
                        [](const Ty::Double&) { return false; },
                        [](const Ty::Char&) { return false; },
                        [](const Ty::String&) { return false; },
                        [](const Ty::Lazy& t) { return ty_has_free_var(t.type); },
                        [](const Ty::Named&) { return false; },
                        [](const Ty::Var&) { return true; },
                        [](const Ty::TApp& t) { return ty_has_free_var(t.head) || ty_has_free_var(t.arg); },
                        [](const Ty::Dict& t) { return std::any_of(t.args.begin(), t.args.end(), ty_has_free_var); },
                        [](const Ty::Arrow& t) { return ty_has_free_var(t.arg) || ty_has_free_var(t.result); },
                        [](const Ty::Forall&) { return false; },
                        [](const Ty::Comp& t) { return ty_has_free_var(t.result); },
                    },
                    type->desc);
}

PreviewCause preview_cause(const std::optional<std::string>& printer_iface, const CoreType& type,
                           const std::vector<Diagnostic>& diagnostics) {
  // Tested first, so a variable type yields Unresolved even when a matching E0200 is present.
  if (ty_has_free_var(type)) return PreviewCause::Unresolved;
  if (!printer_iface) return PreviewCause::Unknown;
  // An E0200 about another interface does not match, and the scan goes on.
  for (const Diagnostic& d : diagnostics)
    if (d.code == "E0200" && Diagnostic::slot(d.slots, "iface") == printer_iface) return PreviewCause::No_instance;
  return PreviewCause::Unknown;
}

std::optional<std::string> printer_iface(const IfaceEnv& ifaces, std::string_view printer) {
  // The name is copied out below, so the result does not depend on the table's lifetime.
  const Sym* iface = ifaces.methods.find(Sym(printer));
  if (iface == nullptr) return std::nullopt;
  return std::string(iface->str());
}

std::string value_type_text(const ScopeTables& scopes, const CoreType& type) {
  auto [constraints, rendered] = Type_render::render_inferred(scopes, {}, type);
  return Core::pp_qualified(constraints, rendered);
}

std::string_view preview_label_key(PreviewCause cause) {
  // Without a default, compilers can warn about an unhandled cause; the return after the switch
  // covers values outside the enumerators.
  switch (cause) {
    case PreviewCause::Unresolved: return "repl_preview_unresolved";
    case PreviewCause::No_instance: return "repl_preview_no_show";
    case PreviewCause::Unknown: return "repl_preview_opaque";
  }
  return "repl_preview_opaque";
}

}  // namespace zorv::Repl
