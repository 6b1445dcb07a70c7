#include "core/top_computation.h"

#include "core/core_type.h"
#include "core/iter_specialize.h"

namespace zorv::Core {

namespace {

bool performs_effects(const CoreType& t) {
  const CoreType* cur = &t;
  while (const auto* f = std::get_if<Ty::Forall>(&(*cur)->desc)) cur = &f->body;
  const auto* c = std::get_if<Ty::Comp>(&(*cur)->desc);
  return c != nullptr && (!c->row.labels.empty() || c->row.tail.has_value());
}


// Whether evaluating t starts a run: a `handle`, or a call (whose callee may run one and hand
// back the started run), outside the code that runs apart (lambdas, blocks, suspensions),
// whose own code runs only when called or run.
bool starts_run(const CoreTerm& t) {
  check_depth(t->span);
  const auto& k = t->kind;
  if (std::holds_alternative<Kind::Handle>(k) || std::holds_alternative<Kind::App>(k)) return true;
  if (std::holds_alternative<Kind::Lam>(k) || std::holds_alternative<Kind::Do>(k) ||
      std::holds_alternative<Kind::Delay>(k))
    return false;
  bool found = false;
  iter_subterms([&](const CoreTerm& c) { found = found || starts_run(c); }, t);
  return found;
}

}  // namespace

bool runs_at_each_use(const CoreBinding& b) {
  // The type first: the rest is needed only for the few values that perform effects.
  const bool effects = b.type ? performs_effects(*b.type) : b.rhs->node_type && performs_effects(*b.rhs->node_type);
  if (!effects) return false;
  // `main` is run once, by the program itself.
  const std::string_view base = Iter_specialize::base_name(b.name.view());
  if (base == "main" || base.ends_with(".main")) return false;
  return starts_run(b.rhs);
}

CoreTerm unstarted(const CoreTerm& t) {
  return make_rc<TermNode>(Kind::Do{{Stmt::Line{t}}}, t->span, t->node_type);
}

CoreTerm unstart_values(const CoreTerm& t) {
  check_depth(t->span);
  CoreTerm m = map_children([](const CoreTerm& c) { return unstart_values(c); }, t);
  auto fix = [](std::vector<CoreBinding>& bs) {
    bool changed = false;
    for (CoreBinding& b : bs)
      if (runs_at_each_use(b)) b.rhs = unstarted(b.rhs), changed = true;
    return changed;
  };
  if (const auto* l = std::get_if<Kind::Let>(&m->kind)) {
    CoreBinding b{l->name, l->type ? std::optional<CoreType>(*l->type) : std::nullopt, l->rhs};
    if (!runs_at_each_use(b)) return m;
    return make_rc<TermNode>(Kind::Let{l->name, l->type, unstarted(l->rhs), l->body}, m->span, m->node_type);
  }
  if (const auto* r = std::get_if<Kind::LetRec>(&m->kind)) {
    std::vector<CoreBinding> bs = r->bindings;
    if (!fix(bs)) return m;
    return make_rc<TermNode>(Kind::LetRec{std::move(bs), r->body}, m->span, m->node_type);
  }
  if (const auto* top = std::get_if<Kind::LetTop>(&m->kind)) {
    std::vector<BindingGroup> gs = top->groups;
    bool changed = false;
    for (BindingGroup& g : gs) changed = fix(g.bindings) || changed;
    if (!changed) return m;
    return make_rc<TermNode>(Kind::LetTop{std::move(gs), top->body}, m->span, m->node_type);
  }
  return m;
}

}  // namespace zorv::Core
