// The driver's interface and implementation phases over a small unit, for tests.
#include "iface_fixture.h"

#include "core/core_dump.h"
#include "def_fixture.h"
#include "elab_fixture.h"
#include "elaborator/constraints.h"

namespace zorv::elab_test {

namespace {

// The declaration with its origin set (what a library loader does for its units).
SurfaceDecl with_origin(const SurfaceDecl& d, const std::string& origin) {
  // With no origin the declaration is passed on as it is. Otherwise the origin is written into the
  // note of an interface or implementation, on a copy rebuilt with the same span.
  if (origin.empty()) return d;
  if (const auto* i = std::get_if<Surface::DInterface>(&d->desc)) {
    Surface::DInterface copy = *i;
    copy.decl.note = origin;
    return Surface::mk_decl(copy, d->span);
  }
  if (const auto* i = std::get_if<Surface::DImpl>(&d->desc)) {
    Surface::DImpl copy = *i;
    copy.decl.note = origin;
    return Surface::mk_decl(copy, d->span);
  }
  return d;
}

void report_bindings(std::string& out, const std::vector<TopBinding>& bs) {
  for (const TopBinding& b : bs) {
    out += b.name.str() + " : " + (b.type ? Core::pp_ty(*b.type) : "#none") + "\n";
    out += "  " + Core_dump::dump(b.rhs, Core_dump::Options{false, 1000}) + "\n";
  }
}

}  // namespace

std::string names_text(const NameSet& names) {
  std::string out;
  for (Sym n : names) out += (out.empty() ? "" : " ") + n.str();
  return out;
}

Iface_unit process_unit(const std::string& text, const IfaceEnv* incoming, const std::string& origin) {
  Iface_unit u;
  for (const SurfaceDecl& d : decls(text)) u.decls.push_back(with_origin(d, origin));
  // A unit that builds on an earlier one keeps the global state, since the registrations of that
  // unit are still needed to process this one.
  if (!incoming) fresh_state(u.decls);
  u.data = data_of(u.decls);
  if (incoming) u.ifaces = *incoming;
  // Interface names, associated families and associated effects are registered for the whole unit
  // before the loop processes the first declaration. Errors here go into the report and do not
  // stop the run.
  Constraints::register_interface_names(u.ifaces, u.decls);
  auto fams = Elaborator::register_assoc_families(u.decls);
  if (!fams.ok()) u.report += show(fams.error()) + "\n";
  auto effs = Elaborator::register_assoc_effects(u.ifaces, u.decls);
  if (!effs.ok()) u.report += show(effs.error()) + "\n";
  for (const SurfaceDecl& d : u.decls) {
    if (const auto* i = std::get_if<Surface::DInterface>(&d->desc)) {
      auto r = Elaborator::process_interface(u.data, u.ifaces, i->decl, d->span);
      if (!r.ok()) {
        u.report += show(r.error()) + "\n";
        // A refused declaration leaves only its diagnostics, and the loop goes on, so one report
        // can mix bindings and errors.
        continue;
      }
      report_bindings(u.report, r.value().first);
      // Default methods are collected for the caller; they are not elaborated here and do not show
      // in the report.
      for (const DefinitionGroup& g : r.value().second) u.defaults.push_back(g);
    } else if (const auto* m = std::get_if<Surface::DImpl>(&d->desc)) {
      // The key table starts empty for each unit, so a repeated key within the unit is a
      // duplicate, while one known only from the incoming environment is an override.
      auto r = Elaborator::process_implementation(prims(), u.data, u.ifaces, u.keys, m->decl, d->span);
      if (!r.ok()) {
        u.report += show(r.error()) + "\n";
        continue;
      }
      report_bindings(u.report, r.value());
    }
  }
  return u;
}

}  // namespace zorv::elab_test
