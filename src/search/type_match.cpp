// Normalising types and matching them tier by tier: exact, permuted, constraints and
// effects ignored, generalised, and the permuted mixes.
#include "search/type_match.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "support/overloaded.h"

namespace zorv::Search {

using namespace Surface;

namespace type_match_detail {

using Name = std::string_view;
using TypeNode = Located<TypeDesc>;

// The type under any number of grouping parentheses, without making a node.
const TypeNode* strip(const TypeNode* t) {
  while (const auto* g = std::get_if<TParen>(&t->desc)) t = g->inner.get();
  return t;
}

// A type variable of the query (side 0) or of the entry (side 1): the two never share one.
struct Var {
  Name name;
  uint8_t side;
  friend bool operator==(const Var& a, const Var& b) { return a.side == b.side && a.name == b.name; }
  friend bool operator<(const Var& a, const Var& b) {
    return a.side != b.side ? a.side < b.side : a.name < b.name;
  }
};

enum class Kind : uint8_t { Var, Con, App, Arrow, Tuple };

// App: kids are the head then the arguments; Arrow: the parameters then the result; Tuple:
// the items.
struct Node {
  Kind kind;
  uint8_t side;  // of a variable
  uint32_t first = 0;
  uint32_t count = 0;
  Name name;  // of a variable or a constant
};

// Constraints as (interface, first variable, count) over one list of variables.
struct Facets {
  std::vector<std::tuple<Name, uint32_t, uint32_t>> constraints;
  std::vector<Var> vars;
  std::vector<std::string> effects;
  void clear() {
    constraints.clear();
    vars.clear();
    effects.clear();
  }
};

constexpr int max_alias_depth = 10;
constexpr uint32_t max_permuted = 6;

}  // namespace type_match_detail

using namespace type_match_detail;

struct Type_matcher::Impl {
  // Aliases by name, each name's in index order (the first one of the right arity wins).
  std::unordered_map<Name, std::vector<const SearchAlias*>> aliases;
  uint64_t alias_marks = 0;  // a bit per (first byte, length) of alias names: most names miss it
  std::vector<Node> nodes;
  std::vector<uint32_t> kids;
  std::vector<uint32_t> stack;  // children being gathered, before they go to kids
  std::vector<std::pair<Var, uint32_t>> subst;
  std::vector<std::pair<Name, uint32_t>> alias_params;  // the parameters of the aliases being expanded
  size_t alias_base = 0;                                 // where the innermost one's start
  uint32_t query_root = 0;
  size_t query_nodes = 0, query_kids = 0;
  Facets query_facets, entry_facets;
  std::vector<std::string> owned;  // names not held by any tree (a normalised query's)
  bool permute = false;
  bool met_permutable = false;  // a list that permuting could reorder was reached

  explicit Impl(const std::vector<SearchAlias>& list) {
    for (const SearchAlias& a : list) {
      aliases[a.name].push_back(&a);
      alias_marks |= mark_of(a.name);
    }
  }
  static uint64_t mark_of(Name name) {
    return name.empty() ? 1 : uint64_t(1) << ((static_cast<unsigned char>(name[0]) * 7u + name.size()) % 64u);
  }

  // ---- Building nodes ----

