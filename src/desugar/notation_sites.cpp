// Notation uses in patterns (tuple and list patterns) and types (tuple types): the body is
// substituted as an expression with each parameter kept as a variable, read back as a
// pattern or a type, and then the use's own patterns or types are put in its parameters.
#include <algorithm>
#include <utility>

#include "desugar/desugar_depth.h"
#include "desugar/node_address_set.h"
#include "desugar/notation_expand.h"
#include "desugar/same_nodes.h"
#include "surface/range_guard.h"

namespace zorv::Notation {

using namespace Surface;

namespace {

constexpr std::string_view placeholder_name = "_notation_placeholder_";

// One sort's view of its nodes: which are variables, which are notation sites, and how to
// rebuild a node around new children.
// A site refers to its node's own elements: the node outlives every use of its view.
template <typename Node>
struct Site {
  NotationHead head;
  const std::vector<Node>& elems;
  Node (*rebuild)(std::vector<Node>, const Span&);
};

struct Pattern_ops {
  using Node = SurfacePattern;
  static std::optional<std::string> as_var(const Node& p) {
    if (const auto* v = std::get_if<PVar>(&p->desc)) return v->name;
    return std::nullopt;
  }
  static std::optional<Site<Node>> view(const Node& p) {
    if (const auto* t = std::get_if<PTuple>(&p->desc))
      return Site<Node>{Head_paren{}, t->elems, [](std::vector<Node> es, const Span& s) { return mk_pat(PTuple{std::move(es)}, s); }};
    if (const auto* l = std::get_if<Surface::PList>(&p->desc))
      return Site<Node>{Head_bracket{}, l->elems, [](std::vector<Node> es, const Span& s) { return mk_pat(Surface::PList{std::move(es)}, s); }};
    return std::nullopt;
  }
  // Constructor, parenthesised, as- and annotated patterns are entered, so that a tuple or a
  // list written below an as-pattern or an annotation is expanded like any other (the
  // elaborator knows neither). Record patterns are gone by the time notations are expanded.
  template <typename F>
  static Node map(F&& f, const Node& p) {
    if (const auto* c = std::get_if<PCon>(&p->desc)) {
      std::vector<Node> args;
      args.reserve(c->args.size());
      for (const Node& a : c->args) args.push_back(f(a));
      return Same_nodes::same(args, c->args) ? p : mk_pat(PCon{c->con, std::move(args)}, p->span);
    }
    if (const auto* g = std::get_if<PParen>(&p->desc)) {
      Node inner = f(g->inner);
      return inner == g->inner ? p : mk_pat(PParen{inner}, p->span);
    }
    if (const auto* a = std::get_if<PAs>(&p->desc)) {
      Node inner = f(a->inner);
      return inner == a->inner ? p : mk_pat(PAs{a->name, inner}, p->span);
    }
    if (const auto* a = std::get_if<PAnnot>(&p->desc)) {
      Node pat = f(a->pat);
      return pat == a->pat ? p : mk_pat(PAnnot{pat, a->ty}, p->span);
    }
    return p;
  }
  // The children map enters, in its order, each given to f: for the walks that only read.
  template <typename F>
  static void each(F&& f, const Node& p) {
    if (const auto* c = std::get_if<PCon>(&p->desc)) {
      for (const Node& a : c->args) f(a);
    } else if (const auto* g = std::get_if<PParen>(&p->desc)) {
      f(g->inner);
    } else if (const auto* a = std::get_if<PAs>(&p->desc)) {
      f(a->inner);
    } else if (const auto* n = std::get_if<PAnnot>(&p->desc)) {
      f(n->pat);
    }
  }
  static Node of_expr(const SurfaceExpr& e) { return expr_to_pat(e); }
  // Whether a body read as a pattern is only variables, constructors and literals: a use
  // of it is then built by `direct_use`, with no site to expand inside.
  static bool direct_only(const Node& p) {
    if (std::holds_alternative<PVar>(p->desc) || std::holds_alternative<PWild>(p->desc) ||
        std::holds_alternative<PInt>(p->desc) || std::holds_alternative<PFloat>(p->desc) ||
        std::holds_alternative<PChar>(p->desc) || std::holds_alternative<PString>(p->desc))
      return true;
    if (const auto* c = std::get_if<PCon>(&p->desc))
      return std::all_of(c->args.begin(), c->args.end(), [](const Node& a) { return direct_only(a); });
    return false;
  }
  // The node p again at span s (its constructor's name too), its parts given by `part`.
  template <typename Part>
  static Node at_span(const Node& p, const Span& s, const Part& part) {
    if (const auto* c = std::get_if<PCon>(&p->desc)) {
      std::vector<Node> args;
      args.reserve(c->args.size());
      for (const Node& a : c->args) args.push_back(part(a));
      return mk_pat(PCon{LocatedName{c->con.text, s, c->con.origin}, std::move(args)}, s);
    }
    return mk_pat(p->desc, s);
  }
};

struct Type_ops {
  using Node = SurfaceType;
  static std::optional<std::string> as_var(const Node& t) {
    if (const auto* v = std::get_if<TVar>(&t->desc)) return v->name;
    return std::nullopt;
  }
  static std::optional<Site<Node>> view(const Node& t) {
    if (const auto* x = std::get_if<TTuple>(&t->desc))
      return Site<Node>{Head_paren{}, x->elems, [](std::vector<Node> es, const Span& s) { return mk_type(TTuple{std::move(es)}, s); }};
    return std::nullopt;
  }
  // Applications, arrows, parentheses, the type of a constrained type (not its constraints),
  // the body of a quantified type and effect types are entered; a kinded type holds no
  // tuple.
  template <typename F>
  static Node map(F&& f, const Node& t) {
    const Span& s = t->span;
    if (const auto* a = std::get_if<TApp>(&t->desc)) {
      Node head = f(a->head);
      Node arg = f(a->arg);
      return head == a->head && arg == a->arg ? t : mk_type(TApp{head, arg}, s);
    }
    if (const auto* a = std::get_if<TArrow>(&t->desc)) {
      Node dom = f(a->domain);
      Node cod = f(a->codomain);
      return dom == a->domain && cod == a->codomain ? t : mk_type(TArrow{dom, cod}, s);
    }
    if (const auto* p = std::get_if<TParen>(&t->desc)) {
      Node inner = f(p->inner);
      return inner == p->inner ? t : mk_type(TParen{inner}, s);
    }
    if (const auto* q = std::get_if<TQual>(&t->desc)) {
      Node body = f(q->body);
      return body == q->body ? t : mk_type(TQual{q->constraints, body}, s);
    }
    if (const auto* q = std::get_if<TForall>(&t->desc)) {
      Node body = f(q->body);
      return body == q->body ? t : mk_type(TForall{q->vars, body}, s);
    }
    if (const auto* w = std::get_if<TWith>(&t->desc)) {
      Node ty = f(w->ty);
      std::vector<Node> effects;
      effects.reserve(w->effects.size());
      for (const Node& x : w->effects) effects.push_back(f(x));
      return ty == w->ty && Same_nodes::same(effects, w->effects) ? t : mk_type(TWith{ty, std::move(effects)}, s);
    }
    return t;
  }
  // The children map enters, in its order, each given to f: for the walks that only read.
  template <typename F>
  static void each(F&& f, const Node& t) {
    if (const auto* a = std::get_if<TApp>(&t->desc)) {
      f(a->head);
      f(a->arg);
    } else if (const auto* r = std::get_if<TArrow>(&t->desc)) {
      f(r->domain);
      f(r->codomain);
    } else if (const auto* p = std::get_if<TParen>(&t->desc)) {
      f(p->inner);
    } else if (const auto* q = std::get_if<TQual>(&t->desc)) {
      f(q->body);
    } else if (const auto* q = std::get_if<TForall>(&t->desc)) {
      f(q->body);
    } else if (const auto* w = std::get_if<TWith>(&t->desc)) {
      f(w->ty);
      for (const Node& x : w->effects) f(x);
    }
  }
  static Node of_expr(const SurfaceExpr& e) { return expr_to_ty(e); }
  // Whether a body read as a type is only variables, names and applications.
  static bool direct_only(const Node& t) {
    if (std::holds_alternative<TVar>(t->desc) || std::holds_alternative<TCon>(t->desc)) return true;
    if (const auto* a = std::get_if<TApp>(&t->desc)) return direct_only(a->head) && direct_only(a->arg);
    return false;
  }
  template <typename Part>
  static Node at_span(const Node& t, const Span& s, const Part& part) {
    if (const auto* a = std::get_if<TApp>(&t->desc)) {
      Node head = part(a->head);
      Node applied = part(a->arg);
      return mk_type(TApp{std::move(head), std::move(applied)}, s);
    }
    return mk_type(t->desc, s);
  }
};

// A use built from a notation's reading (see direct_template): the reading at the use's span
// s, each variable that `arg` knows replaced by its argument.
template <typename Ops, typename Arg>
typename Ops::Node direct_use(const typename Ops::Node& x, const Span& s, const Arg& arg) {
  if (std::optional<std::string> v = Ops::as_var(x))
    if (const typename Ops::Node* a = arg(*v)) return *a;
  return Ops::at_span(x, s, [&](const typename Ops::Node& part) { return direct_use<Ops>(part, s, arg); });
}

// Off only while a test compares the one-walk uses with the general expansion.
bool direct_sites = true;

// The body of a notation with each parameter kept as a variable of its name, read as a node
// of Ops's sort, when that reading is one `direct_use` builds (nothing otherwise). Every
// node this first step of an expansion makes is at the use's span, so the reading is made
// once per notation, at no span, and a use puts its span and its arguments in at once. Kept
// per thread, with the bodies (an address stays theirs), at most 64 entries.
template <typename Ops>
std::optional<typename Ops::Node> direct_template(const CompiledNotation& c) {
  using Node = typename Ops::Node;
  if (!direct_sites) return std::nullopt;
  struct Entry {
    SurfaceExpr body;
    size_t head;
    bool variadic;
    std::vector<std::string> params;
    std::optional<Node> reading;
  };
  static thread_local std::vector<Entry> entries;
  for (const Entry& e : entries)
    if (e.body == c.body && e.head == c.head.index() && e.variadic == c.variadic && e.params == c.params)
      return e.reading;
  Bindings bindings;
  for (size_t i = 0; i < c.params.size(); ++i) {
    SurfaceExpr var = mk_expr(EVar{c.params[i]}, Span::none);
    if (c.variadic && i + 1 == c.params.size())
      bindings.emplace_back(c.params[i], Rest{{var}});
    else
      bindings.emplace_back(c.params[i], Single{var});
  }
  std::optional<Node> reading;
  if (Node r = Ops::of_expr(subst_expr(Span::none, bindings, c.head, c.body)); Ops::direct_only(r))
    reading = std::move(r);
  if (entries.size() >= 64) entries.clear();
  entries.push_back(Entry{c.body, c.head.index(), c.variadic, c.params, reading});
  return reading;
}

// Nodes that phase two has already expanded with the lowered budget.
using Expanded_set = Node_address_set;

// The tables one expansion of a pattern or a type fills (see Via_ops), emptied when it ends.
template <typename Node>
struct Via_tables {
  Node_address_map<int> weights;
  std::vector<Node> weighed;
  Node_address_set unchanged;
  std::vector<Node> unchanged_nodes;
  void clear() {
    weights.clear();
    weighed.clear();
    unchanged.clear();
    unchanged_nodes.clear();
  }
};

// The tables for one expansion: those of the thread, whose storage every expansion of the
// program reuses, or its own when an expansion of the same sort is already using them.
// Either way they are emptied when the expansion ends, so no entry outlives it.
template <typename Node>
class Via_tables_lease {
 public:
  Via_tables_lease() : tables_(shared().busy ? own_ : shared().tables), mine_(!shared().busy) { shared().busy = true; }
  ~Via_tables_lease() {
    tables_.clear();
    if (mine_) shared().busy = false;
  }
  Via_tables_lease(const Via_tables_lease&) = delete;
  Via_tables_lease& operator=(const Via_tables_lease&) = delete;
  Via_tables<Node>& tables() { return tables_; }

