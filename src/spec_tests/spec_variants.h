// Items run once per variant of their definition: the expansion of a section into runs, the
// fold of the runs' verdicts back into one verdict per item (the first failing run decides),
// the printed name that says which variant failed, and the declarations whose required number
// of variants is not written.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "errors/catalog.h"
#include "spec_block/spec_block.h"

namespace zorv::Spec_runner {

// A variant run: its number, its name ("" when unnamed) and the scope it puts items in.
using Variant_run = std::tuple<int, std::string, SpecScope>;
using Variants_table = std::pair<std::vector<VariantSet>, std::vector<VariantCount>>;

// Nothing: the item has no variants. Otherwise (first failing run or nothing, number of runs).
struct Variant_outcome {
  std::optional<Variant_run> failed;
  int runs = 0;
};
using Variant_result = std::optional<Variant_outcome>;

// An item already in a variant's scope has no runs of its own.
std::vector<Variant_run> runs_of(const Variants_table& table, const std::string& owner, const SpecScope& scope);

template <typename Item>
struct Expanded {
  std::vector<Item> flat;
  std::vector<std::vector<Variant_run>> runs;  // per given item
};

template <typename Item, typename Owner, typename Scope_of, typename With_scope>
Expanded<Item> expand(const Variants_table& table, Owner&& owner_of, Scope_of&& scope_of, With_scope&& with_scope,
                      const std::vector<Item>& items) {
  Expanded<Item> out;
  for (const Item& it : items) {
    std::vector<Variant_run> runs = runs_of(table, owner_of(it), scope_of(it));
    if (runs.empty()) out.flat.push_back(it);
    for (const Variant_run& r : runs) out.flat.push_back(with_scope(it, std::get<2>(r)));
    out.runs.push_back(std::move(runs));
  }
  return out;
}

template <typename V, typename Pass>
std::pair<V, Variant_result> fold_one(Pass&& pass, const std::vector<Variant_run>& runs, const std::vector<V>& verdicts) {
  if (runs.empty()) return {verdicts.front(), std::nullopt};
  for (size_t i = 0; i < runs.size() && i < verdicts.size(); ++i)
    if (!pass(verdicts[i])) return {verdicts[i], Variant_outcome{runs[i], int(runs.size())}};
  return {verdicts.back(), Variant_outcome{std::nullopt, int(runs.size())}};
}

template <typename Item, typename V, typename Pass>
std::vector<std::pair<V, Variant_result>> fold(const Expanded<Item>& expanded, Pass&& pass, const std::vector<V>& flat) {
  std::vector<std::pair<V, Variant_result>> out;
  size_t at = 0;
  for (const std::vector<Variant_run>& runs : expanded.runs) {
    const size_t n = std::max<size_t>(1, runs.size());
    const std::vector<V> part(flat.begin() + long(at), flat.begin() + long(at + n));
    out.push_back(fold_one(pass, runs, part));
    at += n;
  }
  return out;
}

template <typename Item, typename V, typename Owner, typename Scope_of, typename With_scope, typename Pass,
          typename Run>
std::pair<V, Variant_result> per_item(const Variants_table& table, Owner&& owner_of, Scope_of&& scope_of,
                                      With_scope&& with_scope, Pass&& pass, Run&& run, const Item& item) {
  const std::vector<Variant_run> runs = runs_of(table, owner_of(item), scope_of(item));
  if (runs.empty()) return {run(item), std::nullopt};
  std::vector<V> verdicts;
  for (const Variant_run& r : runs) verdicts.push_back(run(with_scope(item, std::get<2>(r))));
  return fold_one(pass, runs, verdicts);
}

// The item's name, or its name, two spaces and what the variants say.
std::string variant_label(const errors::Catalog& catalog, const std::string& name, const Variant_result& result);
// The declarations that require more variants than they write, or whose count cannot be
// read, each with its message.
std::vector<std::pair<VariantCount, std::string>> variants_required_failures(const errors::Catalog& catalog,
                                                                            const Variants_table& table);
// A `test` item, and the property it wraps, put in a variant's scope.
Spec_block::SpecTest test_with_scope(Spec_block::SpecTest t, const SpecScope& scope);

}  // namespace zorv::Spec_runner