  uint32_t leaf(Kind kind, Name name, uint8_t side = 0) {
    nodes.push_back(Node{kind, side, 0, 0, name});
    return static_cast<uint32_t>(nodes.size() - 1);
  }
  // A node whose children are the stack above `mark`.
  uint32_t inner(Kind kind, size_t mark) {
    Node n{kind, 0, static_cast<uint32_t>(kids.size()), static_cast<uint32_t>(stack.size() - mark), {}};
    kids.insert(kids.end(), stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
    stack.resize(mark);
    nodes.push_back(n);
    return static_cast<uint32_t>(nodes.size() - 1);
  }
  // head applied to the stack above `mark`; applications stay flat, and no arguments leave
  // the head alone.
  uint32_t apply(uint32_t head, size_t mark) {
    if (stack.size() == mark) return head;
    if (nodes[head].kind == Kind::App) {
      Node h = nodes[head];
      stack.insert(stack.begin() + static_cast<std::ptrdiff_t>(mark), kids.begin() + h.first,
                   kids.begin() + h.first + h.count);
    } else {
      stack.insert(stack.begin() + static_cast<std::ptrdiff_t>(mark), head);
    }
    return inner(Kind::App, mark);
  }
  uint32_t kid(uint32_t node, uint32_t i) const { return kids[nodes[node].first + i]; }

  // ---- Normalising ----

  uint32_t apply_name(Name name, size_t mark, int depth, uint8_t side, Facets& facets) {
    size_t args = stack.size() - mark;
    if (depth < max_alias_depth && (alias_marks & mark_of(name)) != 0)
      if (auto it = aliases.find(name); it != aliases.end())
        for (const SearchAlias* a : it->second)
          if (a->params.size() == args) {
            // The body with the parameters standing for the arguments (and nothing else).
            size_t outer = alias_base;
            alias_base = alias_params.size();
            for (size_t i = 0; i < args; ++i) alias_params.emplace_back(a->params[i], stack[mark + i]);
            stack.resize(mark);
            uint32_t r = norm(a->body.get(), depth + 1, side, facets);
            alias_params.resize(alias_base);
            alias_base = outer;
            return r;
          }
    return apply(leaf(Kind::Con, name), mark);
  }

  // The arguments of an application spine normalised onto the stack, in order; its head.
  const TypeNode* spine(const TypeNode* t, int depth, uint8_t side, Facets& facets) {
    const auto* app = std::get_if<TApp>(&t->desc);
    if (!app) return t;
    const TypeNode* head = spine(strip(app->head.get()), depth, side, facets);
    uint32_t arg = norm(app->arg.get(), depth, side, facets);
    stack.push_back(arg);
    return head;
  }

  uint32_t norm(const TypeNode* t, int depth, uint8_t side, Facets& facets) {
    t = strip(t);
    return std::visit(
        overloaded{
            [&](const TWild&) { return leaf(Kind::Con, "_"); },
            [&](const TCon& c) { return apply_name(c.name, stack.size(), depth, side, facets); },
            [&](const TVar& v) {
              for (size_t i = alias_base; i < alias_params.size(); ++i)
                if (alias_params[i].first == v.name) return alias_params[i].second;
              return leaf(Kind::Var, v.name, side);
            },
            [&](const TApp&) {
              size_t mark = stack.size();
              const TypeNode* head = spine(t, depth, side, facets);
              if (const auto* c = std::get_if<TCon>(&head->desc)) return apply_name(c->name, mark, depth, side, facets);
              uint32_t h = norm(head, depth, side, facets);
              return apply(h, mark);
            },
            [&](const TArrow& a) {
              uint32_t left = norm(a.domain.get(), depth, side, facets);
              uint32_t right = norm(a.codomain.get(), depth, side, facets);
              size_t mark = stack.size();
              stack.push_back(left);
              if (nodes[right].kind == Kind::Arrow) {
                Node r = nodes[right];
                stack.insert(stack.end(), kids.begin() + r.first, kids.begin() + r.first + r.count);
              } else {
                stack.push_back(right);
              }
              return inner(Kind::Arrow, mark);
            },
            [&](const TTuple& tu) {
              size_t mark = stack.size();
              for (const SurfaceType& e : tu.elems) {
                uint32_t item = norm(e.get(), depth, side, facets);
                stack.push_back(item);
              }
              return inner(Kind::Tuple, mark);
            },
            [&](const TParen& p) { return norm(p.inner.get(), depth, side, facets); },
            [&](const TKinded& k) { return norm(k.kind.get(), depth, side, facets); },
            [&](const TQual& q) {
              for (const Constraint& c : q.constraints) {
                auto first = static_cast<uint32_t>(facets.vars.size());
                for (const ConstraintArg& arg : c.args)
                  std::visit(overloaded{
                                 [&](const CAVar& v) { facets.vars.push_back(Var{v.var, side}); },
                                 [&](const CAApp& app) {
                                   for (const std::string& v : app.vars) facets.vars.push_back(Var{v, side});
                                 },
                             },
                             arg);
                facets.constraints.emplace_back(c.class_name.text, first,
                                                static_cast<uint32_t>(facets.vars.size()) - first);
              }
              return norm(q.body.get(), depth, side, facets);
            },
            [&](const TForall& f) { return norm(f.body.get(), depth, side, facets); },
            [&](const TWith& w) {
              for (const SurfaceType& e : w.effects) {
                const TypeNode* u = strip(e.get());
                if (const auto* c = std::get_if<TCon>(&u->desc)) facets.effects.push_back(c->name);
                else if (const auto* v = std::get_if<TVar>(&u->desc)) facets.effects.push_back(v->name);
                else facets.effects.push_back(pp_ty(e, 0));
              }
              return norm(w.ty.get(), depth, side, facets);
            },
        },
        static_cast<const TypeDesc::Base&>(t->desc));
  }

  // A normalised tree as nodes of the given side.
  uint32_t import(const NormType& t, uint8_t side) {
    return std::visit(overloaded{
                          [&](const NVar& v) { return leaf(Kind::Var, v.name, side); },
                          [&](const NCon& c) { return leaf(Kind::Con, c.name); },
                          [&](const NApp& a) {
                            size_t mark = stack.size();
                            uint32_t h = import(a.head, side);
                            for (const NormType& x : a.args) {
                              uint32_t n = import(x, side);
                              stack.push_back(n);
                            }
                            return apply(h, mark);
                          },
                          [&](const NArrow& a) {
                            size_t mark = stack.size();
                            for (const NormType& x : a.params) {
                              uint32_t n = import(x, side);
                              stack.push_back(n);
                            }
                            uint32_t r = import(a.result, side);
                            stack.push_back(r);
                            return inner(Kind::Arrow, mark);
                          },
                          [&](const NTuple& tu) {
                            size_t mark = stack.size();
                            for (const NormType& x : tu.items) {
                              uint32_t n = import(x, side);
                              stack.push_back(n);
                            }
                            return inner(Kind::Tuple, mark);
                          },
                      },
                      t->desc);
  }

  NormType export_tree(uint32_t n) const {
    const Node& node = nodes[n];
    auto kid_trees = [&](uint32_t from, uint32_t to) {
      std::vector<NormType> out;
      for (uint32_t i = from; i < to; ++i) out.push_back(export_tree(kids[node.first + i]));
      return out;
    };
    switch (node.kind) {
      case Kind::Var: return NormType(new NormNode(NVar{std::string(node.name)}));
      case Kind::Con: return NormType(new NormNode(NCon{std::string(node.name)}));
      case Kind::App: return NormType(new NormNode(NApp{export_tree(kids[node.first]), kid_trees(1, node.count)}));
      case Kind::Arrow:
        return NormType(new NormNode(NArrow{kid_trees(0, node.count - 1), export_tree(kids[node.first + node.count - 1])}));
      case Kind::Tuple: return NormType(new NormNode(NTuple{kid_trees(0, node.count)}));
    }
    return NormType();
  }

  // ---- Unifying ----

  const uint32_t* bound(const Var& v) const {
    for (const auto& [var, node] : subst)
      if (var == v) return &node;
    return nullptr;
  }
  uint32_t resolve(uint32_t n) const {
    while (nodes[n].kind == Kind::Var) {
      const uint32_t* b = bound(Var{nodes[n].name, nodes[n].side});
      if (!b) break;
      n = *b;
    }
    return n;
  }
  bool occurs(const Var& v, uint32_t n0) const {
    uint32_t n = resolve(n0);
    const Node& node = nodes[n];
    if (node.kind == Kind::Var) return Var{node.name, node.side} == v;
    if (node.kind == Kind::Con) return false;
    for (uint32_t i = 0; i < node.count; ++i)
      if (occurs(v, kids[node.first + i])) return true;
    return false;
  }
  bool bind(const Var& v, uint32_t n) {
    if (occurs(v, n)) return false;
    subst.emplace_back(v, n);
    return true;
  }

  // q's children [qf, qf+n) against e's [ef, ef+n): in order, or, when permuting at most 6,
  // each query element to a distinct entry element, the first complete assignment winning.
  bool lists(uint32_t q, uint32_t qf, uint32_t e, uint32_t ef, uint32_t n) {
    if (n >= 2 && n <= max_permuted) met_permutable = true;
    if (!permute || n > max_permuted) {
      for (uint32_t i = 0; i < n; ++i)
        if (!unify(kid(q, qf + i), kid(e, ef + i))) return false;
      return true;
    }
    return assign(q, qf, e, ef, n, 0, 0);
  }
  bool assign(uint32_t q, uint32_t qf, uint32_t e, uint32_t ef, uint32_t n, uint32_t k, uint32_t used) {
    if (k == n) return true;
    for (uint32_t j = 0; j < n; ++j) {
      if (used & (1u << j)) continue;
      size_t saved = subst.size();
      if (unify(kid(q, qf + k), kid(e, ef + j)) && assign(q, qf, e, ef, n, k + 1, used | (1u << j))) return true;
      subst.resize(saved);
    }
    return false;
  }

  // The variable head of the side with fewer arguments takes the other head with its
  // leading arguments: `m a` against `Either e a` binds m to `Either e`.
  bool apps(uint32_t a1, uint32_t a2) {
    uint32_t n1 = nodes[a1].count - 1, n2 = nodes[a2].count - 1;
    if (n1 == n2) {
      if (!unify(kid(a1, 0), kid(a2, 0))) return false;
      for (uint32_t i = 1; i <= n1; ++i)
        if (!unify(kid(a1, i), kid(a2, i))) return false;
      return true;
    }
    if (n1 < n2 && nodes[resolve(kid(a1, 0))].kind == Kind::Var) {
      uint32_t k = n2 - n1;
      size_t mark = stack.size();
      for (uint32_t i = 1; i <= k; ++i) stack.push_back(kid(a2, i));
      uint32_t partial = apply(kid(a2, 0), mark);
      if (!unify(kid(a1, 0), partial)) return false;
      for (uint32_t i = 1; i <= n1; ++i)
        if (!unify(kid(a1, i), kid(a2, k + i))) return false;
      return true;
    }
    if (n2 < n1 && nodes[resolve(kid(a2, 0))].kind == Kind::Var) {
      uint32_t k = n1 - n2;
      size_t mark = stack.size();
      for (uint32_t i = 1; i <= k; ++i) stack.push_back(kid(a1, i));
      uint32_t partial = apply(kid(a1, 0), mark);
      if (!unify(partial, kid(a2, 0))) return false;
      for (uint32_t i = 1; i <= n2; ++i)
        if (!unify(kid(a1, k + i), kid(a2, i))) return false;
      return true;
    }
    return false;
  }

  // An arrow of the parameters of `a` from `from` on, to its result.
  uint32_t rest_arrow(uint32_t a, uint32_t from) {
    size_t mark = stack.size();
    for (uint32_t i = from; i < nodes[a].count; ++i) stack.push_back(kid(a, i));
    return inner(Kind::Arrow, mark);
  }

  bool arrows(uint32_t a1, uint32_t a2) {
    uint32_t n1 = nodes[a1].count - 1, n2 = nodes[a2].count - 1;
    if (n1 == n2) return lists(a1, 0, a2, 0, n1) && unify(kid(a1, n1), kid(a2, n2));
    if (n1 < n2) return lists(a1, 0, a2, 0, n1) && unify(kid(a1, n1), rest_arrow(a2, n1));
    return lists(a1, 0, a2, 0, n2) && unify(rest_arrow(a1, n2), kid(a2, n2));
  }

  // The query side always stays first.
  bool unify(uint32_t q, uint32_t e) {
    uint32_t t1 = resolve(q), t2 = resolve(e);
    const Node n1 = nodes[t1], n2 = nodes[t2];
    if (n1.kind == Kind::Var) {
      if (n2.kind == Kind::Var && Var{n1.name, n1.side} == Var{n2.name, n2.side}) return true;
      return bind(Var{n1.name, n1.side}, t2);
    }
    if (n2.kind == Kind::Var) return bind(Var{n2.name, n2.side}, t1);
    if (n1.kind != n2.kind) return false;
    switch (n1.kind) {
      case Kind::Con: return n1.name == n2.name;
      case Kind::App: return apps(t1, t2);
      case Kind::Arrow: return arrows(t1, t2);
      case Kind::Tuple: return n1.count == n2.count && lists(t1, 0, t2, 0, n1.count);
      case Kind::Var: break;
    }
    return false;
  }

  // ---- Tiers ----

  // Query variables each bound to a distinct entry variable. A bound entry variable means
  // the entry was narrowed (a -> a against e -> a binds e to a): not the same type.
  bool is_renaming() const {
    for (size_t i = 0; i < subst.size(); ++i) {
      const auto& [var, node] = subst[i];
      if (var.side != 0 || nodes[node].kind != Kind::Var) return false;
      for (size_t j = 0; j < i; ++j)
        if (nodes[subst[j].second].name == nodes[node].name && nodes[subst[j].second].side == nodes[node].side)
          return false;
    }
    return true;
  }
  int64_t cost() const {
    int64_t n = 0;
    for (const auto& [var, node] : subst)
      if (nodes[node].kind != Kind::Var) ++n;
    return n;
  }

  using Constraint_set = std::vector<std::pair<Name, std::vector<Var>>>;
  static Constraint_set canonical(const Facets& f, const std::function<Var(const Var&)>& see) {
    Constraint_set out;
    for (const auto& [iface, first, count] : f.constraints) {
      std::vector<Var> vars;
      for (uint32_t i = 0; i < count; ++i) vars.push_back(see(f.vars[first + i]));
      std::sort(vars.begin(), vars.end());
      out.emplace_back(iface, std::move(vars));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
  static std::vector<std::string> name_set(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
  }
  // The query's constraints seen through the substitution (a variable bound, through
  // chains, to a variable stands for that variable) against the entry's as they are.
  bool facets_equal() const {
    const Facets& q = query_facets;
    const Facets& e = entry_facets;
    if (q.constraints.empty() != e.constraints.empty() || q.effects.empty() != e.effects.empty()) return false;
    if (!q.constraints.empty()) {
      auto through = [&](const Var& v) {
        Var at = v;
        while (const uint32_t* b = bound(at)) {
          const Node& n = nodes[*b];
          if (n.kind != Kind::Var) break;
          at = Var{n.name, n.side};
        }
        return at;
      };
      if (canonical(q, through) != canonical(e, [](const Var& v) { return v; })) return false;
    }
    return q.effects.empty() || name_set(q.effects) == name_set(e.effects);
  }

  std::optional<SearchHit> match(const SearchEntry& entry, uint32_t entry_root) {
    auto hit = [&](std::vector<SearchRelax> relax, int64_t c) { return SearchHit{entry, std::move(relax), c}; };
    subst.clear();
    permute = false;
    met_permutable = false;
    bool plain = unify(query_root, entry_root);
    if (!plain) {
      // Up to the first list of 2 to 6 elements the permuted search takes the very same
      // steps: when the failure came before any, it fails the same way.
      if (!met_permutable) return std::nullopt;
      subst.clear();
      permute = true;
      if (!unify(query_root, entry_root)) return std::nullopt;
    }
    // When the types unify in order, the permuted search finds that same order first, so
    // one substitution serves both.
    bool renaming = is_renaming();
    if (plain) {
      if (renaming && facets_equal()) return hit({}, 0);
      if (renaming) return hit({SearchRelax::Facets}, 0);
      return hit({SearchRelax::Unified}, cost());
    }
    if (renaming && facets_equal()) return hit({SearchRelax::Permuted}, 0);
    if (renaming) return hit({SearchRelax::Permuted, SearchRelax::Facets}, 0);
    return hit({SearchRelax::Permuted, SearchRelax::Unified}, cost());
  }

  void keep_query() {
    query_nodes = nodes.size();
    query_kids = kids.size();
  }
  void forget_entry() {
    nodes.resize(query_nodes);
    kids.resize(query_kids);
    entry_facets.clear();
  }
};

Type_matcher::Type_matcher(const std::vector<SearchAlias>& aliases, const SurfaceType& query)
    : impl_(std::make_unique<Impl>(aliases)) {
  impl_->query_root = impl_->norm(query.get(), 0, 0, impl_->query_facets);
  impl_->keep_query();
}

Type_matcher::Type_matcher(const std::vector<SearchAlias>& aliases, const std::pair<NormType, TypeFacets>& query)
    : impl_(std::make_unique<Impl>(aliases)) {
  impl_->query_root = impl_->import(query.first, 0);
  for (const auto& [iface, vars] : query.second.constraints) {
    auto first = static_cast<uint32_t>(impl_->query_facets.vars.size());
    for (const std::string& v : vars) impl_->query_facets.vars.push_back(Var{v, 0});
    impl_->query_facets.constraints.emplace_back(iface, first, static_cast<uint32_t>(vars.size()));
  }
  impl_->query_facets.effects = query.second.effects;
  impl_->keep_query();
}

Type_matcher::~Type_matcher() = default;

std::optional<SearchHit> Type_matcher::match(const SearchEntry& entry, const SurfaceType& ty) {
  impl_->forget_entry();
  uint32_t root = impl_->norm(ty.get(), 0, 1, impl_->entry_facets);
  return impl_->match(entry, root);
}

std::pair<NormType, TypeFacets> normalize(const std::vector<SearchAlias>& aliases, const SurfaceType& ty) {
  Type_matcher::Impl impl(aliases);
  Facets facets;
  uint32_t root = impl.norm(ty.get(), 0, 0, facets);
  TypeFacets out;
  for (const auto& [iface, first, count] : facets.constraints) {
    std::vector<std::string> vars;
    for (uint32_t i = 0; i < count; ++i) vars.emplace_back(facets.vars[first + i].name);
    out.constraints.emplace_back(std::string(iface), std::move(vars));
  }
  out.effects = facets.effects;
  return {impl.export_tree(root), std::move(out)};
}

std::optional<SearchHit> match_entry(const std::vector<SearchAlias>& aliases,
                                     const std::pair<NormType, TypeFacets>& query,
                                     const std::pair<SearchEntry, std::optional<SurfaceType>>& entry) {
  if (!entry.second) return std::nullopt;
  Type_matcher matcher(aliases, query);
  return matcher.match(entry.first, *entry.second);
}

}  // namespace zorv::Search
