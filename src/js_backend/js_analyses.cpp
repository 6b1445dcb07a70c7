// Js_backend: arities, the by-need classification, the top-level binding list, liveness,
// the free-name check of layers, the monadic mode, and the groups of mutually tail-calling
// functions. Every walk is iterative (Core::each_node), so any depth of program is fine.
#include <algorithm>

#include "core/core_children.h"
#include "js_backend/js_backend.h"
#include "support/overloaded.h"
#include "optimiser/binding_audit.h"

namespace zorv::Js_backend {

namespace {

// Every node, a node before its subterms; a Known node is a compiler bug.
template <typename F>
void walk(const CoreTerm& t, F&& f) {
  Core::each_node(t, [&](const CoreTerm& n) {
    if (const auto* k = std::get_if<Kind::Known>(&n->kind)) Core::ref_after_typing(k->name);
    f(n);
  });
}

// The bindings a LetRec or LetTop node binds, LetTop groups taken together in order.
const std::vector<CoreBinding>* group_bindings(const CoreTerm& t, std::vector<CoreBinding>& scratch,
                                               const CoreTerm** scope) {
  // The result points into the node itself or into the caller's scratch, so a LetTop's list lasts
  // only until the next call with the same scratch. For other nodes, a plain Let included, the
  // answer is null and scope is left untouched.
  if (const auto* r = std::get_if<Kind::LetRec>(&t->kind)) {
    *scope = &r->body;
    return &r->bindings;
  }
  if (const auto* l = std::get_if<Kind::LetTop>(&t->kind)) {
    scratch.clear();
    for (const BindingGroup& g : l->groups) scratch.insert(scratch.end(), g.bindings.begin(), g.bindings.end());
    *scope = &l->body;
    return &scratch;
  }
  return nullptr;
}

}  // namespace

CoreTerm un(const CoreTerm& t) {
  CoreTerm cur = t;
  while (const auto* a = std::get_if<Kind::Annot>(&cur->kind)) cur = a->term;
  return cur;
}

// Counts the leading lambdas, looking through annotations before and between them: \x -> (\y -> e
// : T) gives 2. Anything else ends the count, so a let that returns a lambda has arity 0.
int fn_arity(const CoreTerm& t) {
  int n = 0;
  const TermNode* cur = t.get();
  while (true) {
    if (const auto* a = std::get_if<Kind::Annot>(&cur->kind)) cur = a->term.get();
    else if (const auto* l = std::get_if<Kind::Lam>(&cur->kind)) ++n, cur = l->body.get();
    else return n;
  }
}

// Steps through the same nodes as fn_arity, so the term returned is what lies under the parameters
// counted there. A term with no leading lambda comes back merely stripped of its outer
// annotations.
CoreTerm fn_body(const CoreTerm& t) {
  CoreTerm cur = t;
  while (true) {
    if (const auto* a = std::get_if<Kind::Annot>(&cur->kind)) cur = a->term;
    else if (const auto* l = std::get_if<Kind::Lam>(&cur->kind)) cur = l->body;
    else return cur;
  }
}

bool is_hole(const CoreTerm& t) { return std::holds_alternative<Kind::Hole>(un(t)->kind); }

// ---- arities and by-need cells ---------------------------------------------------------------

void reg(const CoreTerm& program) {
  // Bindings at every depth are recorded, not just top-level ones, and values get an explicit 0.
  // Writes go through the journal, as for all the tables.
  Tables& tb = state().tables;
  walk(program, [&](const CoreTerm& n) {
    if (const auto* l = std::get_if<Kind::Let>(&n->kind)) {
      Layer_journal::replace(tb.arity, l->name, fn_arity(l->rhs));
    } else if (const auto* r = std::get_if<Kind::LetRec>(&n->kind)) {
      for (const CoreBinding& b : r->bindings) Layer_journal::replace(tb.arity, b.name, fn_arity(b.rhs));
    } else if (const auto* t = std::get_if<Kind::LetTop>(&n->kind)) {
      for (const BindingGroup& g : t->groups)
        for (const CoreBinding& b : g.bindings) Layer_journal::replace(tb.arity, b.name, fn_arity(b.rhs));
    }
  });
}

// Consults the live by-need table, so the answer for a name can change while mark_group is still
// marking the group it belongs to.
bool suspended(Sym x) {
  const State& s = state();
  return s.tables.by_need.count(x) || s.lazy_vars.count(x);
}

// Decides which non-function bindings of one group are by need. A hole, a member of a value cycle
// or a reader of a later binding always is; otherwise a binding is only when its right-hand side
// is not eager_total and the group does not demand it. Names are only ever added, never cleared.
void mark_group(const std::vector<CoreBinding>& bindings, const CoreTerm& scope) {
  State& s = state();
  NameSet cyclic = Binding_audit::cyclic_value_names(bindings);
  std::unordered_map<Sym, size_t> position;
  for (size_t i = 0; i < bindings.size(); ++i) position.emplace(bindings[i].name, i);
  // The arity table handed over here is the one reg fills, so reg has to run before this.
  NameSet demanded = Binding_audit::group_demand(s.tables.arity, bindings, scope).first;
  for (size_t i = 0; i < bindings.size(); ++i) {
    const CoreBinding& b = bindings[i];
    if (fn_arity(b.rhs) != 0) continue;
    bool by_need = is_hole(b.rhs) || cyclic.count(b.name);
    if (!by_need) {
      for (Sym y : free(b.rhs)) {
        auto p = position.find(y);
        // Bindings are taken in list order, so a value that mentions a later one would read it too
        // early. With a = b + 1 at 0 and b = 2 at 1, position 1 > 0 makes a by need. A later
        // function counts as well; a self-reference does not pass this test and is left to the
        // cyclic set.
        if (p != position.end() && p->second > i) {
          by_need = true;
          break;
        }
      }
    }
    // Demand excuses only this last test: a demanded binding stays eager even if it is not total,
    // but a hole, cycle or forward reference is already settled above. Since suspended sees marks
    // made earlier in this loop, binding order matters.
    if (!by_need) by_need = !Binding_audit::eager_total(suspended, b.rhs) && !demanded.count(b.name);
    if (by_need) Layer_journal::replace(s.tables.by_need, b.name, true);
  }
}

void scan_bn(const CoreTerm& program) {
  // One buffer serves the whole walk, because mark_group is done with the list before the next
  // node is visited.
  std::vector<CoreBinding> scratch;
  walk(program, [&](const CoreTerm& n) {
    const CoreTerm* scope = nullptr;
    if (const std::vector<CoreBinding>* bs = group_bindings(n, scratch, &scope)) mark_group(*bs, *scope);
  });
}

// ---- binding list, liveness, free names, monadic mode --------------------------------------------

std::pair<std::vector<std::pair<Sym, CoreTerm>>, CoreTerm> collect(const CoreTerm& program) {
  std::vector<std::pair<Sym, CoreTerm>> list;
  CoreTerm cur = program;
  // Follows only the bodies along the spine, never a right-hand side, and stops at the first node
  // that is not a binder, even an annotation. For let a = 1 in letrec f = r in f a, the list is a,
  // f and the main term is f a. Repeated names are kept.
  while (true) {
    if (const auto* l = std::get_if<Kind::Let>(&cur->kind)) {
      list.emplace_back(l->name, l->rhs);
      cur = l->body;
    } else if (const auto* r = std::get_if<Kind::LetRec>(&cur->kind)) {
      for (const CoreBinding& b : r->bindings) list.emplace_back(b.name, b.rhs);
      cur = r->body;
    } else if (const auto* t = std::get_if<Kind::LetTop>(&cur->kind)) {
      for (const BindingGroup& g : t->groups)
        for (const CoreBinding& b : g.bindings) list.emplace_back(b.name, b.rhs);
      cur = t->body;
    } else {
      return {std::move(list), cur};
    }
  }
}

std::vector<Sym> live_names(Form form, const std::vector<std::pair<Sym, CoreTerm>>& list, const CoreTerm& main) {
  std::unordered_map<Sym, const CoreTerm*> first;
  // emplace keeps the first binding of a repeated name, so only that one's right-hand side is
  // followed below. The pointers refer into list, which must not change meanwhile.
  for (const auto& [name, rhs] : list) first.emplace(name, &rhs);
  std::unordered_set<Sym> live;
  std::vector<Sym> work;
  auto mark = [&](Sym x) {
    // Names outside the list, such as locals or those of a base layer, are ignored. A name enters
    // the worklist once only, which is what ends the loop on recursive bindings.
    if (first.count(x) && live.insert(x).second) work.push_back(x);
  };
  if (form == Loader) {
    for (const auto& [name, rhs] : list) mark(name);
  } else {
    for (Sym x : free(main)) mark(x);
  }
  while (!work.empty()) {
    Sym x = work.back();
    work.pop_back();
    for (Sym y : free(*first.at(x))) mark(y);
  }
  // Output follows the list, not the order of discovery: with a = 1, b = a, c = 2 and main b, the
  // worklist finds b then a, but the result is a, b.
  std::vector<Sym> out;
  std::unordered_set<Sym> seen;
  for (const auto& [name, rhs] : list)
    if (live.count(name) && seen.insert(name).second) out.push_back(name);
  return out;
}

void check_free_names(Form form, const LayerRef& base, const std::vector<std::pair<Sym, CoreTerm>>& list,
                      const std::vector<Sym>& live, const CoreTerm& main) {
  std::unordered_set<Sym> defined;
  for (const auto& [name, rhs] : list) defined.insert(name);
  std::unordered_set<Sym> live_set(live.begin(), live.end());
  auto check = [&](Sym x) {
    // Defined covers the whole list, live or not. Only live right-hand sides are checked, so an
    // unbound name in a dead binding raises nothing.
    if (!defined.count(x) && !layer_names_mem(base, x)) throw Not_layerable("nom libre : " + x.str());
  };
  for (const auto& [name, rhs] : list)
    if (live_set.count(name))
      for (Sym x : free(rhs)) check(x);
  if (form == Expression)
    for (Sym x : free(main)) check(x);
}

// A single Handle or runConcur node anywhere in the term, even under a lambda or in an unused
// binding, makes the whole term monadic.
bool scan_mode(const CoreTerm& t) {
  bool monadic = false;
  walk(t, [&](const CoreTerm& n) {
    if (std::holds_alternative<Kind::Handle>(n->kind)) monadic = true;
    else if (const auto* p = std::get_if<Kind::Prim>(&n->kind))
      if (const auto* b = std::get_if<Prim::Basic>(&p->prim); b && b->op == Prim::Op::runConcur) monadic = true;
  });
  return monadic;
}

// ---- mutual tail groups -----------------------------------------------------------------------------

std::vector<std::pair<Sym, int>> tail_targets(const CoreTerm& t) {
  // Collects the calls in tail position, each with its argument count. Let right-hand sides, case
  // subjects and call arguments are not entered, and a lambda ends the search. Thus a case with
  // arms f 1 2 and let y = g 3 in h y gives (f, 2) and (h, 1).
  std::vector<std::pair<Sym, int>> out;
  std::vector<const TermNode*> work{t.get()};
  while (!work.empty()) {
    const TermNode* n = work.back();
    work.pop_back();
    std::visit(overloaded{
                   [&](const Kind::App&) {
                     auto [head, args] = Core::app_spine_onto({}, CoreTerm(const_cast<TermNode*>(n)));
                     if (const auto* v = std::get_if<Kind::Var>(&head->kind)) out.emplace_back(v->name, int(args.size()));
                   },
                   [&](const Kind::Let& l) { work.push_back(l.body.get()); },
                   [&](const Kind::LetRec& r) { work.push_back(r.body.get()); },
                   [&](const Kind::Case& c) {
                     // The worklist is last in, first out, so pushing the arms backwards yields
                     // the targets in source order.
                     for (auto it = c.arms.rbegin(); it != c.arms.rend(); ++it) work.push_back(it->body.get());
                   },
                   [&](const Kind::CaseMulti& c) {
                     for (auto it = c.rows.rbegin(); it != c.rows.rend(); ++it) work.push_back(it->body.get());
                   },
                   [&](const Kind::Annot& a) { work.push_back(a.term.get()); },
                   [&](const auto&) {},
               },
               n->kind);
  }
  return out;
}

// Tarjan's algorithm with an explicit stack of (vertex, next successor) frames, so long
// chains of calls never recurse on the host stack.
std::vector<std::vector<Sym>> tarjan_sccs(const std::vector<Sym>& vertices,
                                          const std::function<std::vector<Sym>(Sym)>& successors) {
  struct Info {
    // An index of -1 means not visited yet; low is the smallest index known to be reachable among
    // vertices still on the stack.
    int index = -1;
    int low = 0;
    bool on_stack = false;
  };
  std::unordered_map<Sym, Info> info;
  std::vector<Sym> stack;
  std::vector<std::vector<Sym>> components;  // newest last; reversed at the end
  int counter = 0;
  struct Frame {
    Sym v;
    std::vector<Sym> succ;
    size_t next = 0;
  };
  for (Sym root : vertices) {
    if (info[root].index >= 0) continue;
    std::vector<Frame> frames;
    // Pushing a frame can move the vector and leave the caller's f dangling, so f.next is advanced
    // before the call and f is fetched anew on the next round. References into info stay valid
    // when the map grows.
    auto enter = [&](Sym v) {
      Info& i = info[v];
      i.index = i.low = counter++;
      i.on_stack = true;
      stack.push_back(v);
      frames.push_back({v, successors(v), 0});
    };
    enter(root);
    while (!frames.empty()) {
      Frame& f = frames.back();
      if (f.next < f.succ.size()) {
        Sym w = f.succ[f.next++];
        Info& wi = info[w];
        if (wi.index < 0) {
          enter(w);
        } else if (wi.on_stack) {
          Info& vi = info[f.v];
          vi.low = std::min(vi.low, wi.index);
        }
        continue;
      }
      Sym v = f.v;
      frames.pop_back();
      Info& vi = info[v];
      // v is the first-visited vertex of its component, and everything above it on the stack
      // belongs to it. If f calls g, and g calls f then h, the indices are 0, 1, 2: h is popped
      // alone, then g's low of 0 reaches f, and f pops both as f, g.
      if (vi.low == vi.index) {
        std::vector<Sym> comp;
        while (true) {
          Sym w = stack.back();
          stack.pop_back();
          info[w].on_stack = false;
          comp.insert(comp.begin(), w);
          if (w == v) break;
        }
        components.push_back(std::move(comp));
      }
      if (!frames.empty()) {
        Info& pi = info[frames.back().v];
        pi.low = std::min(pi.low, vi.low);
      }
    }
  }
  // Components complete callees first, so reversing puts callers before the components they call.
  std::reverse(components.begin(), components.end());
  return components;
}

void compute_sccs(const std::vector<std::pair<Sym, CoreTerm>>& bindings) {
  OrderedMap<Sym, std::pair<int, CoreTerm>> cand;
  for (const auto& [name, rhs] : bindings) {
    int n = fn_arity(rhs);
    // Only functions can join a group, and the first function binding of a repeated name is the
    // one kept.
    if (n >= 1 && !cand.find(name)) cand.set(name, {n, fn_body(rhs)});
  }
  if (cand.size() < 2) return;
  std::vector<Sym> vertices;
  for (const auto& [name, c] : cand) vertices.push_back(name);
  auto succ = [&](Sym f) {
    NameSet out;
    // An edge needs a call with exactly as many arguments as the target has parameters: for a
    // two-parameter g, neither g x nor g x y z links the two. The set also drops repeated targets.
    for (const auto& [g, m] : tail_targets(cand.find(f)->second))
      if (const auto* c = cand.find(g); c && c->first == m) out.insert(g);
    return std::vector<Sym>(out.begin(), out.end());
  };
  State& s = state();
  for (const std::vector<Sym>& comp : tarjan_sccs(vertices, succ)) {
    // A function that tail-calls only itself forms a component of one and gets no group number.
    if (comp.size() < 2) continue;
    int number = s.next_group++;
    for (Sym x : comp) Layer_journal::replace(s.tables.groups, x, number);
  }
}

// Handles each LetRec or LetTop on its own, at any depth, so functions bound by different nodes
// never share a group, while those in separate groups of one LetTop can.
void scan_sccs_local(const CoreTerm& t) {
  std::vector<CoreBinding> scratch;
  walk(t, [&](const CoreTerm& n) {
    const CoreTerm* scope = nullptr;
    if (const std::vector<CoreBinding>* bs = group_bindings(n, scratch, &scope)) {
      std::vector<std::pair<Sym, CoreTerm>> list;
      list.reserve(bs->size());
      for (const CoreBinding& b : *bs) list.emplace_back(b.name, b.rhs);
      compute_sccs(list);
    }
  });
}

}  // namespace zorv::Js_backend
