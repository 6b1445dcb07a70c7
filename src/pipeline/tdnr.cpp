// Type-directed name rewriting: every occurrence the type checker resolved (by its span)
// is made to name the qualified binding it chose, so later stages see plain references.
#include "core/core_term.h"
#include "pipeline/pipeline.h"
#include "support/overloaded.h"

namespace zorv::Pipeline {

namespace {

struct Tdnr_rewriter {
  const Tdnr_table& table;

  CoreTerm go(const CoreTerm& t) {
    Core::check_depth(t->span);
    auto children = [&] { return Core::map_children([this](const CoreTerm& c) { return go(c); }, t); };
    return std::visit(
        overloaded{
            [&](const Kind::IntLit&) { return t; },
            [&](const Kind::DoubleLit&) { return t; },
            [&](const Kind::CharLit&) { return t; },
            [&](const Kind::StringLit&) { return t; },
            [&](const Kind::DictHole&) { return t; },
            [&](const Kind::Hole&) { return t; },
            [&](const Kind::Known& k) -> CoreTerm { Core::ref_after_typing(k.name); },
            [&](const Kind::Var& k) {
              auto it = table.find(t->span);
              if (it == table.end() || !Core::resolution_names(k.name.view(), it->second.view())) return t;
              return make_rc<TermNode>(Kind::Var{it->second}, t->span, t->node_type);
            },
            [&](const Kind::Con&) { return children(); },
            [&](const Kind::Delay&) { return children(); },
            [&](const Kind::Force&) { return children(); },
            [&](const Kind::App&) { return children(); },
            [&](const Kind::Lam&) { return children(); },
            [&](const Kind::Let&) { return children(); },
            [&](const Kind::LetRec&) { return children(); },
            [&](const Kind::LetTop&) { return children(); },
            [&](const Kind::Prim&) { return children(); },
            [&](const Kind::Case&) { return children(); },
            [&](const Kind::CaseMulti&) { return children(); },
            [&](const Kind::Handle&) { return children(); },
            [&](const Kind::Annot&) { return children(); },
            [&](const Kind::Do&) { return children(); },
            [&](const Kind::Site&) { return children(); },
        },
        t->kind);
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
