// Variant sets, from the clause groups of the top-level declarations: the claims of a later
// variant are compiled with that variant's equations bound locally under the function's name.
#include "spec_block/spec_variants.h"

#include "desugar/clause_groups.h"
#include "support/ordered_map.h"

namespace zorv::Spec_block {

std::vector<VariantSet> variant_sets(const std::vector<SurfaceDecl>& decls, std::string_view text,
                                     const std::unordered_map<std::string, SurfaceDecl>& first_sig) {
  // Groups by function, in order of first appearance.
  OrderedMap<std::string, std::vector<const Clause_groups::ClauseGroup*>> by_name;
  const std::vector<Clause_groups::ClauseItem> items = Clause_groups::split(decls);
  for (const Clause_groups::ClauseItem& item : items)
    if (const auto* g = std::get_if<Clause_groups::Group>(&item)) {
      by_name[g->group.name].push_back(&g->group);
    }
  std::vector<VariantSet> out;
  for (const auto& [name, groups] : by_name) {
    if (groups.size() < 2) continue;
    VariantSet set{name, {}};
    for (const Clause_groups::ClauseGroup* g : groups) {
      const std::string label = g->variant.label ? g->variant.label->text : "";
      if (g->variant.index == 1) {
        set.groups.emplace_back(g->variant.index, label, SpecScope{});
        continue;
      }
      std::vector<std::pair<Span, int32_t>> defs;
      if (auto sig = first_sig.find(name); sig != first_sig.end()) defs.emplace_back(sig->second->span, 0);
      for (const Clause_groups::ClauseEquation& eq : g->equations) defs.emplace_back(Clause_groups::bare(eq)->span, 0);
      set.groups.emplace_back(g->variant.index, label, render_scope(text, {defs}, 2));
    }
    out.push_back(std::move(set));
  }
  return out;
}

}  // namespace zorv::Spec_block
