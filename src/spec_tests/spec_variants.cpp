// Variant runs of spec items: the parts that are not templates.
// diag-keys: T0001 variant_all variant_named variant_numbered variants_required variants_count_unreadable.
#include "spec_tests/spec_variants.h"

namespace zorv::Spec_runner {

namespace {
// Fills the slots of the T0001 template stored under `key`, read at full detail. Without such a
// template the caller gets `missing` back unchanged.
std::string t0001(const errors::Catalog& catalog, const std::string& key, const Slots& slots,
                  const std::string& missing) {
  std::optional<std::string> t = errors::Catalog::lookup_template(catalog, "T0001", key, errors::DetailLevel::Full);
  return t ? errors::Catalog::interpolate(*t, slots) : missing;
}
}  // namespace

// The sets are searched in table order and the first one for `owner` decides. An empty result
// makes `expand` keep the item once, as it stands.
std::vector<Variant_run> runs_of(const Variants_table& table, const std::string& owner, const SpecScope& scope) {
  if (!scope.prefix.empty()) return {};
  for (const VariantSet& set : table.first)
    if (set.fn == owner) return set.groups;
  return {};
}

// A failing run is shown by its name, or by its number when the name is empty: run (2, "") goes
// through variant_numbered with n = 2. An item without variants keeps its bare name.
std::string variant_label(const errors::Catalog& catalog, const std::string& name, const Variant_result& result) {
  if (!result) return name;
  std::string text;
  if (!result->failed) text = t0001(catalog, "variant_all", {{"n", std::to_string(result->runs)}}, "");
  else if (!std::get<1>(*result->failed).empty())
    text = t0001(catalog, "variant_named", {{"name", std::get<1>(*result->failed)}}, "");
  else text = t0001(catalog, "variant_numbered", {{"n", std::to_string(std::get<0>(*result->failed))}}, "");
  return name + "  " + text;
}

std::vector<std::pair<VariantCount, std::string>> variants_required_failures(const errors::Catalog& catalog,
                                                                            const Variants_table& table) {
  std::vector<std::pair<VariantCount, std::string>> out;
  for (const VariantCount& c : table.second) {
    // The unreadable count is tested first because the next branch dereferences `declared`.
    // Declared 3 with 2 written is reported, declared 2 with 2 written is not.
    if (!c.declared)
      out.emplace_back(c, t0001(catalog, "variants_count_unreadable", {{"text", c.text}}, "variants_count_unreadable"));
    else if (*c.declared > c.written)
      out.emplace_back(c, t0001(catalog, "variants_required",
                                {{"name", c.fn}, {"written", std::to_string(c.written)},
                                 {"required", std::to_string(*c.declared)}},
                                "variants_required"));
  }
  return out;
}

Spec_block::SpecTest test_with_scope(Spec_block::SpecTest t, const SpecScope& scope) {
  t.scope = scope;
  // A property carries a scope of its own, so setting only the test's scope would leave the two
  // different.
  if (auto* p = std::get_if<Spec_block::Property>(&t.body)) p->property.scope = scope;
  return t;
}

}  // namespace zorv::Spec_runner