 private:
  struct Shared {
    Via_tables<Node> tables;
    bool busy = false;
  };
  static Shared& shared() {
    static thread_local Shared s;
    return s;
  }
  Via_tables<Node> own_;
  Via_tables<Node>& tables_;
  bool mine_;
};

// Whether some site an expansion of t would visit has a notation of its head and arity. When
// none has, every site is given back as it is and so is t: most patterns and types hold no
// such site, and this walk needs no table. Short of stack it answers true, so that the
// expansion reports the nesting where it always has.
template <typename Ops>
bool may_change(const NotationEnv& env, const typename Ops::Node& t) {
  using Node = typename Ops::Node;
  if (!Desugar_depth::has_room()) return true;
  if (std::optional<Site<Node>> site = Ops::view(t)) {
    if (matching(env, site->head, static_cast<int>(site->elems.size()))) return true;
    return std::any_of(site->elems.begin(), site->elems.end(), [&](const Node& x) { return may_change<Ops>(env, x); });
  }
  bool any = false;
  Ops::each([&](const Node& x) { any = any || may_change<Ops>(env, x); }, t);
  return any;
}

template <typename Ops>
struct Via_ops {
  using Node = typename Ops::Node;
  const NotationEnv& env;
  Via_tables<Node>& tables;
  // The delimited weight of the nodes weighed so far, kept alive so that an address is
  // never reused while the walk lasts: an argument is weighed at every level it is carried
  // through (each element a list notation peels).
  Node_address_map<int>& weights = tables.weights;
  std::vector<Node>& weighed = tables.weighed;

