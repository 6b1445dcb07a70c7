// Fixity environments: building them from fixity declarations and Prelude notations, and
// extending them for one file.
#include "common/qname.h"
#include "desugar/fixity.h"
#include "desugar/notation_env.h"

namespace zorv::Fixity {

using namespace Surface;

namespace {

// Both records start as new empty cells, so environments made by separate calls here never write
// into each other's records. Environments extended from one of them pass the same cells on.
FixityEnv env_with_tables(Rc<Fixity_table> fixities, Rc<Infix_notation_table> notations) {
  return FixityEnv{std::move(fixities), std::move(notations),
                   make_rc<Record_cell<InfixNotationUse>>(), make_rc<Record_cell<SectionSite>>()};
}

// The notation declaration under any number of `pub` wrappers, if that is what d is.
const SurfaceDecl* notation_under_pub(const SurfaceDecl& d) {
  // The pointer moves through the nested declarations without copying, so the result points into d
  // and is valid only while d lives.
  const SurfaceDecl* cur = &d;
  while (const auto* pub = std::get_if<DPub>(&(*cur)->desc)) cur = &pub->inner;
  return std::holds_alternative<DNotation>((*cur)->desc) ? cur : nullptr;
}

}  // namespace

FixityEnv empty_env() {
  return env_with_tables(make_rc<Fixity_table>(), make_rc<Infix_notation_table>());
}

FixityEnv env_of_list(const std::vector<std::pair<std::string, OperatorFixity>>& entries) {
  auto table = make_rc<Fixity_table>();
  // When an operator is listed twice, the later entry replaces the earlier one.
  for (const auto& [op, f] : entries) table->entries.insert_or_assign(op, f);
  return env_with_tables(std::move(table), make_rc<Infix_notation_table>());
}

OperatorFixity lookup(const FixityEnv& env, std::string_view op) {
  // A missing operator is no error here: it gets default_fixity, so callers need no check of their
  // own.
  auto it = env.fixities->entries.find(op);
  return it == env.fixities->entries.end() ? default_fixity : it->second;
}

Assoc assoc_of_surface(Surface::Assoc a) {
  switch (a) {
    case Surface::Assoc::AssocLeft: return Assoc::Left;
    case Surface::Assoc::AssocRight: return Assoc::Right;
    case Surface::Assoc::AssocNone: return Assoc::NonAssoc;
  }
  return Assoc::NonAssoc;
}

bool is_fixity(const SurfaceDecl& d) { return std::holds_alternative<DFixity>(d->desc); }

// One declaration naming several operators gives one entry for each, all with the same precedence
// and associativity. Source order and duplicates are kept, so a caller that inserts in order lets
// the last declaration win.
std::vector<std::pair<std::string, OperatorFixity>> collect_fixity(const std::vector<SurfaceDecl>& decls) {
  std::vector<std::pair<std::string, OperatorFixity>> out;
  for (const SurfaceDecl& d : decls)
    if (const auto* f = std::get_if<DFixity>(&d->desc))
      for (const std::string& op : f->ops)
        out.emplace_back(op, OperatorFixity{f->precedence, assoc_of_surface(f->assoc)});
  return out;
}

FixityEnv extend_with_fixity(const FixityEnv& env, const std::vector<SurfaceDecl>& decls) {
  auto entries = collect_fixity(decls);
  if (entries.empty()) return env;
  // The table is copied before it is changed because env, and whatever else shares its table, must
  // keep the old fixities once the inner scope ends.
  auto table = make_rc<Fixity_table>(*env.fixities);
  for (auto& [op, f] : entries) table->entries.insert_or_assign(std::move(op), f);
  // Only the fixities are new. The notation table and both records stay shared, so what is
  // recorded under the extended environment is also seen through env.
  return FixityEnv{std::move(table), env.infix_notations, env.notation_uses, env.sections};
}

std::vector<Infix_notation> infix_notations(const std::vector<SurfaceDecl>& decls) {
  std::vector<Infix_notation> out;
  for (const SurfaceDecl& d : decls) {
    const SurfaceDecl* n = notation_under_pub(d);
    if (!n) continue;
    std::visit(overloaded{
                   [](const Notation::NotInfix&) {},
                   [&](const Notation::InfixApplication& a) {
                     out.push_back(Infix_notation{*n, a.op, a.flipped});
                   },
                   [&](const Notation::InfixOther& o) {
                     // The empty flipped marks an infix notation that is not a plain application,
                     // which prelude_env turns into a diagnostic.
                     out.push_back(Infix_notation{*n, o.op, std::nullopt});
                   },
               },
               Notation::infix_form(std::get<DNotation>((*n)->desc).decl));
  }
  return out;
}

Diagnostic infix_notation_error(const std::string& key, const SurfaceDecl& decl, std::string_view op) {
  return Diagnostic::make("E0013", key, Severity::Error, decl->span, {{"op", Qname::op_spelling(op)}});
  // diag-keys: E0013 infix_notation_not_application infix_notation_prelude_only
}

Result<FixityEnv, std::vector<Diagnostic>> prelude_env(const std::vector<SurfaceDecl>& decls) {
  FixityEnv env = env_of_list(collect_fixity(decls));
  std::vector<Diagnostic> diags;
  for (const Infix_notation& n : infix_notations(decls)) {
    // This tests whether flipped is present, not its value: a present false is a valid entry and
    // is stored.
    if (n.flipped)
      env.infix_notations->entries.insert_or_assign(n.op, *n.flipped);
    else
      diags.push_back(infix_notation_error("infix_notation_not_application", n.decl, n.op));
  }
  // The loop runs to its end first, so all refused notations are reported together.
  if (!diags.empty()) return Err(std::move(diags));
  return env;
}

FixityEnv extend_for_file(const Fixity_keep& keep, const FixityEnv& env,
                          const std::vector<SurfaceDecl>& decls, Sym file) {
  std::vector<SurfaceDecl> kept;
  for (const SurfaceDecl& d : decls)
    if (is_fixity(d) && (!keep || keep(file, d->span.file))) kept.push_back(d);
  // With no declaration kept, this gives env back with its tables shared. A null keep filters
  // nothing out.
  return extend_with_fixity(env, kept);
}

}  // namespace zorv::Fixity
