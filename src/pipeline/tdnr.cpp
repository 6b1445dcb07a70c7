// Type-directed name rewriting: every occurrence the type checker resolved (by its span)
// is made to name the qualified binding it chose, so later stages see plain references.
#include "core/core_term.h"
#include "core/lower_shared.h"
#include "pipeline/pipeline.h"

namespace zorv::Pipeline {

namespace {

struct Tdnr_rewriter {
  const Tdnr_table& table;

  CoreTerm go(const CoreTerm& t) {
    Core::check_depth(t->span);
    if (const auto* v = std::get_if<Kind::Var>(&t->kind)) {
      auto it = table.find(t->span);
      if (it == table.end() || !Core::resolution_names(v->name.view(), it->second.view())) return t;
      return make_rc<TermNode>(Kind::Var{it->second}, t->span, t->node_type);
    }
    if (Lower::is_typed_leaf(t)) return t;
    return Core::map_children([this](const CoreTerm& c) { return go(c); }, t);
  }
};

}  // namespace

Tdnr_table tdnr_table(const std::vector<std::pair<Span, Sym>>& resolutions) {
  Tdnr_table table(16);
  for (const auto& [span, name] : resolutions) table.insert_or_assign(span, name);
  return table;
}

CoreTerm rewrite_tdnr(const Tdnr_table& table, const CoreTerm& term) {
  Tdnr_rewriter r{table};
  return r.go(term);
}

}  // namespace zorv::Pipeline