  // The number of elements of every site in t: the delimited weight of patterns and types.
  int weight(const Node& t) {
    if (const int* known = weights.find(t.get())) return *known;
    Desugar_depth::check(t->span);
    int w = 0;
    if (std::optional<Site<Node>> site = Ops::view(t)) {
      w = static_cast<int>(site->elems.size());
      for (const Node& x : site->elems) w += weight(x);
    } else {
      Ops::each([&](const Node& x) { w += weight(x); }, t);
    }
    weights.emplace(t.get(), w);
    weighed.push_back(t);
    return w;
  }

  // Nodes that an expansion with a positive budget gave back unchanged without passing a
  // `done` node: no site below them matches a notation, and matching does not depend on
  // the budget, so any later expansion gives them back too. A use's arguments, expanded
  // already, are walked again inside the site rebuilt around them; without this, a tuple
  // type nested n deep walked its inner levels at each of the n levels. Kept alive as the
  // weights are.
  Expanded_set& unchanged = tables.unchanged;
  std::vector<Node>& unchanged_nodes = tables.unchanged_nodes;
  size_t done_hits = 0;

  // `done` holds nodes the final expansion of a use gives back as they are: phase two
  // expands each site it rebuilds, and expanding that result once more with the same
  // budget would double the work at every level of a runaway notation (2^64 steps).
  Node expand(int b, const Node& t, const Expanded_set* done = nullptr) {
    if (b <= 0) return t;
    if (unchanged.contains(t.get())) return t;
    const size_t hits = done_hits;
    Node r = expand_site(b, t, done);
    if (r.get() == t.get() && done_hits == hits && unchanged.insert(t.get())) unchanged_nodes.push_back(t);
    return r;
  }

