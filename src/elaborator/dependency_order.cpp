// The free names of Core terms, the strongly connected components of a graph of names,
// and the dependency order of a list of bindings: every group comes after the groups it
// refers to, and bindings that refer to each other share one group. Unqualified
// references are resolved through enclosing namespaces, effect operations and the
// implementations of the interfaces a binding uses.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include "common/qname.h"
#include "core/core_term.h"
#include "core/pattern_vars.h"
#include "elaborator/elaborator.h"
#include "elaborator/literals.h"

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

}  // namespace

// Free names collected in one walk: a name counts when no enclosing binder of the walk
// binds it, which gives the same answer as taking set differences at every binder.
class Free_walk {
 public:
  // The free names, each once, in the order first met; callers that need another order sort
  // them.
  std::vector<Sym> free;
  // Present: only this name is collected (a membership question needs no whole set), and
  // the walk stops at its first free occurrence.
  std::optional<Sym> only;
  // Present: the walk reads each number literal as the literal rewrite leaves it (the names its
  // rewrite refers to), and marks the nodes with such a literal at or below them
  // (literal_below_mark).
  struct Literals {
    bool ints;
    bool floats;
  };
  std::optional<Literals> literals;

  // Empties `free` for the walk of another term. The binder counts are back at zero after
  // each whole term, so the table of names is kept.
  void restart() {
    free.clear();
    ++pass_;
  }

  void term(const CoreTerm& t) {
    if (!literals) return walk(t);
    const size_t before = literals_met_;
    walk(t);
    if (literals_met_ != before) t->scratch.word = literal_below_mark;
  }

 private:
  size_t literals_met_ = 0;

  void literal(const CoreTerm& t) {
    if (!literals) return;
    const std::vector<Sym>& names = literal_rewrite_names(*t, literals->ints, literals->floats);
    if (names.empty()) return;
    ++literals_met_;
    for (Sym n : names) use(n);
  }

