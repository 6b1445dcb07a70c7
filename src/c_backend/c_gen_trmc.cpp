// Tail recursion modulo constructor, decided before any body is compiled: which top-level
// functions rebuild their result one cell at a time (so the function emitters can compile them
// as a destination-passing loop), and which groups of functions build one result together
// (builder groups, found as the strongly connected components of their tail calls).
#include <algorithm>

#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"
#include "support/overloaded.h"

namespace zorv::C_backend {

namespace {

// Only the outermost annotations are removed; those on subterms stay. The result is a reference
// into the tree of `t`, so the term passed in has to outlive it.
const CoreTerm& trmc_peel(const CoreTerm& t) {
  const CoreTerm* c = &t;
  while (const auto* a = std::get_if<Kind::Annot>(&(*c)->kind)) c = &a->term;
  return *c;
}

// Kinds the tail walks do not look into: trmc_ok and group_ok refuse them and tail_edges takes no
// edge from them. explain names each one separately, so a kind added here needs a line there too,
// or a refusal would be reported with the wrong reason.
bool trmc_stops(const CoreKind& k) {
  return std::holds_alternative<Kind::LetTop>(k) || std::holds_alternative<Kind::CaseMulti>(k) ||
         std::holds_alternative<Kind::Handle>(k) || std::holds_alternative<Kind::Do>(k);
}

}  // namespace

// ---- eligibility of one function ---------------------------------------------------------------

std::optional<std::vector<CoreTerm>> Generator::trmc_selfcall(Sym f, int n, const CoreTerm& e) const {
  // Yields the arguments only for a saturated call. With n = 2, `f a b` matches, while `f a` and
  // `f a b c` give nullopt, so callers then see them as a plain mention of f.
  if (n < 1) return std::nullopt;
  auto [head, args] = Core::app_spine_onto({}, e);
  const auto* v = std::get_if<Kind::Var>(&head->kind);
  if (!v || v->name != f || static_cast<int>(args.size()) != n) return std::nullopt;
  return std::move(args);
}

// Sorts a tail expression by where f occurs in it. For a one-parameter f, `Cons(h, f t)` is Cons,
// `f t` is Direct, `Cons(h, t)` is Base, and `Cons(h, f (f t))` is No, because the inner call
// would have to run as an ordinary recursive call.
Generator::Trmc_leaf Generator::trmc_leaf(Sym f, int n, const CoreTerm& e) const {
  const CoreTerm& t = trmc_peel(e);
  if (const auto* c = std::get_if<Kind::Con>(&t->kind)) {
    std::optional<size_t> hole;
    std::optional<std::vector<CoreTerm>> hole_args;
    for (size_t i = 0; i < c->args.size(); ++i)
      if (auto a = trmc_selfcall(f, n, c->args[i])) {
        if (hole) return Trmc_leaf::No;  // two self calls: a tree, not a spine
        hole = i;
        hole_args = std::move(a);
      }
    // With no hole found, `i != hole` compares against an empty optional and holds for each i, so
    // a field that mentions f without being a saturated call of it also ends in No.
    for (size_t i = 0; i < c->args.size(); ++i)
      if (i != hole && mentions(f, c->args[i])) return Trmc_leaf::No;
    if (!hole) return Trmc_leaf::Base;
    // The hole's own arguments were skipped above, so they are checked here: they are evaluated
    // before the loop restarts and may not call f themselves.
    for (const CoreTerm& a : *hole_args)
      if (mentions(f, a)) return Trmc_leaf::No;
    return Trmc_leaf::Cons;
  }
  if (std::holds_alternative<Kind::App>(t->kind)) {
    if (auto args = trmc_selfcall(f, n, e)) {
      for (const CoreTerm& a : *args)
        if (mentions(f, a)) return Trmc_leaf::No;
      return Trmc_leaf::Direct;
    }
  }
  // An application that is not a saturated self call lands here too, so a partial application of f
  // or f passed as an argument is refused, while a call of some other function is a plain base
  // value.
  return mentions(f, e) ? Trmc_leaf::No : Trmc_leaf::Base;
}

// Walks the tail positions and refuses as soon as f turns up anywhere else. `found` is only ever
// set, never cleared, and may be left true by a walk that later fails, so it means something only
// together with a true result.
bool Generator::trmc_ok(Sym f, int n, bool& found, const CoreTerm& e) const {
  Core::check_depth(e->span);
  const CoreTerm& t = trmc_peel(e);
  if (const auto* l = std::get_if<Kind::Let>(&t->kind)) return !mentions(f, l->rhs) && trmc_ok(f, n, found, l->body);
  if (const auto* r = std::get_if<Kind::LetRec>(&t->kind)) {
    for (const CoreBinding& b : r->bindings)
      if (mentions(f, b.rhs)) return false;
    return trmc_ok(f, n, found, r->body);
  }
  if (const auto* c = std::get_if<Kind::Case>(&t->kind)) {
    // A two-way Bool test may have any scrutinee that does not mention f. The other cases need a
    // plain variable as scrutinee, simple branches and at least one arm.
    if (auto b = bool_if(c->arms)) {
      if (mentions(f, c->scrutinee)) return false;
      return trmc_ok(f, n, found, b->first) && trmc_ok(f, n, found, b->second);
    }
    const auto* x = std::get_if<Kind::Var>(&c->scrutinee->kind);
    if (!x || x->name == f || !simple_branches(c->arms) || c->arms.empty()) return false;
    for (const CaseArm& arm : c->arms)
      if (!trmc_ok(f, n, found, arm.body)) return false;
    return true;
  }
  // A delayed tail is judged by its body, as if the Delay were not there; `ok` below treats it the
  // same way.
  if (const auto* d = std::get_if<Kind::Delay>(&t->kind)) return trmc_ok(f, n, found, d->term);
  if (trmc_stops(t->kind)) return false;
  switch (trmc_leaf(f, n, e)) {
    case Trmc_leaf::No: return false;
    case Trmc_leaf::Cons: found = true; return true;
    case Trmc_leaf::Base:
    case Trmc_leaf::Direct: return true;
  }
  return false;
}

// A function whose tail calls are all Direct passes trmc_ok but leaves `found` false, so at least
// one tail must build a constructor around the self call. The walk has to come first in the `&&`,
// since it is what sets `found`.
bool Generator::is_trmc(Sym f, int n, const CoreTerm& body) const {
  if (!sw.trmc_on || n < 1) return false;
  bool found = false;
  return trmc_ok(f, n, found, body) && found;
}

// ---- builder groups -----------------------------------------------------------------------------

std::optional<std::pair<Sym, std::vector<CoreTerm>>> Generator::group_call(const Member_set& members,
                                                                           const CoreTerm& e) const {
  // The counterpart of trmc_selfcall for a set of functions: the required argument count comes
  // from top_arity of whichever member is called, as members may differ in arity. Members without
  // parameters never match.
  auto [head, args] = Core::app_spine_onto({}, e);
  const auto* v = std::get_if<Kind::Var>(&head->kind);
  if (!v || !members.count(v->name)) return std::nullopt;
  auto a = top_arity.find(v->name);
  if (a == top_arity.end() || a->second < 1 || static_cast<int>(args.size()) != a->second) return std::nullopt;
  return std::make_pair(v->name, std::move(args));
}

// Unlike trmc_leaf this never answers No. A constructor with two member calls, such as `Node(g l,
// h r)`, or a member mentioned in some other place makes the leaf a Base, and those calls stay
// ordinary ones.
Generator::Group_leaf Generator::group_leaf(const Member_set& members, const CoreTerm& e) const {
  const CoreTerm& t = trmc_peel(e);
  if (const auto* c = std::get_if<Kind::Con>(&t->kind)) {
    std::optional<Sym> g;
    int calls = 0;
    for (const CoreTerm& a : c->args)
      if (auto call = group_call(members, a)) {
        ++calls;
        g = call->first;
      }
    if (calls == 1) return {Trmc_leaf::Cons, *g};
    return {Trmc_leaf::Base, Sym()};
  }
  if (std::holds_alternative<Kind::App>(t->kind))
    if (auto call = group_call(members, t)) return {Trmc_leaf::Direct, call->first};
  return {Trmc_leaf::Base, Sym()};
}

// More lenient than trmc_ok about mentions: let and letrec right-hand sides and Bool scrutinees
// may call members freely. Only the shape of the tail positions can make it fail; leaves never do.
bool Generator::group_ok(const Member_set& members, bool& found, const CoreTerm& e) const {
  Core::check_depth(e->span);
  const CoreTerm& t = trmc_peel(e);
  if (const auto* l = std::get_if<Kind::Let>(&t->kind)) return group_ok(members, found, l->body);
  if (const auto* r = std::get_if<Kind::LetRec>(&t->kind)) return group_ok(members, found, r->body);
  if (const auto* c = std::get_if<Kind::Case>(&t->kind)) {
    if (auto b = bool_if(c->arms)) return group_ok(members, found, b->first) && group_ok(members, found, b->second);
    const auto* x = std::get_if<Kind::Var>(&c->scrutinee->kind);
    if (!x || members.count(x->name) || !simple_branches(c->arms) || c->arms.empty()) return false;
    // Stricter than trmc_ok here: the matched variable may not occur in any arm, so an arm such as
    // `g xs` under `case xs` rules the whole group out.
    for (const CaseArm& arm : c->arms)
      if (mentions(x->name, arm.body) || !group_ok(members, found, arm.body)) return false;
    return true;
  }
  if (const auto* d = std::get_if<Kind::Delay>(&t->kind)) return group_ok(members, found, d->term);
  if (trmc_stops(t->kind)) return false;
  if (group_leaf(members, e).kind == Trmc_leaf::Cons) found = true;
  return true;
}

// A one-level label for failure messages, with no descent into subterms: a variable g applied to
// two arguments gives "App g/2". Annotations are peeled first, so the Annot case is there only
// because the visit must cover every kind.
std::string Generator::summ(const CoreTerm& e) const {
  const CoreTerm& t = trmc_peel(e);
  return std::visit(
      overloaded{
          [](const Kind::IntLit&) -> std::string { return "Lit"; },
          [](const Kind::DoubleLit&) -> std::string { return "Lit'"; },
          [](const Kind::CharLit&) -> std::string { return "Lit'"; },
          [](const Kind::StringLit&) -> std::string { return "Lit'"; },
          [](const Kind::Var& v) -> std::string { return "Var " + std::string(v.name.view()); },
          [](const Kind::Known& k) -> std::string { Core::ref_after_typing(k.name); },
          [](const Kind::Con& c) -> std::string {
            return "Con " + std::string(c.key.view()) + "/" + num(static_cast<int64_t>(c.args.size()));
          },
          [](const Kind::Delay&) -> std::string { return "Delay"; },
          [](const Kind::Force&) -> std::string { return "Force"; },
          [&](const Kind::App&) -> std::string {
            auto [head, args] = Core::app_spine_onto({}, t);
            if (const auto* v = std::get_if<Kind::Var>(&head->kind))
              return "App " + std::string(v->name.view()) + "/" + num(static_cast<int64_t>(args.size()));
            return "App <expr>";
          },
          [](const Kind::Lam&) -> std::string { return "Lam"; },
          [](const Kind::Let&) -> std::string { return "Let"; },
          [](const Kind::LetRec&) -> std::string { return "LetRecGroup"; },
          [](const Kind::LetTop&) -> std::string { return "LetTop"; },
          [](const Kind::Prim&) -> std::string { return "Prim"; },
          [](const Kind::Case&) -> std::string { return "Case"; },
          [](const Kind::CaseMulti&) -> std::string { return "Case_multi"; },
          [](const Kind::Handle&) -> std::string { return "Handle"; },
          [](const Kind::Annot&) -> std::string { return "Ann"; },
          [](const Kind::DictHole&) -> std::string { return "DictHole"; },
          [](const Kind::Hole&) -> std::string { return "Hole"; },
          [](const Kind::Do&) -> std::string { return "EffSeq"; },
          [](const Kind::Site&) -> std::string { return "Container_site"; },
      },
      t->kind);
}

// Repeats the walk of group_ok and returns the first reason for a refusal, or nullopt if the shape
// is accepted. The two must change together: a check added only to group_ok would surface as the
// fallback reason in analyse_groups.
std::optional<std::string> Generator::explain(const Member_set& members, const CoreTerm& e) const {
  Core::check_depth(e->span);
  const CoreTerm& t = trmc_peel(e);
  const CoreKind& k = t->kind;
  if (const auto* l = std::get_if<Kind::Let>(&k)) return explain(members, l->body);
  if (const auto* r = std::get_if<Kind::LetRec>(&k)) return explain(members, r->body);
  if (const auto* d = std::get_if<Kind::Delay>(&k)) return explain(members, d->term);
  if (std::holds_alternative<Kind::LetTop>(k)) return "LetTop";
  if (std::holds_alternative<Kind::CaseMulti>(k)) return "Case_multi";
  if (std::holds_alternative<Kind::Handle>(k)) return "Handle";
  if (std::holds_alternative<Kind::Do>(k)) return "EffSeq";
  const auto* c = std::get_if<Kind::Case>(&k);
  if (!c) return std::nullopt;
  if (auto b = bool_if(c->arms)) {
    if (auto why = explain(members, b->first)) return why;
    return explain(members, b->second);
  }
  const auto* x = std::get_if<Kind::Var>(&c->scrutinee->kind);
  if (!x) return "case scrut not a Var: " + summ(c->scrutinee);
  if (members.count(x->name)) return "member as case-scrut";
  if (!simple_branches(c->arms)) return "non-simple case branches";
  if (c->arms.empty()) return "empty case";
  for (const CaseArm& arm : c->arms) {
    if (mentions(x->name, arm.body)) return "case-scrut " + std::string(x->name.view()) + " free in branch body";
    if (auto why = explain(members, arm.body)) return why;
  }
  return std::nullopt;
}

// Collects more than group_ok would accept: arms are followed whatever the scrutinee is, and each
// candidate call in a constructor counts, even when there are several. The edges only propose
// groups; group_ok decides on them afterwards.
Generator::Member_set Generator::tail_edges(const Member_set& candidates, const CoreTerm& body) const {
  Member_set out;
  const CoreTerm* e = &body;
  // The tail positions form a tree (case arms); a work list keeps the walk off the C stack.
  std::vector<const CoreTerm*> todo{e};
  while (!todo.empty()) {
    const CoreTerm& t = trmc_peel(*todo.back());
    todo.pop_back();
    const CoreKind& k = t->kind;
    if (const auto* l = std::get_if<Kind::Let>(&k)) {
      todo.push_back(&l->body);
    } else if (const auto* r = std::get_if<Kind::LetRec>(&k)) {
      todo.push_back(&r->body);
    } else if (const auto* c = std::get_if<Kind::Case>(&k)) {
      for (const CaseArm& arm : c->arms) todo.push_back(&arm.body);
    } else if (const auto* d = std::get_if<Kind::Delay>(&k)) {
      todo.push_back(&d->term);
    } else if (trmc_stops(k)) {
    } else if (const auto* con = std::get_if<Kind::Con>(&k)) {
      for (const CoreTerm& a : con->args)
        if (auto call = group_call(candidates, a)) out.insert(call->first);
    } else if (std::holds_alternative<Kind::App>(k)) {
      if (auto call = group_call(candidates, t)) out.insert(call->first);
    }
  }
  return out;
}

// Components come out callers first. With edges a→b, b→a and b→c, starting at a: c closes first
// with index 2, then a and b close together because b's low drops to 0. Reversing gives {a, b},
// {c}.
std::vector<std::vector<Sym>> Generator::tail_components(const Member_set& candidates,
                                                         const std::unordered_map<Sym, Member_set>& edges) const {
  // Tarjan's search with an explicit stack of frames (a candidate and the next successor to
  // try), so a chain of many candidates does not recurse once per candidate.
  struct Node {
    // An index of -1 marks a node not visited yet. `low` is the smallest index known to be
    // reachable through nodes still on the stack; a node whose low equals its own index is the
    // first visited of its component.
    int index = -1, low = 0;
    bool on_stack = false;
  };
  std::unordered_map<Sym, Node> nodes;
  std::vector<Sym> stack;
  std::vector<std::vector<Sym>> finished;  // in completion order; reversed at the end
  int counter = 0;
  struct Frame {
    Sym v;
    std::vector<Sym> succ;
    size_t next = 0;
  };
  auto successors = [&](Sym v) {
    auto it = edges.find(v);
    return it == edges.end() ? std::vector<Sym>{} : std::vector<Sym>(it->second.begin(), it->second.end());
  };
  for (Sym root : candidates) {
    if (nodes[root].index >= 0) continue;
    std::vector<Frame> frames;
    // Pushing a frame can reallocate `frames`, so a Frame reference taken before this call may
    // dangle afterwards. References into `nodes` stay valid, since unordered_map does not move its
    // elements on insertion.
    auto open = [&](Sym v) {
      Node& n = nodes[v];
      n.index = n.low = counter++;
      n.on_stack = true;
      stack.push_back(v);
      frames.push_back(Frame{v, successors(v), 0});
    };
    open(root);
    while (!frames.empty()) {
      Frame& f = frames.back();
      if (f.next < f.succ.size()) {
        // The position is advanced before `open`, as `f` may no longer be usable after it; the
        // loop then continues and fetches the top frame again.
        const Sym w = f.succ[f.next++];
        Node& nw = nodes[w];
        if (nw.index < 0) {
          open(w);
        } else if (nw.on_stack) {
          // Only nodes still on the stack may lower `low`. An edge into a component that is
          // already closed leads nowhere back, and counting it would keep v from closing its own
          // component.
          Node& nv = nodes[f.v];
          nv.low = std::min(nv.low, nw.index);
        }
        continue;
      }
      // Copied out because `f` refers to the frame removed on the next line.
      const Sym v = f.v;
      frames.pop_back();
      Node& nv = nodes[v];
      if (nv.low == nv.index) {
        // v sits near the top: search from there.
        auto at = stack.end();
        while (*(at - 1) != v) --at;
        // The search stops one past v; this step includes v itself. For a stack of a, b and v = a,
        // the component is {a, b}.
        --at;
        std::vector<Sym> comp(at, stack.end());
        for (Sym m : comp) nodes[m].on_stack = false;
        stack.erase(at, stack.end());
        finished.push_back(std::move(comp));
      }
      if (!frames.empty()) {
        // After the pop the top frame is the caller of v. If v has just closed a component, its
        // low is its own index, which is larger than the parent's low, so the update changes
        // nothing.
        Node& parent = nodes[frames.back().v];
        parent.low = std::min(parent.low, nodes[v].low);
      }
    }
  }
  std::reverse(finished.begin(), finished.end());
  return finished;
}

// Fills trmc_groups and trmc_group_list. It reads top_arity through group_call and also top_defs,
// so both must be complete before it runs.
void Generator::analyse_groups() {
  if (!sw.builder_trmc_on) return;
  Member_set candidates;
  for (const auto& [name, rhs] : defs)
    if (is_reachable(name) && C_ownership::arity_of(rhs) >= 1 && !worker_params.contains(name)) candidates.insert(name);
  std::unordered_map<Sym, CoreTerm> bodies;
  // Bodies are stored without their leading lambdas, as the tail walks expect: a Lam is a leaf to
  // them and would hide all calls below it.
  for (const auto& [name, rhs] : defs)
    if (candidates.count(name) && !bodies.count(name))
      bodies.emplace(name, C_ownership::strip_lams(C_ownership::arity_of(rhs), rhs).second);
  std::unordered_map<Sym, Member_set> edges;
  for (Sym v : candidates) edges.emplace(v, tail_edges(candidates, bodies.at(v)));

  for (const std::vector<Sym>& comp : tail_components(candidates, edges)) {
    // A component of one function is no group, even if it calls itself; that is the question
    // is_trmc answers.
    if (comp.size() < 2) continue;
    std::vector<Sym> params;
    for (Sym m : comp) {
      const CoreTerm& rhs = top_defs.at(m);
      for (Sym p : C_ownership::strip_lams(C_ownership::arity_of(rhs), rhs).first) params.push_back(p);
    }
    // All members share one C frame, where the parameters of the others become locals beside those
    // of the entry, so no name may occur twice. For members with parameters (x, y) and (x),
    // sorting puts the two x side by side and the group is turned down.
    std::sort(params.begin(), params.end());
    const bool distinct = std::adjacent_find(params.begin(), params.end()) == params.end();
    const Member_set members(comp.begin(), comp.end());
    bool accepted = false;
    if (distinct) {
      bool found = false, all = true;
      // One constructor tail in any member is enough for `found`, but every member must have an
      // acceptable shape. A group that only tail-calls, without building a cell, is not accepted.
      for (Sym m : comp) all = group_ok(members, found, bodies.at(m)) && all;
      accepted = all && found;
    }
    if (accepted) {
      // The list's size before the push is the index this group is about to get, so the push has
      // to come after the loop.
      for (Sym m : comp) trmc_groups[m] = trmc_group_list.size();
      trmc_group_list.push_back(comp);
      continue;
    }
    // Groups without a `$cf_go` member that fail the checks are simply not registered. For one
    // that has such a member, failure is an error, and the code below gathers the reasons.
    const bool fused = std::any_of(comp.begin(), comp.end(), [](Sym m) { return m.view().starts_with("$cf_go"); });
    if (!fused) continue;
    std::vector<std::string> names, reasons;
    for (Sym m : comp) {
      names.emplace_back(m.view());
      if (auto why = explain(members, bodies.at(m))) reasons.push_back(std::string(m.view()) + ": " + *why);
    }
    // Reached with no reasons when each shape passed, which leaves a missing constructor tail or a
    // name clash. A clash that occurs along with a shape problem is not reported, since the shape
    // reasons fill the list first.
    if (reasons.empty()) reasons.emplace_back(distinct ? "no cons-tail in group" : "param C-name collision");
    spike_fail("builder-trmc: comp_fuse in-order group failed backend validation (lock-step breach): " +
               join(names, ",") + " — " + join(reasons, " ; "));
  }
}

// ---- the hoisted scrutinee force -----------------------------------------------------------------

bool Generator::field_declared_whnf(Sym key, int i) const {
  // Answers true only when the declared type shows that the field holds an evaluated value;
  // whatever is unknown, out of range, constrained or existential gives false.
  if (!data_env || i < 0) return false;
  const ConstructorInfo* info = data_env->constructors_by_key.find(key);
  if (!info || !info->constraints.empty() || !info->existentials.empty()) return false;
  if (static_cast<size_t>(i) >= info->fields.size()) return false;
  // Type applications are reduced to their head, so a field of type `List a` counts as its Named
  // head and passes, while a field whose type is a bare variable or Lazy does not.
  CoreType t = info->fields[static_cast<size_t>(i)];
  while (const auto* a = std::get_if<Ty::TApp>(&t->desc)) t = a->head;
  const TypeDesc& d = t->desc;
  return std::holds_alternative<Ty::Int>(d) || std::holds_alternative<Ty::Double>(d) ||
         std::holds_alternative<Ty::Char>(d) || std::holds_alternative<Ty::String>(d) ||
         std::holds_alternative<Ty::Named>(d) || std::holds_alternative<Ty::Dict>(d) ||
         std::holds_alternative<Ty::Arrow>(d);
}

// A variable counts only if it is in `evaluated`, and a constructor always does; other terms are
// left to whnf_expr.
bool Generator::recarg_whnf(const NameSet& evaluated, const CoreTerm& a) const {
  const CoreTerm& t = trmc_peel(a);
  if (const auto* v = std::get_if<Kind::Var>(&t->kind)) return evaluated.count(v->name) != 0;
  if (std::holds_alternative<Kind::Con>(t->kind)) return true;
  return whnf_expr([this](Sym f) { return known(f); }, t);
}

// Returns the arguments with which the loop would restart from this leaf, for both a direct self
// call and one inside a constructor. Two self calls in one constructor give nullopt, like a leaf
// with none.
std::optional<std::vector<CoreTerm>> Generator::selfcall_recargs(const Hoist_question& q, const CoreTerm& e) const {
  if (auto args = trmc_selfcall(q.f, q.n, e)) return args;
  if (const auto* c = std::get_if<Kind::Con>(&trmc_peel(e)->kind)) {
    std::optional<std::vector<CoreTerm>> found;
    int calls = 0;
    for (const CoreTerm& a : c->args)
      if (auto args = trmc_selfcall(q.f, q.n, a)) ++calls, found = std::move(args);
    if (calls == 1) return found;
  }
  return std::nullopt;
}

// True when each restart of the loop passes an evaluated value for parameter k. A hoisted
// scrutinee is not forced again inside the loop, so one restart with a suspension would put an
// unevaluated value in front of the constructor test.
bool Generator::ok(const Hoist_question& q, size_t k, const NameSet& evaluated, const CoreTerm& e) const {
  Core::check_depth(e->span);
  const CoreTerm& t = trmc_peel(e);
  if (const auto* l = std::get_if<Kind::Let>(&t->kind)) {
    // The let may rebind a name already known as evaluated. The new value need not be, so the name
    // is dropped for the body.
    if (!evaluated.count(l->name)) return ok(q, k, evaluated, l->body);
    NameSet without = evaluated;
    without.erase(l->name);
    return ok(q, k, without, l->body);
  }
  if (const auto* r = std::get_if<Kind::LetRec>(&t->kind)) return ok(q, k, evaluated, r->body);
  // A delayed leaf is compiled as its body in a TRMC loop, so its recursive call restarts the
  // loop like any other and must pass an evaluated value too.
  if (const auto* d = std::get_if<Kind::Delay>(&t->kind)) return ok(q, k, evaluated, d->term);
  if (const auto* c = std::get_if<Kind::Case>(&t->kind)) {
    for (const CaseArm& arm : c->arms) {
      // Each arm starts from its own copy, so that names bound in one arm do not count in the
      // next. In `case xs of Cons y yt -> Cons y (f yt)`, yt is added for its declared list type,
      // and the restart `f yt` then passes.
      NameSet inner = evaluated;
      if (const auto* p = std::get_if<Pat::Con>(&arm.pattern->desc))
        for (size_t i = 0; i < p->args.size(); ++i)
          if (const auto* v = std::get_if<Pat::Var>(&p->args[i]->desc))
            if (field_declared_whnf(p->key, static_cast<int>(i))) inner.insert(v->binder.name);
      if (!ok(q, k, inner, arm.body)) return false;
    }
    return true;
  }
  auto args = selfcall_recargs(q, e);
  // A leaf without a restart puts no demand on parameter k, so it passes.
  return !args || (k < args->size() && recarg_whnf(evaluated, (*args)[k]));
}

// The comparison is on C names because cparams holds those. The position found is later used to
// index the arguments of self calls, so cparams must be in parameter order.
std::optional<size_t> Generator::param_idx(const Hoist_question& q, Sym v) const {
  const std::string c = cname_of(v);
  for (size_t i = 0; i < q.cparams.size(); ++i)
    if (q.cparams[i] == c) return i;
  return std::nullopt;
}

// Looks through leading lets and letrecs for the first case and gives the C name of its scrutinee,
// if that is a parameter which stays evaluated on every restart.
std::optional<std::string> Generator::find(const Hoist_question& q, const CoreTerm& e) const {
  const CoreTerm* t = &trmc_peel(e);
  for (;;) {
    if (const auto* l = std::get_if<Kind::Let>(&(*t)->kind)) t = &trmc_peel(l->body);
    else if (const auto* r = std::get_if<Kind::LetRec>(&(*t)->kind)) t = &trmc_peel(r->body);
    else break;
  }
  const auto* c = std::get_if<Kind::Case>(&(*t)->kind);
  if (!c) return std::nullopt;
  const auto* x = std::get_if<Kind::Var>(&c->scrutinee->kind);
  if (!x || bool_if(c->arms)) return std::nullopt;
  // A scrutinee whose own type is Lazy is never hoisted.
  if (c->scrutinee->node_type && std::holds_alternative<Ty::Lazy>((*c->scrutinee->node_type)->desc))
    return std::nullopt;
  const std::optional<size_t> k = param_idx(q, x->name);
  // The check covers the function's whole body, not just this case, since a restart from any tail
  // reaches the same scrutinee. Nothing is assumed evaluated at the start.
  if (!k || !ok(q, *k, {}, q.body)) return std::nullopt;
  return cname_of(x->name);
}

// A nullopt result means that the scrutinee is forced within the loop as usual, which is also the
// outcome when operand_force_elide_on is off.
std::optional<std::string> Generator::trmc_hoist_target(Sym f, int n, const std::vector<std::string>& cparams,
                                                        const CoreTerm& body) const {
  if (!sw.operand_force_elide_on) return std::nullopt;
  return find(Hoist_question{f, n, cparams, body}, body);
}

}  // namespace zorv::C_backend
