// The free names of Core terms, the strongly connected components of a graph of names,
// and the dependency order of a list of bindings: every group comes after the groups it
// refers to, and bindings that refer to each other share one group. Unqualified
// references are resolved through enclosing namespaces, effect operations and the
// implementations of the interfaces a binding uses.
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "common/qname.h"
#include "core/core_term.h"
#include "elaborator/elaborator.h"

namespace zorv::Elaborator {

namespace {

// The Sym of a known name, interned once per name.
Sym known_sym(Known_names k) {
  static const std::vector<Sym> syms = [] {
    std::vector<Sym> out;
    for (size_t i = 0; i < Known_names::count; ++i)
      out.emplace_back(Known_names::name(Known_names(static_cast<Known_names::Id>(i))));
    return out;
  }();
  return syms[static_cast<size_t>(k.which)];
}

// Free names collected in one walk: a name counts when no enclosing binder of the walk
// binds it, which gives the same answer as taking set differences at every binder.
class Free_walk {
 public:
  // The free names in no particular order; callers that need one sort them.
  std::unordered_set<Sym> free;
  // Present: only this name is collected (a membership question needs no whole set), and
  // the walk stops at its first free occurrence.
  std::optional<Sym> only;

  void term(const CoreTerm& t) {
    if (found_) return;
    Core::check_depth(t->span);
    std::visit(overloaded{
                   [](const Kind::IntLit&) {},
                   [](const Kind::DoubleLit&) {},
                   [](const Kind::CharLit&) {},
                   [](const Kind::StringLit&) {},
                   [&](const Kind::Var& x) { use(x.name); },
                   [&](const Kind::Known& x) { use(known_sym(x.name)); },
                   [&](const Kind::Con& x) {
                     use(x.key);
                     for (const CoreTerm& a : x.args) term(a);
                   },
                   [&](const Kind::Delay& x) { term(x.term); },
                   [&](const Kind::Force& x) { term(x.term); },
                   [&](const Kind::App& x) {
                     term(x.fn);
                     term(x.arg);
                   },
                   [&](const Kind::Lam& x) {
                     bind(x.binder.name);
                     term(x.body);
                     unbind(x.binder.name);
                   },
                   [&](const Kind::Let& x) {
                     term(x.rhs);
                     bind(x.name);
                     term(x.body);
                     unbind(x.name);
                   },
                   [&](const Kind::LetRec& x) {
                     for (const CoreBinding& b : x.bindings) bind(b.name);
                     term(x.body);
                     for (const CoreBinding& b : x.bindings) term(b.rhs);
                     for (const CoreBinding& b : x.bindings) unbind(b.name);
                   },
                   [&](const Kind::LetTop& x) {
                     for (const BindingGroup& g : x.groups)
                       for (const CoreBinding& b : g.bindings) bind(b.name);
                     term(x.body);
                     for (const BindingGroup& g : x.groups)
                       for (const CoreBinding& b : g.bindings) term(b.rhs);
                     for (const BindingGroup& g : x.groups)
                       for (const CoreBinding& b : g.bindings) unbind(b.name);
                   },
                   [&](const Kind::Prim& x) {
                     for (const CoreTerm& a : x.args) term(a);
                   },
                   [&](const Kind::Case& x) {
                     term(x.scrutinee);
                     for (const CaseArm& arm : x.arms) under(Core::pat_vars(arm.pattern), arm.body);
                   },
                   [&](const Kind::CaseMulti& x) {
                     for (const CoreTerm& s : x.scrutinees) term(s);
                     for (const CaseRow& row : x.rows) {
                       std::vector<Sym> names;
                       for (const CorePattern& p : row.patterns) {
                         std::vector<Sym> more = Core::pat_vars(p);
                         names.insert(names.end(), more.begin(), more.end());
                       }
                       under(names, row.body);
                     }
                   },
                   [&](const Kind::Handle& x) {
                     term(x.body);
                     for (const HandlerClause& c : x.clauses) {
                       std::vector<Sym> names = c.params;
                       names.push_back(c.resume);
                       under(names, c.body);
                       use(c.op_binding);
                     }
                     if (x.value) under({x.value->binder}, x.value->body);
                   },
                   [&](const Kind::Annot& x) { term(x.term); },
                   [](const Kind::DictHole&) {},
                   [](const Kind::Hole&) {},
                   [&](const Kind::Do& x) {
                     std::vector<Sym> bound_here;
                     for (const CoreStmt& s : x.stmts) {
                       std::visit(overloaded{
                                      [&](const Stmt::LetStmt& l) {
                                        term(l.term);
                                        bind(l.name);
                                        bound_here.push_back(l.name);
                                      },
                                      [&](const Stmt::Bind& b) {
                                        term(b.term);
                                        for (Sym n : Core::pat_vars(b.pattern)) {
                                          bind(n);
                                          bound_here.push_back(n);
                                        }
                                      },
                                      [&](const Stmt::Line& l) { term(l.term); },
                                  },
                                  s);
                     }
                     for (Sym n : bound_here) unbind(n);
                   },
                   [&](const Kind::Site& x) { term(x.term); },
               },
               t->kind);
  }

