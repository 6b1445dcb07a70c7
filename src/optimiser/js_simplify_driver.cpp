// The optimisation driver: lowers native booleans, makes binders unique, splits dictionary
// records into one selector binding per field, picks the top-level bindings the simplifier
// may inline (dropping those that could inline themselves forever or that compute), then
// simplifies the whole program. A layer reuses the tables the previous layer left.
#include <algorithm>
#include <iterator>
#include <limits>
#include <unordered_map>

#include "core/core_children.h"
#include "core/unique_binders.h"
#include "optimiser/binding_audit.h"
#include "optimiser/js_simplify.h"
#include "support/ordered_map.h"
#include "support/sym_table.h"

namespace zorv::Js_simplify {

namespace {

bool is_dict_record(const CoreTerm& rhs) {
  auto* c = std::get_if<Kind::Con>(&rhs->kind);
  return c && c->key.view().starts_with("$MkDict_");
}

// A right-hand side with its kind's number, read once: the driver's steps each ask about
// the kind of every right-hand side, and on a large program the nodes are out of cache by
// the time the next step comes. The term is the one the program (or a dictionary record in
// it) holds, which outlives the table: no count is taken, so the node's count is not written.
struct Spine_rhs {
  explicit Spine_rhs(const CoreTerm& t) : at(&t), kind(t->kind.index()) {}
  const CoreTerm& term() const { return *at; }
  const CoreTerm* at;
  size_t kind;
};

// Every top-level binding along the spine, in order. The driver records the spine of the
// program once every binder has a fresh name, so no name comes twice: a list does.
using Spine_table = std::vector<std::pair<Sym, Spine_rhs>>;
void record_spine(const CoreTerm& t, Spine_table& rhs) {
  CoreTerm cur = t;
  for (;;) {
    if (auto* l = std::get_if<Kind::Let>(&cur->kind)) {
      rhs.emplace_back(l->name, Spine_rhs(l->rhs));
      cur = l->body;
    } else if (auto* r = std::get_if<Kind::LetRec>(&cur->kind)) {
      for (const CoreBinding& b : r->bindings) rhs.emplace_back(b.name, Spine_rhs(b.rhs));
      cur = r->body;
    } else if (auto* top = std::get_if<Kind::LetTop>(&cur->kind)) {
      for (const BindingGroup& g : top->groups)
        for (const CoreBinding& b : g.bindings) rhs.emplace_back(b.name, Spine_rhs(b.rhs));
      cur = top->body;
    } else {
      return;
    }
  }
}

// t with every variable named after a binder of the spine as it was before renaming (the
// renamed program binds none of those names) given that binder's new name.
CoreTerm rename_forward(const OrderedMap<Sym, Sym>& renaming, const CoreTerm& t) {
  std::function<CoreTerm(const CoreTerm&)> go = [&](const CoreTerm& u) -> CoreTerm {
    Core::check_depth(u->span);
    if (const auto* v = std::get_if<Kind::Var>(&u->kind)) {
      const Sym* s = renaming.find(v->name);
      return s && *s != v->name ? keep(u, Kind::Var{*s}) : u;
    }
    return Core::map_children(go, u);
  };
  return go(t);
}

// Integer literals, variables and constructors of any size; lambdas up to the limit.
bool candidate_shape(const Spine_rhs& r, bool selector, const Opt_level::Params& params) {
  using Core::kind_index;
  if (r.kind == kind_index<Kind::IntLit> || r.kind == kind_index<Kind::Var> || r.kind == kind_index<Kind::Con>)
    return true;
  if (r.kind != kind_index<Kind::Lam>) return false;
  const int64_t limit = selector ? params.dict_inline_limit : params.inline_limit;
  return size_up_to(r.term(), limit + 1) <= limit;
}

// The names that lie on a cycle of the inlining graph: y follows n when y has an inline
// entry and is free in n's entry, or is a selector binding of a dictionary free in it.
// One strongly-connected-component walk answers "n reaches itself" for every n at once;
// the answer does not depend on the order in which edges are followed.
// The candidates are recorded in the order their entries enter the layer's own table, so
// candidate k is node k and an occurrence finds its node by the one lookup that tells
// whether it has an entry; a name with an entry of an earlier layer gets a node of its own.
class Cycle_finder {
 public:
  // At most `candidates` candidates will be recorded.
  Cycle_finder(const InlineDefs& inline_table, const SelectorLists& dict_selectors, size_t candidates)
      : inline_table_(inline_table), dict_selectors_(dict_selectors) {
    candidates_.reserve(candidates);
  }

