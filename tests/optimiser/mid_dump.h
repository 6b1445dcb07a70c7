// The texts of the mid-dump test tool: the middle end's first steps on a lowered program
// (pruning, then one simplifier call with empty tables and threshold 12), and the audit
// report with the reachability answers.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/core_dump.h"
#include "optimiser/backend_chains.h"
#include "optimiser/binding_audit.h"
#include "optimiser/comp_fuse.h"
#include "optimiser/fuse_general.h"
#include "optimiser/js_simplify.h"
#include "optimiser/show_core.h"
#include "support/strf.h"

namespace zorv::mid_dump {

inline std::string simplified(const CoreTerm& program) {
  CoreTerm pruned = Binding_audit::keep_reached(program);
  Js_simplify::InlineDefs defs;
  Js_simplify::InlineDefs dict_vars;
  Js_simplify::NameTable evaluated;
  Js_simplify::DictFields fields;
  CoreTerm out = Js_simplify::simplify_term(defs, dict_vars, fields, evaluated, 12, pruned);
  Js_simplify::LastRun run = Js_simplify::last_run();
  int64_t size = run.size >= 0 ? run.size : Js_simplify::size(pruned);
  return strf("TICKS %lld SIZE %lld\n", (long long)run.ticks, (long long)size) + Core_dump::dump(out) + "\n";
}

// The pruned program after comprehension fusion then general fusion, in show-core text: the
// reverse-append functions and the groups of the unit's own layer (loops made inside the
// Prelude's groups are left out, so the text does not follow the Prelude's), then the body.
inline std::string fused(const CoreTerm& program, bool in_order) {
  CoreTerm out = Fuse_general::run(Comp_fuse::run(Binding_audit::keep_reached(program), in_order));
  std::vector<BindingGroup> shown;
  CoreTerm cur = out;
  while (const auto* top = std::get_if<Kind::LetTop>(&cur->kind)) {
    const bool own = !std::holds_alternative<Kind::LetTop>(top->body->kind);
    for (const BindingGroup& g : top->groups)
      if (own || (g.bindings.size() == 1 && g.bindings[0].name.view().starts_with("$cf_revappend")))
        shown.push_back(g);
    cur = top->body;
  }
  return Show_core::to_string(Core::mk(Kind::LetTop{std::move(shown), cur})) + "\n";
}

// A program after a chain of passes, in show-core text: the groups of the unit's own layer
// (when the spine ends in top-level groups), the copies and hoisted values of recursive
// specialisation found anywhere along the spine, then the body.
inline std::string own_layer(const CoreTerm& out) {
  std::vector<BindingGroup> shown;
  auto copies_of = [&](bool rec, const std::vector<CoreBinding>& bs) {
    BindingGroup copies{rec, {}};
    for (const CoreBinding& b : bs)
      if (b.name.view().find("$spec") != std::string_view::npos) copies.bindings.push_back(b);
    if (!copies.bindings.empty()) shown.push_back(std::move(copies));
  };
  CoreTerm cur = out;
  for (;;) {
    if (const auto* top = std::get_if<Kind::LetTop>(&cur->kind)) {
      const bool own = !std::holds_alternative<Kind::LetTop>(top->body->kind) &&
                       !std::holds_alternative<Kind::LetRec>(top->body->kind);
      for (const BindingGroup& g : top->groups) {
        if (own) shown.push_back(g);
        else copies_of(g.recursive, g.bindings);
      }
      cur = top->body;
    } else if (const auto* rec = std::get_if<Kind::LetRec>(&cur->kind)) {
      copies_of(true, rec->bindings);
      cur = rec->body;
    } else {
      break;
    }
  }
  return Show_core::to_string(Core::mk(Kind::LetTop{std::move(shown), cur})) + "\n";
}

// `chain`: "c", "js" or "audit" (the pipeline's chain is the optimised compilation itself),
// run over the pruned program, as the back ends receive it from the middle end.
inline std::string chained(const std::string& chain, const CoreTerm& program, bool lazy_spec) {
  const CoreTerm pruned = Binding_audit::keep_reached(program);
  if (chain == "c") {
    Backend_chains::C_options o;
    o.lazy_spec = lazy_spec;
    return own_layer(Backend_chains::c(pruned, o));
  }
  if (chain == "js") return own_layer(Backend_chains::js(pruned));
  return own_layer(Backend_chains::audit(pruned));
}

inline std::string audit(const std::string& label, const CoreTerm& program,
                         const std::vector<std::pair<std::string, CorePrim>>& table) {
  std::string out = Binding_audit::report(label, program);
  for (const auto& name : Binding_audit::reachable_effect_ops(table, program)) out += name + "\n";
  out += Binding_audit::reaches_hole(program) ? "reaches_hole true\n" : "reaches_hole false\n";
  return out;
}

}  // namespace zorv::mid_dump