  // The argument table of a use of c: each parameter's argument. Several rest elements are
  // rebuilt into one node of the use's kind, given back; phase two splices that node, and
  // only that node, where the body writes the rest parameter as an element.
  static std::optional<Node> argument_table(const CompiledNotation& c, const std::vector<Node>& args,
                                            const Site<Node>& site, const Span& span,
                                            std::vector<std::pair<std::string, Node>>& table) {
    if (!c.variadic) {
      for (size_t i = 0; i < c.params.size() && i < args.size(); ++i) table.emplace_back(c.params[i], args[i]);
      return std::nullopt;
    }
    auto [fixed, rest] = split_at(static_cast<size_t>(c.arity), args);
    for (size_t i = 0; i < fixed.size(); ++i) table.emplace_back(c.params[i], fixed[i]);
    if (rest.size() == 1) {
      table.emplace_back(c.params.back(), rest.front());
      return std::nullopt;
    }
    Node rest_node = site.rebuild(std::move(rest), span);
    table.emplace_back(c.params.back(), rest_node);
    return rest_node;
  }
  static const Node* table_entry(const std::vector<std::pair<std::string, Node>>& table, const std::string& name) {
    for (const auto& [p, a] : table)
      if (p == name) return &a;
    return nullptr;
  }

  // A use of a notation whose body reads as a site-free template (see direct_template):
  // what the two phases below give, built in one walk. The body builds no site, so the
  // result is the same whether the sites it builds are expanded as they are rebuilt or not,
  // and only the budget of the final expansion (of the arguments put in) is to be found.
  Node expand_direct(int b, const Node& t, const CompiledNotation& c, const Node& reading, std::vector<Node> args,
                     const Site<Node>& site) {
    std::vector<std::pair<std::string, Node>> table;
    argument_table(c, args, site, t->span, table);
    const Node result = direct_use<Ops>(reading, t->span, [&](const std::string& name) { return table_entry(table, name); });
    // When every argument put in is one that any expansion gives back, so is the result:
    // the reading adds no site around them, so whatever the budget, its expansion would
    // walk the result only to give it back. It is known unchanged at once, unweighed.
    if (std::all_of(table.begin(), table.end(), [&](const auto& entry) { return unchanged.contains(entry.second.get()); })) {
      if (unchanged.insert(result.get())) unchanged_nodes.push_back(result);
      return result;
    }
    int w_in = static_cast<int>(args.size());
    for (const Node& a : args) w_in += weight(a);
    return expand(weight(result) >= w_in ? b - 1 : b, result);
  }