  // Walks from candidate k.
  void from(size_t k) {
    int32_t r = int32_t(k);
    if (node(r).index >= 0) return;
    std::vector<std::pair<int32_t, size_t>> frames;
    enter(r, frames);
    while (!frames.empty()) {
      int32_t n = frames.back().first;
      const Node& nd = with_edges(n);
      if (nd.edges_begin + frames.back().second < nd.edges_end) {
        int32_t y = edges_[nd.edges_begin + frames.back().second++];
        if (y == n) node(n).cyclic = true;
        if (node(y).index < 0)
          enter(y, frames);
        else if (node(y).on_stack)
          node(n).low = std::min(node(n).low, node(y).index);
        continue;
      }
      frames.pop_back();
      if (!frames.empty()) {
        Node& parent = node(frames.back().first);
        parent.low = std::min(parent.low, node(n).low);
      }
      if (node(n).low != node(n).index) continue;
      size_t top = stack_.size();
      while (stack_[--top] != n) {
      }
      bool several = stack_.size() - top > 1;
      for (size_t i = top; i < stack_.size(); ++i) {
        Node& m = node(stack_[i]);
        m.on_stack = false;
        if (several) m.cyclic = true;
      }
      stack_.resize(top);
    }
  }

  bool cyclic(size_t k) const { return candidates_[k].cyclic; }

  // Lists the free occurrences of n's right-hand side now, while the caller has it in
  // cache, and tells whether n is among them (the list is then dropped).
  bool mentions_itself(Sym n, const CoreTerm& rhs) {
    listed_begin_ = recorded_occurrences_.size();
    Binding_audit::free_occurrences(rhs, recorded_occurrences_, Binding_audit::Fv_scoping::Flat);
    auto from = recorded_occurrences_.begin() + std::ptrdiff_t(listed_begin_);
    bool self = std::find(from, recorded_occurrences_.end(), n) != recorded_occurrences_.end();
    listed_ = self ? nullptr : rhs.get();
    if (self) recorded_occurrences_.resize(listed_begin_);
    return self;
  }
  // Keeps the occurrences of the next candidate's entry (the listed right-hand side's, when
  // the entry is that very term), before the entry enters the table.
  void record(Sym n, const CoreTerm& entry) {
    if (entry.get() != listed_) {
      recorded_occurrences_.resize(listed_begin_);
      Binding_audit::free_occurrences(entry, recorded_occurrences_, Binding_audit::Fv_scoping::Flat);
    }
    Node& node = candidates_.emplace_back(n);
    node.recorded_begin = listed_begin_;
    node.recorded_end = recorded_occurrences_.size();
    node.recorded = true;
    listed_ = nullptr;
  }

 private:
  struct Node {
    explicit Node(Sym n) : name(n) {}  // (a default Sym would be interned first)
    Sym name;
    int32_t index = -1;  // -1: not visited yet
    int32_t low = 0;
    bool on_stack = false;
    bool edges_known = false;
    bool cyclic = false;
    // A candidate's entry is the term whose free occurrences `record` kept.
    bool recorded = false;
    size_t recorded_begin = 0, recorded_end = 0;
    size_t edges_begin = 0, edges_end = 0;  // in edges_, once edges_known
  };
  static constexpr int32_t none = std::numeric_limits<int32_t>::min();

  // Candidates are nodes 0, 1, ...; the names of earlier layers' entries -1, -2, ...
  Node& node(int32_t id) { return id >= 0 ? candidates_[size_t(id)] : earlier_[size_t(-id - 1)]; }

  // The node of v when v has an inline entry, else none.
  int32_t entry_node(Sym v) {
    const auto& own = inline_table_.own;
    if (size_t p = own.index_of(v); p < own.size()) return own.at_index(p).second ? int32_t(p) : none;
    if (!inline_table_.parent || !mem(*inline_table_.parent, v)) return none;
    int32_t& slot = earlier_ids_[v];  // position + 1; 0 for a name not seen yet
    if (slot == 0) {
      earlier_.emplace_back(v);
      slot = int32_t(earlier_.size());
    }
    return -slot;
  }