 private:
  std::unordered_map<Sym, int> bound_;

  bool found_ = false;

  void use(Sym name) {
    if (only) {
      if (name == *only && only_bound_ == 0) found_ = true, free.insert(name);
      return;
    }
    auto it = bound_.find(name);
    if (it == bound_.end() || it->second == 0) free.insert(name);
  }
  // With `only`, the one name's binding depth is all the walk needs.
  int only_bound_ = 0;
  void bind(Sym name) {
    if (only) {
      if (name == *only) ++only_bound_;
      return;
    }
    ++bound_[name];
  }
  void unbind(Sym name) {
    if (only) {
      if (name == *only) --only_bound_;
      return;
    }
    --bound_[name];
  }
  void under(const std::vector<Sym>& names, const CoreTerm& body) {
    for (Sym n : names) bind(n);
    term(body);
    for (Sym n : names) unbind(n);
  }
};

// Qualified names by their bare part, for the names whose bare part differs from them.
using Bare_index = std::unordered_map<Sym, std::vector<Sym>>;

template <typename Keys>
Bare_index index_by_bare(const Keys& keys) {
  Bare_index out;
  for (const auto& entry : keys) {
    Sym k = entry.first;
    std::string bare = Qname::bare_of(k.view());
    if (bare != k.view()) out[Sym(bare)].push_back(k);
  }
  return out;
}

bool unqualified(Sym name) { return !Qname::namespace_dot(name.view()).has_value(); }

}  // namespace

Name_set collect_free_vars_core(const CoreTerm& t) {
  Free_walk walk;
  walk.term(t);
  return Name_set(walk.free.begin(), walk.free.end());
}

Name_set collect_bound_vars_pat(const CorePattern& p) {
  std::vector<Sym> names = Core::pat_vars(p);
  return Name_set(names.begin(), names.end());
}

bool is_self_recursive_binding(const CoreBinding& b) {
  Free_walk walk;
  walk.only = b.name;
  walk.term(b.rhs);
  return !walk.free.empty();
}

std::vector<std::vector<Sym>> tarjan_scc(const std::vector<Sym>& nodes, const Name_graph& graph) {
  // The recursive visit kept on an explicit stack of frames, so long chains of first visits
  // need no host stack; the order of components and of names inside them is the recursive one.
  struct Frame {
    Sym v;
    std::vector<Sym> succs;
    size_t next = 0;
  };
  // Per visited name: its visit index, its low link and whether it is on the stack.
  struct Mark {
    int index = 0;
    int low = 0;
    bool on_stack = false;
  };
  std::unordered_map<Sym, Mark> marks;
  std::vector<Sym> stack;
  std::vector<std::vector<Sym>> result;
  int counter = 0;
  std::vector<Frame> frames;

  auto enter = [&](Sym v) {
    marks[v] = Mark{counter, counter, true};
    ++counter;
    stack.push_back(v);
    Frame f{v, {}, 0};
    if (auto it = graph.find(v); it != graph.end()) f.succs.assign(it->second.begin(), it->second.end());
    frames.push_back(std::move(f));
  };

  for (Sym root : nodes) {
    if (marks.count(root)) continue;
    enter(root);
    while (!frames.empty()) {
      Frame& f = frames.back();
      if (f.next < f.succs.size()) {
        Sym w = f.succs[f.next++];
        auto it = marks.find(w);
        if (it == marks.end()) {
          enter(w);
        } else if (it->second.on_stack) {
          Mark& mv = marks[f.v];
          mv.low = std::min(mv.low, it->second.index);
        }
        continue;
      }
      Sym v = f.v;
      frames.pop_back();
      const Mark mv = marks[v];
      if (mv.low == mv.index) {
        std::vector<Sym> component;
        size_t at = stack.size();
        while (at > 0 && !(stack[at - 1] == v)) --at;
        if (at > 0) --at;
        component.assign(stack.begin() + static_cast<std::ptrdiff_t>(at), stack.end());
        for (Sym n : component) marks[n].on_stack = false;
        stack.resize(at);
        result.push_back(std::move(component));
      }
      if (!frames.empty()) {
        Mark& mp = marks[frames.back().v];
        mp.low = std::min(mp.low, mv.low);
      }
    }
  }
  return result;
}

std::vector<std::string> enclosing(std::string_view ns) {
  std::vector<std::string> out;
  std::string cur(ns);
  while (!cur.empty()) {
    out.push_back(cur);
    std::string up = Qname::namespace_of(cur);
    if (up == cur) break;
    cur = std::move(up);
  }
  return out;
}

void add_iface_impls(const Impl_table& impls, Sym iface, std::unordered_set<Sym>& names) {
  if (const std::vector<Sym>* list = impls.find(iface)) names.insert(list->begin(), list->end());
}

Elab<TopGroups> topo_sort_bindings(const std::vector<TopBinding>& bindings, const IfaceEnv* ifaces,
                                   const Impl_table* impls, const OrderedMap<Sym, Sym>* homes) {
  const IfaceEnv empty_ifaces;
  const Impl_table empty_impls;
  const OrderedMap<Sym, Sym> empty_homes;
  const IfaceEnv& env = ifaces ? *ifaces : empty_ifaces;
  const Impl_table& impl_table = impls ? *impls : empty_impls;
  const OrderedMap<Sym, Sym>& home_table = homes ? *homes : empty_homes;

  std::unordered_set<Sym> all_names;
  std::vector<Sym> order;
  std::unordered_map<Sym, size_t> last_of;
  for (size_t i = 0; i < bindings.size(); ++i) {
    all_names.insert(bindings[i].name);
    order.push_back(bindings[i].name);
    last_of[bindings[i].name] = i;
  }
  const Bare_index ops_by_bare = index_by_bare(registries().effect_ops);
  const Bare_index methods_by_bare = index_by_bare(env.methods);

  Name_graph graph;
  // One walk for every binding: its binder counts are back at zero after each term, so
  // only the free set is cleared in between.
  Free_walk walk;
  std::vector<bool> self_recursive(bindings.size());
  for (size_t i = 0; i < bindings.size(); ++i) {
    const TopBinding& b = bindings[i];
    walk.free.clear();
    walk.term(b.rhs);
    const std::unordered_set<Sym>& free = walk.free;
    self_recursive[i] = free.count(b.name) != 0;
    Name_set deps;
    for (Sym x : free)
      if (all_names.count(x)) deps.insert(x);
    const std::vector<std::string> namespaces = enclosing(Core::binding_namespace(home_table, b.name));
    for (Sym x : free) {
      if (!unqualified(x)) continue;
      // A name never interned names no binding: looking it up interns nothing.
      for (const std::string& ns : namespaces)
        if (std::optional<Sym> q = Sym::find(Qname::qualify(ns, x.view())); q && all_names.count(*q)) deps.insert(*q);
      if (auto it = ops_by_bare.find(x); it != ops_by_bare.end())
        for (Sym k : it->second)
          if (all_names.count(k)) deps.insert(k);
    }
    std::unordered_set<Sym> used_impls;
    for (Sym x : free) {
      if (const Sym* iface = env.methods.find(x)) {
        add_iface_impls(impl_table, *iface, used_impls);
      } else if (unqualified(x)) {
        if (auto it = methods_by_bare.find(x); it != methods_by_bare.end())
          for (Sym k : it->second) add_iface_impls(impl_table, *env.methods.find(k), used_impls);
      }
      if (const auto* cs = env.constraints.find(x))
        for (const auto& c : *cs) add_iface_impls(impl_table, c.first, used_impls);
    }
    for (Sym i : used_impls)
      if (all_names.count(i)) deps.insert(i);
    deps.erase(b.name);
    graph[b.name] = std::move(deps);
  }

  TopGroups groups;
  for (const std::vector<Sym>& component : tarjan_scc(order, graph)) {
    std::vector<TopBinding> group;
    for (Sym n : component) {
      const size_t i = last_of.at(n);
      group.push_back(bindings[i]);
      group.back().self_recursive = self_recursive[i];
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

}  // namespace zorv::Elaborator
