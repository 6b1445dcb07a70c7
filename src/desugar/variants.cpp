// The clause-variants pass: later variant groups become "f$variant$n" bindings whose body
// is a local copy of the function (its signature and the variant's equations).
#include "desugar/variants.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "desugar/clause_groups.h"

namespace zorv::Variants_desugar {

using namespace Surface;
using Clause_groups::ClauseGroup;

namespace {

// The declaration of one variant group: name = where { signature; equations } over `name`.
SurfaceDecl variant_binding(const ClauseGroup& g, const std::optional<SurfaceDecl>& signature) {
  const Clause_groups::ClauseEquation& first = g.equations.front();
  Span name_span = Clause_groups::head_span(first);
  if (g.variant.label && g.variant.label->span) name_span = *g.variant.label->span;
  else if (g.variant.marker) name_span = (*g.variant.marker)->span;

  std::vector<SurfaceDecl> locals;
  if (signature) locals.push_back(*signature);
  for (const auto& eq : g.equations) locals.push_back(Clause_groups::bare(eq));

  Span from = g.variant.marker ? (*g.variant.marker)->span : first.decl->span;
  Span span = Span::merge(from, g.equations.back().decl->span);
  SurfaceExpr body = mk_expr(EWhere{mk_expr(EVar{g.name}, Clause_groups::head_span(first)), std::move(locals)}, span);
  LocatedName name = ln(Clause_groups::variant_binding_name(g.name, g.variant.index), name_span);
  return mk_decl(DEquation{std::move(name), {}, std::move(body)}, span);
}

}  // namespace

Result<std::vector<SurfaceDecl>, std::vector<Diagnostic>> desugar_decls(const std::vector<SurfaceDecl>& decls) {
  // Without a marker there is nothing to report, and every group is the first of its name or
  // one separated from the first (kept as written): the list comes back as it is.
  if (std::none_of(decls.begin(), decls.end(), [](const SurfaceDecl& d) { return std::holds_alternative<DVariant>(d->desc); }))
    return decls;
  // One cut into groups serves the checks and the rewriting below.
  const std::vector<Clause_groups::ClauseItem> items = Clause_groups::split(decls);
  if (Clause_groups::Diagnostics ds = Clause_groups::variant_diagnostics(items); !ds.empty())
    return Err(std::move(ds));

  std::unordered_set<std::string> separated;
  for (const auto& v : Clause_groups::violations(items)) separated.insert(v.name);

  // The first signature of every name, wrappers removed.
  std::unordered_map<std::string, SurfaceDecl> signatures;
  for (const SurfaceDecl& d : decls) {
    SurfaceDecl inner = Clause_groups::unwrapped(d);
    if (const auto* sig = std::get_if<DSig>(&inner->desc)) signatures.try_emplace(sig->name.text, inner);
  }

  std::vector<SurfaceDecl> out;
  out.reserve(decls.size());
  for (const Clause_groups::ClauseItem& item : items) {
    if (const auto* s = std::get_if<Clause_groups::Single>(&item)) {
      out.push_back(s->decl);
      continue;
    }
    const ClauseGroup& g = std::get<Clause_groups::Group>(item).group;
    if (g.variant.index == 1 || separated.count(g.name)) {
      for (const auto& eq : g.equations) out.push_back(eq.decl);
      continue;
    }
    std::optional<SurfaceDecl> signature;
    if (auto it = signatures.find(g.name); it != signatures.end()) signature = it->second;
    out.push_back(variant_binding(g, signature));
  }
  return out;
}

Result<SurfaceProgram, std::vector<Diagnostic>> desugar_program(const SurfaceProgram& program) {
  auto decls = desugar_decls(program.decls);
  if (!decls.ok()) return Err(std::move(decls).error());
  SurfaceProgram out = program;
  out.decls = std::move(decls).value();
  return out;
}

}  // namespace zorv::Variants_desugar
