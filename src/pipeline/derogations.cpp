// Terminating-lets derogation: a local group none of whose right-hand sides mentions a name
// of the group needs no by-need cells; it becomes a chain of Lets in the written order.
#include "pipeline/derogations.h"

#include "core/lower_shared.h"

#include "optimiser/binding_audit.h"

namespace zorv::Derogations {

namespace {

CoreTerm eager_let_chain(const CoreTerm& at, std::vector<CoreBinding> bindings, CoreTerm body) {
  CoreTerm cur = std::move(body);
  for (size_t i = bindings.size(); i-- > 0;)
    cur = make_rc<TermNode>(Kind::Let{bindings[i].name, bindings[i].type, bindings[i].rhs, cur}, at->span,
                            at->node_type);
  return cur;
}

bool group_recursive(const std::vector<CoreBinding>& bindings) {
  NameSet names;
  for (const CoreBinding& b : bindings) names.insert(b.name);
  for (const CoreBinding& b : bindings)
    if (!Name_set::disjoint(Binding_audit::free(b.rhs), names)) return true;
  return false;
}

}  // namespace

CoreTerm eagerify(const CoreTerm& t) {
  Core::check_depth(t->span);
  if (Lower::is_typed_leaf(t)) return t;
  if (const auto* k = std::get_if<Kind::LetRec>(&t->kind)) {
    std::vector<CoreBinding> bs;
    for (const CoreBinding& b : k->bindings) bs.push_back({b.name, b.type, eagerify(b.rhs)});
    CoreTerm body = eagerify(k->body);
    if (group_recursive(bs)) return make_rc<TermNode>(Kind::LetRec{std::move(bs), body}, t->span, t->node_type);
    return eager_let_chain(t, std::move(bs), body);
  }
  return Core::map_children([](const CoreTerm& c) { return eagerify(c); }, t);
}

CoreTerm apply(const CoreTerm& program) { return active() ? eagerify(program) : program; }

}  // namespace zorv::Derogations