  // The node with its edges listed (each node's once, one after another in edges_).
  const Node& with_edges(int32_t n) {
    if (node(n).edges_known) return node(n);
    const size_t first_edge = edges_.size();
    const std::vector<Sym>* occ = &recorded_occurrences_;
    size_t begin = 0, end = 0;
    if (const Node& nd = node(n); nd.recorded) {
      begin = nd.recorded_begin;
      end = nd.recorded_end;
    } else if (const CoreTerm* e = find_ptr(inline_table_, nd.name)) {
      occurrences_.clear();
      Binding_audit::free_occurrences(*e, occurrences_, Binding_audit::Fv_scoping::Flat);
      occ = &occurrences_;
      end = occurrences_.size();
    }
    for (size_t k = begin; k < end; ++k) {
      Sym v = (*occ)[k];
      if (int32_t y = entry_node(v); y != none) edges_.push_back(y);
      if (const std::vector<Sym>* sels = find_ptr(dict_selectors_, v))
        for (Sym s : *sels)
          if (int32_t y = entry_node(s); y != none) edges_.push_back(y);
    }
    Node& nd = node(n);  // entry_node may have moved the earlier layers' nodes
    nd.edges_begin = first_edge;
    nd.edges_end = edges_.size();
    nd.edges_known = true;
    return nd;
  }

  void enter(int32_t n, std::vector<std::pair<int32_t, size_t>>& frames) {
    Node& nd = node(n);
    nd.index = nd.low = next_index_++;
    nd.on_stack = true;
    stack_.push_back(n);
    frames.push_back({n, 0});
  }

