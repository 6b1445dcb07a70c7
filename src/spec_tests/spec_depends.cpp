/*
 * Turns the spine of top-level groups into a lookup from name to term, then walks that lookup from
 * chosen roots. A caller builds the graph with of_term and hands it to reach with a predicate that
 * picks the roots.
 */
#include "spec_tests/spec_depends.h"

#include <unordered_set>

#include "optimiser/binding_audit.h"

namespace zorv::Spec_depends {

Graph of_term(const CoreTerm& program) {
  Graph g;
  const TermNode* p = program.get();
  while (p) {
    const auto* top = std::get_if<Kind::LetTop>(&p->kind);
    if (!top) break;
    for (const BindingGroup& group : top->groups)
      for (const CoreBinding& b : group.bindings) g.set(b.name, b.rhs);
    p = top->body.get();
  }
  return g;
}

const Graph& empty() {
  static const Graph none;
  return none;
}

std::vector<Sym> reach(const Graph& graph, const std::function<bool(Sym)>& root) {
  std::unordered_set<Sym> reached;
  reached.reserve(64);
  std::vector<Sym> order;
  // An explicit stack: chains of bindings may be long.
  std::vector<Sym> todo;
  for (const auto& [name, rhs] : graph) {
    if (!root(name)) continue;
    todo.push_back(name);
    while (!todo.empty()) {
      const Sym n = todo.back();
      todo.pop_back();
      const CoreTerm* r = graph.find(n);
      if (!r) continue;
      // `reached` is shared by the roots and stops cycles: with f = g and g = f, root f gives g,
      // then f, and the second visit to f adds nothing.
      for (Sym x : Binding_audit::free(*r))
        if (graph.contains(x) && reached.insert(x).second) {
          order.push_back(x);
          todo.push_back(x);
        }
    }
  }
  return order;
}

}  // namespace zorv::Spec_depends