  Node expand_site(int b, const Node& t, const Expanded_set* done) {
    if (done && done->contains(t.get())) {
      ++done_hits;
      return t;
    }
    Desugar_depth::check(t->span);
    std::optional<Site<Node>> site = Ops::view(t);
    if (!site) return Ops::map([&](const Node& x) { return expand(b, x, done); }, t);
    std::vector<Node> args;
    args.reserve(site->elems.size());
    for (const Node& x : site->elems) args.push_back(expand(b, x, done));
    const int n = static_cast<int>(args.size());
    const CompiledNotation* c = matching(env, site->head, n);
    if (!c) return Same_nodes::same(args, site->elems) ? t : site->rebuild(std::move(args), t->span);
    if (std::optional<Node> reading = direct_template<Ops>(*c)) return expand_direct(b, t, *c, *reading, std::move(args), *site);

    // Phase one: the body as an expression, each parameter kept as a variable of its name.
    std::vector<SurfaceExpr> placeholders;
    for (const Node& a : args) placeholders.push_back(mk_expr(EVar{std::string(placeholder_name)}, a->span));
    Bindings bindings = bind_vars(*c, placeholders);
    for (auto& [p, binding] : bindings) {
      SurfaceExpr var = mk_expr(EVar{p}, t->span);
      if (std::holds_alternative<Single>(binding))
        binding = Single{var};
      else
        binding = Rest{{var}};
    }
    const Node t1 = Ops::of_expr(subst_expr(t->span, bindings, site->head, c->body));

    std::vector<std::pair<std::string, Node>> table;
    std::optional<Node> rest_node = argument_table(*c, args, *site, t->span, table);
    auto lookup = [&](const std::string& name) { return table_entry(table, name); };

    // With `next` set, each site the body builds is expanded under that budget as it is
    // rebuilt; without, the arguments are only put in (to weigh the result).
    Expanded_set expanded;
    std::optional<int> next;
    std::function<Node(const Node&)> subst = [&](const Node& x) -> Node {
      Desugar_depth::check(x->span);
      if (std::optional<Site<Node>> s = Ops::view(x)) {
        std::vector<Node> elems;
        for (const Node& e : s->elems) {
          std::optional<std::string> v = Ops::as_var(e);
          const Node* a = v ? lookup(*v) : nullptr;
          if (a && rest_node && a->get() == rest_node->get()) {
            std::vector<Node> spliced = Ops::view(*a)->elems;
            elems.insert(elems.end(), spliced.begin(), spliced.end());
          } else if (a) {
            elems.push_back(*a);
          } else if (v) {
            elems.push_back(e);
          } else {
            elems.push_back(subst(e));
          }
        }
        Node rebuilt = s->rebuild(std::move(elems), x->span);
        if (!next) return rebuilt;
        Node r = expand(*next, rebuilt);
        expanded.insert(r.get());
        return r;
      }
      if (std::optional<std::string> v = Ops::as_var(x)) {
        const Node* a = lookup(*v);
        return a ? *a : x;
      }
      return Ops::map(subst, x);
    };
    // Only an expansion that does not shrink the delimited weight spends from the budget,
    // as for expressions: a list pattern peeled one element at a time costs nothing.
    int w_in = n;
    for (const Node& a : args) w_in += weight(a);
    next = weight(subst(t1)) >= w_in ? b - 1 : b;
    const Node t2 = subst(t1);
    return expand(*next, t2, &expanded);
  }
};

// The head and arguments of an application chain f a b c.
std::pair<SurfaceExpr, std::vector<SurfaceExpr>> spine(const SurfaceExpr& e) {
  std::vector<SurfaceExpr> args;
  SurfaceExpr f = e;
  while (const auto* a = std::get_if<EApp>(&f->desc)) {
    args.push_back(a->arg);
    f = a->fn;
  }
  return {f, std::vector<SurfaceExpr>(args.rbegin(), args.rend())};
}

std::vector<SurfacePattern> pats_of(const std::vector<SurfaceExpr>& es) {
  std::vector<SurfacePattern> out;
  out.reserve(es.size());
  for (const SurfaceExpr& e : es) out.push_back(expr_to_pat(e));
  return out;
}

}  // namespace

// Whether some notation can match a site of patterns or types: tuples and lists are the
// only sites, so without a parenthesised or bracketed notation nothing there changes.
bool has_site_notation(const NotationEnv& env) {
  for (const CompiledNotation& c : env)
    if (!std::holds_alternative<Head_keyword>(c.head)) return true;
  return false;
}

bool set_direct_sites(bool on) { return std::exchange(direct_sites, on); }

namespace {

// The types of the annotations written in a pattern, expanded as types: the pattern walk
// leaves them as written, and (p : (Int, Char)) needs its tuple type rewritten like any
// other. A notation body read as a pattern makes no annotation, so those of the expanded
// pattern are the source's own.
// Whether the walk below would meet an annotation: read first, so that a pattern without one
// (most) is given back without the walk's copies of its argument lists.
bool holds_annot(const SurfacePattern& p) {
  Desugar_depth::check(p->span);
  if (std::holds_alternative<PAnnot>(p->desc)) return true;
  bool found = false;
  Pattern_ops::each([&](const SurfacePattern& x) { found = found || holds_annot(x); }, p);
  return found;
}

SurfacePattern expand_annot_types(const NotationEnv& env, int budget, const SurfacePattern& p) {
  Desugar_depth::check(p->span);
  auto inner = [&](const SurfacePattern& x) { return expand_annot_types(env, budget, x); };
  if (const auto* a = std::get_if<PAnnot>(&p->desc)) {
    SurfacePattern pat = inner(a->pat);
    SurfaceType ty = expand_ty(env, budget, a->ty);
    return pat == a->pat && ty == a->ty ? p : mk_pat(PAnnot{pat, ty}, p->span);
  }
  // Tuples and lists are constructors by now: the pattern walk's own entering serves.
  return Pattern_ops::map(inner, p);
}

}  // namespace

SurfacePattern expand_pat(const NotationEnv& env, int budget, const SurfacePattern& p) {
  if (!has_site_notation(env)) return p;
  SurfacePattern out = p;
  if (budget > 0 && may_change<Pattern_ops>(env, p)) {
    Via_tables_lease<SurfacePattern> lease;
    out = Via_ops<Pattern_ops>{env, lease.tables()}.expand(budget, p);
  }
  return budget > 0 && holds_annot(out) ? expand_annot_types(env, budget, out) : out;
}

SurfaceType expand_ty(const NotationEnv& env, int budget, const SurfaceType& t) {
  if (!has_site_notation(env)) return t;
  if (budget <= 0 || !may_change<Type_ops>(env, t)) return t;
  Via_tables_lease<SurfaceType> lease;
  return Via_ops<Type_ops>{env, lease.tables()}.expand(budget, t);
}

SurfacePattern expr_to_pat(const SurfaceExpr& e) {
  Desugar_depth::check(e->span);
  const Span& s = e->span;
  if (const auto* l = std::get_if<ELit>(&e->desc))
    return std::visit(overloaded{
                          [&](const LInt& i) { return mk_pat(PInt{i.value}, s); },
                          [&](const LFloat& f) { return mk_pat(PFloat{f.value}, s); },
                          [&](const LChar& c) { return mk_pat(PChar{c.code_point}, s); },
                          [&](const LString& t) { return mk_pat(PString{t.text}, s); },
                      },
                      l->lit);
  if (const auto* v = std::get_if<EVar>(&e->desc)) return mk_pat(PVar{v->name, Binder_origin::written()}, s);
  if (const auto* c = std::get_if<ECon>(&e->desc)) return mk_pat(PCon{ln(c->name, s), {}}, s);
  if (std::holds_alternative<EApp>(e->desc)) {
    auto [head, args] = spine(e);
    if (const auto* c = std::get_if<ECon>(&head->desc)) return mk_pat(PCon{ln(c->name, head->span), pats_of(args)}, s);
  }
  if (const auto* c = std::get_if<EOpChain>(&e->desc); c && c->items.size() == 3) {
    const auto* l = std::get_if<COperand>(&c->items[0]);
    const auto* op = std::get_if<COperator>(&c->items[1]);
    const auto* r = std::get_if<COperand>(&c->items[2]);
    if (l && op && r) {
      SurfacePattern lp = expr_to_pat(l->expr);
      SurfacePattern rp = expr_to_pat(r->expr);
      return mk_pat(PCon{ln(op->op.text, op->op.span), {lp, rp}}, s);
    }
  }
  if (const auto* k = std::get_if<EKeyword>(&e->desc)) return mk_pat(PCon{ln(k->keyword, s), pats_of(k->args)}, s);
  if (const auto* t = std::get_if<ETuple>(&e->desc)) return mk_pat(PTuple{pats_of(t->elems)}, s);
  if (const auto* l = std::get_if<EList>(&e->desc)) return mk_pat(Surface::PList{pats_of(l->elems)}, s);
  if (const auto* r = std::get_if<ERange>(&e->desc)) return expr_to_pat(Range_guard::call(s, r->range));
  if (const auto* p = std::get_if<EParen>(&e->desc)) return expr_to_pat(p->inner);
  if (const auto* m = std::get_if<EMarked>(&e->desc)) return expr_to_pat(m->expr);
  return mk_pat(PWild{}, s);
}

SurfaceType expr_to_ty(const SurfaceExpr& e) {
  Desugar_depth::check(e->span);
  const Span& s = e->span;
  if (const auto* v = std::get_if<EVar>(&e->desc)) return mk_type(TVar{v->name}, s);
  if (const auto* c = std::get_if<ECon>(&e->desc)) return mk_type(TCon{c->name}, s);
  if (const auto* a = std::get_if<EApp>(&e->desc)) {
    SurfaceType head = expr_to_ty(a->fn);
    SurfaceType arg = expr_to_ty(a->arg);
    return mk_type(TApp{head, arg}, s);
  }
  if (const auto* t = std::get_if<ETuple>(&e->desc)) {
    std::vector<SurfaceType> elems;
    for (const SurfaceExpr& x : t->elems) elems.push_back(expr_to_ty(x));
    return mk_type(TTuple{std::move(elems)}, s);
  }
  if (const auto* p = std::get_if<EParen>(&e->desc)) return expr_to_ty(p->inner);
  return mk_type(TCon{"_"}, s);
}

}  // namespace zorv::Notation