  const InlineDefs& inline_table_;
  const SelectorLists& dict_selectors_;
  std::vector<Node> candidates_;
  std::vector<Node> earlier_;
  Sym_table<int32_t> earlier_ids_;
  std::vector<int32_t> stack_;
  std::vector<int32_t> edges_;
  std::vector<Sym> occurrences_;
  std::vector<Sym> recorded_occurrences_;
  const TermNode* listed_ = nullptr;  // the term mentions_itself listed last, if kept
  size_t listed_begin_ = 0;
  int32_t next_index_ = 0;
};

}  // namespace

std::vector<Sym> spine_binders(std::vector<Sym> acc, const CoreTerm& t) {
  CoreTerm cur = t;
  for (;;) {
    if (auto* l = std::get_if<Kind::Let>(&cur->kind)) {
      acc.push_back(l->name);
      cur = l->body;
    } else if (auto* r = std::get_if<Kind::LetRec>(&cur->kind)) {
      for (const CoreBinding& b : r->bindings) acc.push_back(b.name);
      cur = r->body;
    } else if (auto* top = std::get_if<Kind::LetTop>(&cur->kind)) {
      for (const BindingGroup& g : top->groups)
        for (const CoreBinding& b : g.bindings) acc.push_back(b.name);
      cur = top->body;
    } else {
      return acc;
    }
  }
}

namespace {
// (simplified: whether the simplifier ran, and so set its last-run figures)
bool computes_reading(const Candidate_tables& tables, Sym n, std::vector<Sym>* reads, bool& simplified_any) {
  simplified_any = false;
  std::optional<CoreTerm> e = find_opt(tables.inline_table, n);
  if (!e || !std::holds_alternative<Kind::Con>((*e)->kind)) return false;
  simplified_any = true;
  CoreTerm simplified = simplify_term_reading(tables.inline_table, tables.dict_table, tables.selector_table,
                                              tables.lambda_names, tables.limit, *e, reads);
  return !duplicable(simplified);
}
}  // namespace

bool computes(const Candidate_tables& tables, Sym n) {
  bool simplified = false;
  return computes_reading(tables, n, nullptr, simplified);
}

// Each round tests every pending constructor against the table as the previous rounds left
// it. A test reads the table only through the names it looks up, and only pending names
// change there; so while none of the names a constructor's last test looked up has been
// restored since, a new test would run the same way: its answer is taken again, and the
// fresh-name counter moves on by as many names as that test drew (with the tick report on,
// every test is run, for its line).
void settle(const Candidate_tables& tables, std::vector<Pending_con>& pending) {
  struct Last_test {
    bool done = false;
    bool computes = false;
    bool simplified = false;
    int round = 0;
    int64_t drawn = 0;
    LastRun run;
    std::vector<Sym> reads;
  };
  const bool reuse = !state().tick_report;
  std::vector<Last_test> tests(pending.size());
  std::unordered_map<Sym, int> restored_in;  // name -> the round at whose end it was restored
  auto still_holds = [&restored_in](const Last_test& t) {
    if (!t.done) return false;
    for (Sym r : t.reads)
      if (auto it = restored_in.find(r); it != restored_in.end() && it->second >= t.round) return false;
    return true;
  };
  for (int round = 0;; ++round) {
    std::vector<bool> restored(pending.size(), false);
    bool any = false;
    for (size_t i = 0; i < pending.size(); ++i) {
      Last_test& t = tests[i];
      if (reuse && still_holds(t)) {
        Unique_binders::set_counter(Unique_binders::counter() + t.drawn);
        if (t.simplified) state().last = t.run;
      } else {
        replace(tables.inline_table, pending[i].name, pending[i].rhs);
        t.reads.clear();
        const int64_t before = Unique_binders::counter();
        t.computes = computes_reading(tables, pending[i].name, &t.reads, t.simplified);
        t.drawn = Unique_binders::counter() - before;
        t.run = last_run();
        t.round = round;
        t.done = true;
        remove(tables.inline_table, pending[i].name);
      }
      if (!t.computes) restored[i] = any = true;
    }
    if (!any) return;
    std::vector<Pending_con> rest;
    std::vector<Last_test> rest_tests;
    for (size_t i = 0; i < pending.size(); ++i) {
      if (restored[i]) {
        replace(tables.inline_table, pending[i].name, pending[i].rhs);
        restored_in.emplace(pending[i].name, round);
      } else {
        rest.push_back(std::move(pending[i]));
        rest_tests.push_back(std::move(tests[i]));
      }
    }
    pending = std::move(rest);
    tests = std::move(rest_tests);
  }
}

std::pair<CoreTerm, LayerState> optimize_layer(const std::optional<LayerState>& previous, CoreTerm program,
                                               const Optimize_options& options) {
  const Opt_level::Params& params = options.params;
  const int limit = params.inline_limit;
  Tick_pin ticks;

  // 1. Fresh names continue the previous layer's numbering, or start again from 1.
  Unique_binders::set_counter(previous ? previous->counter : 0);

  // 2-3. Native booleans, then unique binders (free names resolved through earlier layers).
  auto [t1, exports] = lower_shortcircuit_from(previous ? previous->bool_exports : BoolExports{}, program);
  program = CoreTerm();  // t1 holds what is read below
  std::function<std::optional<Sym>(Sym)> prev_resolve =
      previous ? previous->resolve : std::function<std::optional<Sym>(Sym)>();
  CoreTerm t2 = uniq(
      [&prev_resolve](Sym n) {
        if (prev_resolve)
          if (std::optional<Sym> r = prev_resolve(n)) return *r;
        return n;
      },
      t1);

  // 4-5. Top-level names as written -> their unique names.
  auto renaming = std::make_shared<OrderedMap<Sym, Sym>>();
  {
    std::vector<Sym> before = spine_binders({}, t1);
    std::vector<Sym> after = spine_binders({}, t2);
    for (size_t i = 0; i < before.size() && i < after.size(); ++i) renaming->set(before[i], after[i]);
  }
  // A program optimised before, such as the one the back ends simplify again after recursive
  // specialisation, starts with the letrec of its dictionary selectors, whose fields name
  // bindings further down the spine: renaming took those names for free ones and left them
  // as they were, while their bindings got new names. They follow their bindings here.
  if (std::holds_alternative<Kind::LetRec>(t1->kind)) t2 = rename_forward(*renaming, t2);
  t1 = CoreTerm();  // what lowering rebuilt is not read again
  std::function<std::optional<Sym>(Sym)> resolve = [renaming, prev_resolve](Sym n) -> std::optional<Sym> {
    if (const Sym* s = renaming->find(n)) return *s;
    if (prev_resolve) return prev_resolve(n);
    return std::nullopt;
  };

  // 6. Right-hand sides of the spine.
  Spine_table rhs_table;
  record_spine(t2, rhs_table);

  auto inline_table = std::make_shared<InlineDefs>(create<Sym, CoreTerm>(previous ? previous->inline_table : nullptr, 1024));
  auto dict_table = std::make_shared<InlineDefs>(create<Sym, CoreTerm>(previous ? previous->dict_table : nullptr, 256));
  auto selector_table =
      std::make_shared<DictFields>(create<DictField, Sym>(previous ? previous->selector_table : nullptr, 256));
  auto dict_selectors =
      std::make_shared<SelectorLists>(create<Sym, std::vector<Sym>>(previous ? previous->dict_selectors : nullptr, 256));
  auto lambda_names = std::make_shared<NameTable>(create<Sym, bool>(previous ? previous->lambda_names : nullptr, 1024));

  // 7. Dictionary records.
  for (const auto& [n, r] : rhs_table)
    if (r.kind == Core::kind_index<Kind::Con> && is_dict_record(r.term())) replace(*dict_table, n, r.term());

  // 8. One selector binding per field of every dictionary this layer defines.
  // Selector names are fresh: each is a new key of rhs_table, after the spine's.
  const size_t spine_size = rhs_table.size();
  std::vector<CoreBinding> added;  // newest first once reversed
  if (options.dicts) {
    std::vector<std::pair<Sym, CoreTerm>> dicts;
    iter_own([&](Sym d, const CoreTerm& r) { dicts.push_back({d, r}); }, *dict_table);
    for (const auto& [d, r] : dicts) {
      if (previous && mem(*previous->dict_table, d)) continue;
      const auto& args = std::get<Kind::Con>(r->kind).args;
      std::string base = d.str() + "_sel";
      const size_t base_size = base.size();
      std::vector<Sym> list;  // newest first: reversed once the fields are named
      if (const std::optional<std::vector<Sym>>* own = dict_selectors->own.find(d); own && *own)
        list.assign((*own)->rbegin(), (*own)->rend());
      for (size_t i = 0; i < args.size(); ++i) {
        base.resize(base_size);
        base += std::to_string(i);
        Sym s = Unique_binders::fresh_sym(base);
        list.push_back(s);
        replace(*selector_table, DictField{d, int(i)}, s);
        rhs_table.emplace_back(s, Spine_rhs(args[i]));
        added.push_back(CoreBinding{s, std::nullopt, args[i]});
      }
      if (!args.empty()) {
        std::reverse(list.begin(), list.end());
        replace(*dict_selectors, d, std::move(list));
      }
    }
    // Newest first. Moved into a new vector: g++ -O1 takes the swaps of an in-place
    // reverse for reads of an uninitialised optional type.
    added = std::vector<CoreBinding>(std::make_move_iterator(added.rbegin()),
                                     std::make_move_iterator(added.rend()));
  }

  // 9. Top-level lambdas.
  for (const auto& [n, r] : rhs_table)
    if (r.kind == Core::kind_index<Kind::Lam>) replace(*lambda_names, n, true);

  // 10-12. Candidates (small, and not mentioning themselves), each simplified on its own
  // and offered for inlining. One binding is tested, simplified and listed for the cycle
  // finder before the next, while its nodes are in cache (the simplifier reads no inline
  // entry here, so the order of the steps does not matter).
  std::vector<Sym> candidates;  // rhs_table's keys: each at most once
  std::vector<bool> candidate_con;  // whether the candidate's entry is a constructor
  InlineDefs nothing = empty<Sym, CoreTerm>();
  std::vector<bool> cyclic;  // whether the candidate could inline itself forever
  {
    Cycle_finder cycles(*inline_table, *dict_selectors, rhs_table.size());
    size_t position = 0;
    for (const auto& [n, r] : rhs_table)
      if (candidate_shape(r, position++ >= spine_size, params) && !cycles.mentions_itself(n, r.term())) {
        CoreTerm simplified = simplify_term(nothing, *dict_table, *selector_table, *lambda_names, limit, r.term());
        cycles.record(n, simplified);
        candidate_con.push_back(std::holds_alternative<Kind::Con>(simplified->kind));
        replace(*inline_table, n, std::move(simplified));
        candidates.push_back(n);
      }
    // The working tables go before the final walk, which can build in their memory.
    rhs_table = {};

    // 13. Candidates that could inline themselves forever.
    for (size_t k = 0; k < candidates.size(); ++k) cycles.from(k);
    for (size_t k = 0; k < candidates.size(); ++k) {
      cyclic.push_back(cycles.cyclic(k));
      if (cyclic.back()) remove(*inline_table, candidates[k]);
    }
  }

  // 14-15. Constructors whose value does work wait until the others make them duplicable.
  Candidate_tables tables{*inline_table, *dict_table, *selector_table, *lambda_names, limit};
  // (the layer's own entries are the candidates', in order; the cyclic ones are hidden)
  std::vector<Pending_con> pending;
  for (size_t k = 0; k < candidates.size(); ++k)
    if (candidate_con[k] && !cyclic[k] && computes(tables, candidates[k]))
      pending.push_back({candidates[k], *inline_table->own.at_index(k).second});
  for (const Pending_con& p : pending) remove(*inline_table, p.name);
  settle(tables, pending);

  // 16-17. The selector bindings go around the program, then the whole is simplified.
  CoreTerm whole = added.empty() ? t2 : make_rc<TermNode>(Kind::LetRec{std::move(added), t2}, Span::none);
  CoreTerm out = simplify_term(*inline_table, *dict_table, *selector_table, *lambda_names, limit, whole);

  LayerState state{resolve,      Unique_binders::counter(), std::move(exports), inline_table,
                   dict_table,   selector_table,            dict_selectors,     lambda_names};
  return {out, std::move(state)};
}

CoreTerm optimize(CoreTerm program, const Optimize_options& options) {
  return optimize_layer(std::nullopt, std::move(program), options).first;
}

}  // namespace zorv::Js_simplify