  void walk(const CoreTerm& t) {
    if (found_) return;
    Core::check_depth(t->span);
    // A pattern's variables are bound and unbound as the pattern is walked: no list of them.
    auto bind_one = [this](Sym n) { bind(n); };
    auto unbind_one = [this](Sym n) { unbind(n); };
    std::visit(overloaded{
                   [&](const Kind::IntLit&) { literal(t); },
                   [&](const Kind::DoubleLit&) { literal(t); },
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
                     for (const CaseArm& arm : x.arms) {
                       Core::each_pat_var(arm.pattern, bind_one);
                       term(arm.body);
                       Core::each_pat_var(arm.pattern, unbind_one);
                     }
                   },
                   [&](const Kind::CaseMulti& x) {
                     for (const CoreTerm& s : x.scrutinees) term(s);
                     for (const CaseRow& row : x.rows) {
                       for (const CorePattern& p : row.patterns) Core::each_pat_var(p, bind_one);
                       term(row.body);
                       for (const CorePattern& p : row.patterns) Core::each_pat_var(p, unbind_one);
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

  // Per name met: how many enclosing binders of the walk bind it, and the last pass (`pass_`)
  // that put it in `free`. One table answers both questions with one lookup per name met.
  struct Name_state {
    int bound = 0;
    uint32_t listed = 0;
  };
  std::unordered_map<Sym, Name_state> names_;
  uint32_t pass_ = 1;

  bool found_ = false;

  void use(Sym name) {
    if (only) {
      if (name == *only && only_bound_ == 0) found_ = true, free.push_back(name);
      return;
    }
    Name_state& s = names_[name];
    if (s.bound == 0 && s.listed != pass_) {
      s.listed = pass_;
      free.push_back(name);
    }
  }
  // With `only`, the one name's binding depth is all the walk needs.
  int only_bound_ = 0;
  void bind(Sym name) {
    if (only) {
      if (name == *only) ++only_bound_;
      return;
    }
    ++names_[name].bound;
  }
  void unbind(Sym name) {
    if (only) {
      if (name == *only) --only_bound_;
      return;
    }
    --names_[name].bound;
  }
  void under(const std::vector<Sym>& names, const CoreTerm& body) {
    for (Sym n : names) bind(n);
    term(body);
    for (Sym n : names) unbind(n);
  }
};

namespace {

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

NameSet collect_free_vars_core(const CoreTerm& t) {
  Free_walk walk;
  walk.term(t);
  return NameSet(walk.free.begin(), walk.free.end());
}

NameSet collect_bound_vars_pat(const CorePattern& p) {
  std::vector<Sym> names = Core::pat_vars(p);
  return NameSet(names.begin(), names.end());
}

std::vector<Sym> free_names_core(const CoreTerm& t) {
  Free_walk walk;
  walk.term(t);
  return std::move(walk.free);
}

Free_names_walk::Free_names_walk() : walk_(std::make_unique<Free_walk>()) {}
Free_names_walk::~Free_names_walk() = default;

std::vector<Sym> Free_names_walk::after_literals(const CoreTerm& t, bool ints, bool floats) {
  walk_->restart();
  walk_->literals = Free_walk::Literals{ints, floats};
  try {
    walk_->term(t);
  } catch (...) {
    // A walk cut short leaves binder counts behind: the next one starts from a new table.
    walk_ = std::make_unique<Free_walk>();
    throw;
  }
  return std::move(walk_->free);
}

std::vector<Sym> free_names_after_literals(const CoreTerm& t, bool ints, bool floats) {
  return Free_names_walk().after_literals(t, ints, floats);
}

bool is_self_recursive_binding(const CoreBinding& b) {
  auto mentions = [&](Sym name) {
    Free_walk walk;
    walk.only = name;
    walk.term(b.rhs);
    return !walk.free.empty();
  };
  if (mentions(b.name)) return true;
  // A binding of a namespace or of an imported module calls itself by its bare name.
  return Qname::is_qualified(b.name.view()) && mentions(Sym(Qname::bare_of(b.name.view())));
}

namespace {

// Tarjan's components over dense ids 0..n-1, visiting the roots in order and each node's
// successors in the order `succs` gives them. The recursive visit is kept on an explicit
// stack of frames, so long chains of first visits need no host stack; the order of
// components and of ids inside them is the recursive one.
std::vector<std::vector<uint32_t>> dense_scc(const std::vector<uint32_t>& roots, size_t n,
                                             const std::vector<std::vector<uint32_t>>& succs) {
  struct Frame {
    uint32_t v;
    uint32_t next;
  };
  // Per node: its visit index (-1 before the visit), its low link and whether it is on the stack.
  struct Mark {
    int index = -1;
    int low = 0;
    bool on_stack = false;
  };
  std::vector<Mark> marks(n);
  std::vector<uint32_t> stack;
  std::vector<std::vector<uint32_t>> result;
  std::vector<Frame> frames;
  int counter = 0;
  auto enter = [&](uint32_t v) {
    marks[v] = Mark{counter, counter, true};
    ++counter;
    stack.push_back(v);
    frames.push_back(Frame{v, 0});
  };
  for (uint32_t root : roots) {
    if (marks[root].index >= 0) continue;
    enter(root);
    while (!frames.empty()) {
      Frame& f = frames.back();
      const std::vector<uint32_t>& out = succs[f.v];
      if (f.next < out.size()) {
        uint32_t w = out[f.next++];
        if (marks[w].index < 0) {
          enter(w);
        } else if (marks[w].on_stack) {
          Mark& mv = marks[f.v];
          mv.low = std::min(mv.low, marks[w].index);
        }
        continue;
      }
      uint32_t v = f.v;
      frames.pop_back();
      const Mark mv = marks[v];
      if (mv.low == mv.index) {
        size_t at = stack.size();
        while (at > 0 && stack[at - 1] != v) --at;
        if (at > 0) --at;
        std::vector<uint32_t> component(stack.begin() + static_cast<std::ptrdiff_t>(at), stack.end());
        for (uint32_t m : component) marks[m].on_stack = false;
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

}  // namespace

std::vector<std::vector<Sym>> tarjan_scc(const std::vector<Sym>& nodes, const Name_graph& graph) {
  std::unordered_map<Sym, uint32_t> ids;
  std::vector<Sym> names;
  auto id_of = [&](Sym s) {
    auto [it, fresh] = ids.try_emplace(s, static_cast<uint32_t>(names.size()));
    if (fresh) names.push_back(s);
    return it->second;
  };
  std::vector<uint32_t> roots;
  for (Sym n : nodes) roots.push_back(id_of(n));
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> edges;
  for (const auto& [from, tos] : graph) {
    uint32_t f = id_of(from);
    std::vector<uint32_t> out;
    for (Sym to : tos) out.push_back(id_of(to));
    edges.emplace_back(f, std::move(out));
  }
  std::vector<std::vector<uint32_t>> succs(names.size());
  for (auto& [from, out] : edges) succs[from] = std::move(out);
  std::vector<std::vector<Sym>> result;
  for (const std::vector<uint32_t>& component : dense_scc(roots, names.size(), succs)) {
    std::vector<Sym> named;
    for (uint32_t id : component) named.push_back(names[id]);
    result.push_back(std::move(named));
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

Elab<TopGroups> topo_sort_bindings(const std::vector<TopBinding>& bindings, const IfaceEnv* ifaces,
                                   const Impl_table* impls, const OrderedMap<Sym, Sym>* homes) {
  return topo_sort_bindings(std::vector<TopBinding>(bindings), ifaces, impls, homes);
}

Elab<TopGroups> topo_sort_bindings(std::vector<TopBinding>&& bindings, const IfaceEnv* ifaces,
                                   const Impl_table* impls, const OrderedMap<Sym, Sym>* homes,
                                   const std::vector<std::optional<std::vector<Sym>>>* known_free) {
  const IfaceEnv empty_ifaces;
  const Impl_table empty_impls;
  const OrderedMap<Sym, Sym> empty_homes;
  const IfaceEnv& env = ifaces ? *ifaces : empty_ifaces;
  const Impl_table& impl_table = impls ? *impls : empty_impls;
  const OrderedMap<Sym, Sym>& home_table = homes ? *homes : empty_homes;

  // Each distinct name is a dense id (in order of first appearance) standing for the last
  // binding of that name; the graph and the component search work on ids alone.
  std::unordered_map<Sym, uint32_t> ids;
  std::vector<Sym> names;
  std::vector<size_t> last_of;
  std::vector<uint32_t> order;
  ids.reserve(bindings.size());
  for (size_t i = 0; i < bindings.size(); ++i) {
    auto [it, fresh] = ids.try_emplace(bindings[i].name, static_cast<uint32_t>(names.size()));
    if (fresh) {
      names.push_back(bindings[i].name);
      last_of.push_back(i);
    } else {
      last_of[it->second] = i;
    }
    order.push_back(it->second);
  }
  const Bare_index ops_by_bare = index_by_bare(registries().effect_ops);
  const Bare_index methods_by_bare = index_by_bare(env.methods);

  // A binding's successors: the bindings it refers to, each once, itself left out, in the
  // order of their names' bytes.
  std::vector<std::vector<uint32_t>> graph(names.size());
  // added[id] == i + 1 once id is among binding i's successors (or is binding i itself).
  std::vector<size_t> added(names.size(), 0);
  // One walk for every binding (see Free_walk::restart).
  Free_walk walk;
  std::vector<bool> self_recursive(bindings.size());
  for (size_t i = 0; i < bindings.size(); ++i) {
    const TopBinding& b = bindings[i];
    const std::vector<Sym>* given = known_free && i < known_free->size() && (*known_free)[i] ? &*(*known_free)[i] : nullptr;
    if (!given) {
      walk.restart();
      walk.term(b.rhs);
    }
    const std::vector<Sym>& free = given ? *given : walk.free;
    self_recursive[i] = std::find(free.begin(), free.end(), b.name) != free.end();
    const uint32_t self = ids.find(b.name)->second;
    std::vector<uint32_t> deps;
    added[self] = i + 1;
    auto add = [&](Sym x) {
      auto it = ids.find(x);
      if (it == ids.end() || added[it->second] == i + 1) return;
      added[it->second] = i + 1;
      deps.push_back(it->second);
    };
    auto add_impls = [&](Sym iface) {
      if (const std::vector<Sym>* list = impl_table.find(iface))
        for (Sym k : *list) add(k);
    };
    for (Sym x : free) add(x);
    const std::vector<std::string> namespaces = enclosing(Core::binding_namespace(home_table, b.name));
    for (Sym x : free) {
      if (!unqualified(x)) continue;
      // A name never interned names no binding: looking it up interns nothing.
      for (const std::string& ns : namespaces)
        if (std::optional<Sym> q = Sym::find(Qname::qualify(ns, x.view()))) {
          // A bare name inside a namespace or an imported module designates the binding's
          // own qualified name as well: that is self-recursion, which the graph cannot hold.
          if (*q == b.name) self_recursive[i] = true;
          add(*q);
        }
      if (auto it = ops_by_bare.find(x); it != ops_by_bare.end())
        for (Sym k : it->second) add(k);
    }
    for (Sym x : free) {
      if (const Sym* iface = env.methods.find(x)) {
        add_impls(*iface);
      } else if (unqualified(x)) {
        if (auto it = methods_by_bare.find(x); it != methods_by_bare.end())
          for (Sym k : it->second) add_impls(*env.methods.find(k));
      }
      if (const auto* cs = env.constraints.find(x))
        for (const auto& c : *cs) add_impls(c.first);
    }
    std::sort(deps.begin(), deps.end(), [&](uint32_t l, uint32_t r) { return names[l] < names[r]; });
    graph[self] = std::move(deps);
  }

  TopGroups groups;
  for (const std::vector<uint32_t>& component : dense_scc(order, names.size(), graph)) {
    std::vector<TopBinding> group;
    group.reserve(component.size());
    for (uint32_t id : component) {
      const size_t i = last_of[id];
      group.push_back(std::move(bindings[i]));  // each id names one binding
      group.back().self_recursive = self_recursive[i];
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

}  // namespace zorv::Elaborator
