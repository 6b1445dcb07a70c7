// The Core simplifier: whole passes of fifteen counted rewrites (inlining, beta reduction,
// let rules, known-constructor cases, dictionary fields, known forces, let floating) until
// nothing changes or six passes have run, within a tick budget linear in the term's size
// (running out of it ends the simplification with the last whole pass's term).
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "core/unique_binders.h"
#include "optimiser/js_simplify.h"
#include "support/sym_table.h"

namespace zorv::Js_simplify {

namespace {

State read_start_state() {
  State s;
  s.tick_report = std::getenv("ZORV_SIMPLIFY_TICK_REPORT") != nullptr;
  return s;
}

// Read once, when the program starts.
State simplify_state = read_start_state();

// The marks of every simplifier, drawn from one clock that never goes back: a node's
// scratch word holds the mark its walk began at (shifted left, the low bit telling whether
// it was inside a replacement), so a mark written by an earlier pass or run is older than
// the pass's first mark and is not trusted. The word holds marks below 2^31: a run that
// starts past half of that keeps its marks in its own table instead, and so does every
// later one. (A run that draws the other half itself, a billion regions and substitutions,
// goes on with a table from there: its walks then find nothing remembered, and give back
// the same terms.)
uint64_t mark_clock = 0;
constexpr uint64_t node_mark_limit = uint64_t(1) << 31;
bool node_marks_spent = false;

// The rewrites ran out (inlining that never ends, or a term whose rewrites outgrow the
// budget): thrown by a tick and caught by the run the tick belongs to.
struct Budget_exhausted {};

int64_t env_int_at_least_1(const char* name, int64_t fallback) {
  const char* v = std::getenv(name);
  if (!v) return fallback;
  std::string_view text(v);
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return fallback;
  return n < 1 ? 1 : n;
}

// What one walk over a let (its right-hand side, then its body) learns about the binders in
// it: how often each name occurs in its scope and whether an occurrence sits under a
// lambda, delay, recursive or top-level group, handler, do block or site (path_uses then
// answers 2). `unique` is false when a name is bound twice, used outside its scope or a
// `Known` node is met: the pass then counts by walking, as the rules are written.
struct Simplify_census {
  struct Info {
    int32_t count = 0;
    int32_t depth = 0;  // "many" nesting where the name is bound
    bool bound = false;
    bool in_scope = false;
    bool under_many = false;
    // The body that is the name's whole scope (a let's body, a lambda's body, a case arm's
    // body), while nothing in it has been simplified yet; cleared once it is.
    const TermNode* scope = nullptr;
  };
  Sym_table<Info> names;  // cleared but not freed between passes
  int32_t many = 0;
  bool unique = true;
  // Off while a right-hand side simplified already is walked: its binders' scopes are not
  // recorded (only the names it uses are).
  bool record = true;

  void bind(Sym x, const TermNode* scope = nullptr) {
    Info& i = names[x];
    if (i.bound || i.count > 0) unique = false;
    i.bound = true;
    i.in_scope = true;
    i.depth = many;
    i.scope = record ? scope : nullptr;
  }
  void unbind(Sym x) { names.find(x)->in_scope = false; }
  void bind_pat(const CorePattern& p, std::vector<Sym>& out, const TermNode* scope = nullptr) {
    for (Sym v : Core::pat_vars(p)) {
      bind(v, scope);
      out.push_back(v);
    }
  }
  void unbind_all(const std::vector<Sym>& xs) {
    for (Sym x : xs) unbind(x);
  }

  void walk(const CoreTerm& t) {
    if (!unique) return;
    Core::check_depth(t->span);
    const CoreKind& k = t->kind;
    if (auto* v = std::get_if<Kind::Var>(&k)) {
      Info& i = names[v->name];
      if (i.bound && !i.in_scope) unique = false;
      ++i.count;
      if (i.bound && many > i.depth) i.under_many = true;
      return;
    }
    if (std::holds_alternative<Kind::Known>(k)) {
      unique = false;  // the pass itself reports it, in its own order
      return;
    }
    if (auto* c = std::get_if<Kind::Con>(&k)) {
      for (const auto& a : c->args) walk(a);
    } else if (auto* p = std::get_if<Kind::Prim>(&k)) {
      for (const auto& a : p->args) walk(a);
    } else if (auto* f = std::get_if<Kind::Force>(&k)) {
      walk(f->term);
    } else if (auto* a = std::get_if<Kind::Annot>(&k)) {
      walk(a->term);
    } else if (auto* a = std::get_if<Kind::App>(&k)) {
      walk(a->fn);
      walk(a->arg);
    } else if (auto* l = std::get_if<Kind::Let>(&k)) {
      walk(l->rhs);
      bind(l->name, l->body.get());
      walk(l->body);
      unbind(l->name);
    } else if (auto* c = std::get_if<Kind::Case>(&k)) {
      walk(c->scrutinee);
      for (const auto& arm : c->arms) {
        std::vector<Sym> vs;
        bind_pat(arm.pattern, vs, arm.body.get());
        walk(arm.body);
        unbind_all(vs);
      }
    } else if (auto* c = std::get_if<Kind::CaseMulti>(&k)) {
      for (const auto& sc : c->scrutinees) walk(sc);
      for (const auto& row : c->rows) {
        std::vector<Sym> vs;
        for (const auto& p : row.patterns) bind_pat(p, vs);
        walk(row.body);
        unbind_all(vs);
      }
    } else {
      ++many;
      if (auto* d = std::get_if<Kind::Delay>(&k)) {
        walk(d->term);
      } else if (auto* s = std::get_if<Kind::Site>(&k)) {
        walk(s->term);
      } else if (auto* l = std::get_if<Kind::Lam>(&k)) {
        bind(l->binder.name, l->body.get());
        walk(l->body);
        unbind(l->binder.name);
      } else if (auto* l = std::get_if<Kind::LetRec>(&k)) {
        for (const auto& b : l->bindings) bind(b.name);
        walk(l->body);
        for (const auto& b : l->bindings) walk(b.rhs);
        for (const auto& b : l->bindings) unbind(b.name);
      } else if (auto* l = std::get_if<Kind::LetTop>(&k)) {
        for (const auto& g : l->groups)
          for (const auto& b : g.bindings) bind(b.name);
        walk(l->body);
        for (const auto& g : l->groups)
          for (const auto& b : g.bindings) walk(b.rhs);
        for (const auto& g : l->groups)
          for (const auto& b : g.bindings) unbind(b.name);
      } else if (auto* h = std::get_if<Kind::Handle>(&k)) {
        walk(h->body);
        for (const auto& c : h->clauses) {
          bind(c.resume);
          for (Sym p : c.params) bind(p);
          walk(c.body);
          unbind(c.resume);
          for (Sym p : c.params) unbind(p);
        }
        if (h->value) {
          bind(h->value->binder);
          walk(h->value->body);
          unbind(h->value->binder);
        }
      } else if (auto* d = std::get_if<Kind::Do>(&k)) {
        std::vector<Sym> vs;
        for (const auto& st : d->stmts) {
          if (auto* l = std::get_if<Stmt::LetStmt>(&st)) {
            walk(l->term);
            bind(l->name);
            vs.push_back(l->name);
          } else if (auto* b = std::get_if<Stmt::Bind>(&st)) {
            walk(b->term);
            bind_pat(b->pattern, vs);
          } else {
            walk(std::get<Stmt::Line>(st).term);
          }
        }
        unbind_all(vs);
      }
      --many;
    }
  }
};

struct Simplifier {
  Simplifier(const InlineDefs& defs, const InlineDefs& dvars, const DictFields& fields, const NameTable& evaluated,
             int inline_threshold)
      : inline_defs(defs), dict_vars(dvars), dict_fields(fields), evaluated_vars(evaluated), threshold(inline_threshold) {}
  Simplifier(const Simplifier&) = delete;
  Simplifier& operator=(const Simplifier&) = delete;

  const InlineDefs& inline_defs;
  const InlineDefs& dict_vars;
  const DictFields& dict_fields;
  const NameTable& evaluated_vars;
  int threshold;
  // The budget is base + factor * the input's size. The size is counted only when the ticks
  // pass what a part of it allows (at first the base alone: the budget is never lower) or
  // the figures are reported: the input is counted up to twice the nodes the ticks need
  // (`allowed` then grows), and wholly only when it is smaller than that.
  const CoreTerm* input = nullptr;
  int64_t base = 0;
  int64_t factor = 0;
  int64_t size = -1;
  int64_t allowed = 0;
  int64_t ticks = 0;
  bool changed = true;
  std::function<bool(Sym)> known = [this](Sym n) { return mem(evaluated_vars, n); };
  // When set, every name looked up in inline_defs (the only way the table is read).
  std::vector<Sym>* reads = nullptr;

  // Inline entries simplified on their own against the same tables, once per call and
  // shared with the nested simplifiers that settle them: an entry that calls another one is
  // copied with that call unfolded already, so a chain of wrappers (f2 x = f1 x, f1 x =
  // f0 x, ...) costs one unfolding per entry instead of one per entry and caller. Cyclic
  // entries are out of the table; `open` guards against one met while it is settled.
  //
  // Settling walks each entry once more and draws fresh names of its own, which would
  // renumber the "$u" names of every dump; a call therefore unfolds entries as written
  // until it has made `settle_after` rewrites (ordinary programs make a few thousand at
  // most), and settles them from then on, so that its work stays linear.
  struct Settled_defs {
    std::unordered_map<Sym, CoreTerm> done;
    std::unordered_set<Sym> open;
  };
  static constexpr int64_t settle_after = 20000;
  bool settling = false;
  std::shared_ptr<Settled_defs> settled_defs;

  // ---- linear mode, inside a let with a large body ----
  // The first let met whose body is larger than `region_nodes` and not yet counted opens a
  // region: one census walk over the let gives the counts of every binder in it. When the
  // census finds the binders unit-unique, substitutions of the trivial-right-hand-side and
  // single-use rules are not made by rewriting the body: the replacement waits in `pending`
  // and `go` takes it where it meets the variable, which is where the rewritten body would
  // have had it. Tiny bodies are counted by walking them, as the rules are written. The
  // census's table holds one region's names only: it is emptied when the region is left.
  // (A census pays for itself from a few nodes on: each plain substitution rebuilds the
  // body and each count walks it again.)
  static constexpr int64_t region_nodes = 4;
  Simplify_census census;
  int region_depth = 0;
  bool census_off = false;  // a census gave up: walk for the rest of the pass
  std::unordered_map<Sym, CoreTerm> pending;
  // Variable nodes put in by the dictionary-fields rule: they stand for themselves.
  std::unordered_set<const TermNode*> literal_vars;
  std::vector<CoreTerm> literal_keep;
  // Nodes `go` is known to give back unchanged, without a rewrite or a fresh name; a
  // replacement taken at its use, or a term simplified already and walked again after a
  // plain substitution (`rewalk`), is looked up here, so a right-hand side grown from the
  // previous one is not walked again.
  //
  // Each node found so is marked with the mark current when its walk began. Marks grow
  // when a pass starts, when a region opens and when a pending substitution starts. No
  // mark is trusted in a region opened after it (the census has recorded the region's
  // scopes again). A node of a replacement cannot hold a name whose substitution starts
  // later (that name is bound inside the replacement's scope, which the replacement is
  // outside of); any other node might, so it is trusted only while no substitution started
  // after its walk is pending. Marks, instead of emptying a table, keep each region
  // opening and substitution O(1).
  //
  // The mark is written into the node itself (`TermNode::scratch`): a table keyed by node
  // address held tens of bytes per node of a large program. A nested simplifier (one that
  // settles an inline entry while this one walks) keeps its marks in `stable`, so that it
  // never writes over the marks of the walk around it; so does every simplifier once the
  // clock has outgrown the node's word.
  struct Stable_entry {
    CoreTerm node;
    uint64_t mark;
    bool in_replacement;
  };
  int expanding = 0;
  int rewalk = 0;
  int64_t wilds = 0;
  uint64_t region_mark = 0;
  std::vector<uint64_t> pending_marks;  // one per live go_with_subst, innermost last
  bool nested = false;                  // settles an inline entry for another simplifier
  bool node_marks = false;              // marks are written into the nodes
  std::unordered_map<const TermNode*, Stable_entry> stable;
  // For the walks of bodies larger than `mask_nodes` outside the census (see go_let_rules).
  static constexpr int64_t mask_nodes = 32;
  Name_masks name_masks;
  bool trusted(uint64_t mark, bool in_replacement) const {
    if (mark < region_mark) return false;
    return in_replacement || pending_marks.empty() || pending_marks.back() <= mark;
  }
  uint64_t next_mark() {
    const uint64_t m = ++mark_clock;
    if (m >= node_mark_limit) node_marks = false;
    return m;
  }
  // Whether t was found unchanged by a walk that is still to be trusted.
  bool known_stable(const CoreTerm& t) const {
    if (node_marks) {
      const uint32_t w = t->scratch.word;
      return w != 0 && trusted(w >> 1, (w & 1) != 0);
    }
    auto it = stable.find(t.get());
    return it != stable.end() && trusted(it->second.mark, it->second.in_replacement);
  }
  void remember_stable(const CoreTerm& t, uint64_t mark0, bool in_replacement) {
    // (node_marks still on: every mark drawn so far is below the word's limit)
    if (node_marks) t->scratch.word = uint32_t(mark0 << 1) | uint32_t(in_replacement);
    else stable.insert_or_assign(t.get(), Stable_entry{t, mark0, in_replacement});
  }
  // Right-hand sides of top-level groups met outside any region, pending substitution or
  // replacement are numbered in the order met: what `go` does to such a term depends on the
  // tables alone, which no pass changes, so one that the previous pass gave back unchanged
  // without a rewrite or a fresh name, met again at the same number, is given back at once.
  // Only those met once the pass had changed something are recorded (a pass that changes
  // nothing is the last). The lists hold the nodes, so an address met again is the same term.
  std::vector<std::pair<size_t, CoreTerm>> settled, settled_before;
  size_t settled_at = 0, settled_next = 0;
  ClassMemo class_memo;
  // The lets the known-constructor rule wraps around an arm's body: their names' scope is
  // that body (the let nodes are held here so that their addresses stay theirs).
  std::unordered_map<const TermNode*, std::pair<CoreTerm, const TermNode*>> scope_alias;

  void start_pass() {
    settled_before.swap(settled);
    settled.clear();
    settled_at = settled_next = 0;
    // (clearing an empty hash map still wipes its buckets: most calls are on small terms)
    census.names.clear();
    census_off = false;
    region_depth = 0;
    if (!pending.empty()) pending.clear();
    if (!literal_vars.empty()) literal_vars.clear();
    literal_keep.clear();
    if (!stable.empty()) stable.clear();
    // marks written by earlier passes and runs are older than this one
    region_mark = next_mark();
    pending_marks.clear();
    if (!scope_alias.empty()) scope_alias.clear();
  }

  // The region's binders are out of scope once it is left: a table kept small stays in
  // cache, while one grown over the whole program would miss on every name.
  void close_region() {
    if (census.names.size() > 64) census.names = Sym_table<Simplify_census::Info>();
    else census.names.clear();
  }

  void set_size(int64_t n) {
    size = n;
    allowed = base + factor * size;
  }
  void count_size() {
    if (size < 0) set_size(Js_simplify::size(*input));
  }

  void bump() {
    changed = true;
    if (++ticks <= allowed) return;
    if (size < 0) {
      int64_t want = std::max<int64_t>(4096, 2 * ((ticks - base) / factor + 1));
      int64_t n = size_up_to(*input, want);
      if (n < want) set_size(n);
      else if (factor > (INT64_MAX - base) / n) count_size();
      else allowed = base + factor * n;
      if (ticks <= allowed) return;
    }
    throw Budget_exhausted{};
  }

  Sym fresh_wild() {
    ++wilds;
    return Unique_binders::fresh_sym("$wild");
  }

  static bool leaf(const CoreTerm& t) {
    const CoreKind& k = t->kind;
    return trivial(t) || std::holds_alternative<Kind::DictHole>(k) || std::holds_alternative<Kind::Hole>(k);
  }

  // (small, so that it is inlined at every call; the rest is out of line)
  CoreTerm go(const CoreTerm& t) {
    if (!expanding && !rewalk) return go_node(t);
    return go_expanding(t);
  }

  [[gnu::noinline]] CoreTerm go_expanding(const CoreTerm& t) {
    if (leaf(t)) return go_node(t);
    if (known_stable(t)) return t;
    const uint64_t mark0 = mark_clock;
    int64_t ticks0 = ticks, wilds0 = wilds;
    CoreTerm out = go_node(t);
    if (out.get() == t.get() && ticks == ticks0 && wilds == wilds0) remember_stable(t, mark0, expanding > 0);
    return out;
  }

  // go of b with x replaced by r, where r was simplified already in this pass: the walk
  // meets r again, and the parts of it found unchanged are remembered, so that a chain of
  // such lets (each body a small node around the previous right-hand side) is walked once.
  CoreTerm go_subst(Sym x, const CoreTerm& r, const CoreTerm& b, bool large) {
    CoreTerm e = large ? subst(x, r, b, name_masks) : subst(x, r, b);
    ++rewalk;
    CoreTerm out = go(e);
    --rewalk;
    return out;
  }

  // (out of go_node, which stays small enough for go to be inlined into it)
  [[gnu::noinline]] CoreTerm go_letrec(const CoreTerm& t, const Kind::LetRec& l) {
    CoreTerm body = go(l.body);
    bool same = body.get() == l.body.get();
    std::vector<CoreBinding> bs = l.bindings;
    for (auto& b : bs) {
      CoreTerm r = go_group_rhs(b.rhs);
      same = same && r.get() == b.rhs.get();
      b.rhs = std::move(r);
    }
    return same ? t : keep(t, Kind::LetRec{std::move(bs), body});
  }

  [[gnu::noinline]] CoreTerm go_lettop(const CoreTerm& t, const Kind::LetTop& l) {
    CoreTerm body = go(l.body);
    std::vector<CoreTerm> rhss;
    for (const auto& g : l.groups)
      for (const auto& b : g.bindings) rhss.push_back(go_group_rhs(b.rhs));
    return rebuild_let_top(t, l, body, std::move(rhss));
  }

  // go for a right-hand side of a top-level group (see `settled`).
  CoreTerm go_group_rhs(const CoreTerm& t) {
    if (region_depth > 0 || expanding || !pending.empty()) return go(t);
    // (not expanding: go(t) is go_node(t))
    const size_t at = settled_at++;
    while (settled_next < settled_before.size() && settled_before[settled_next].first < at) ++settled_next;
    if (settled_next < settled_before.size() && settled_before[settled_next].first == at &&
        settled_before[settled_next].second.get() == t.get()) {
      settled.emplace_back(at, t);
      return t;
    }
    // until this pass changes something, it may be the last: nothing is recorded
    const bool record = changed;
    int64_t ticks0 = ticks, wilds0 = wilds;
    CoreTerm out = go_node(t);
    if (record && out.get() == t.get() && ticks == ticks0 && wilds == wilds0) settled.emplace_back(at, t);
    forget_classes();
    return out;
  }

  // The discard answers are asked again about the same nodes only within one top-level
  // right-hand side (a let chain's growing right-hand sides), and the memo holds every node
  // it answered for, most of them terms the rewrites have dropped since (the arguments of
  // inlined calls before substitution): it is let go whenever the walk leaves one, or it
  // would keep a copy of the whole program's intermediate terms until the run ends. A large
  // table is freed rather than cleared, so that clearing the next small one costs little.
  void forget_classes() {
    if (class_memo.known.empty()) return;
    if (class_memo.known.size() > 64) class_memo.known = {};
    else class_memo.known.clear();
  }

  CoreTerm go_node(const CoreTerm& t) {
    Core::check_depth(t->span);
    ++visits;
    CoreKind& k = t->kind;
    if (auto* v = std::get_if<Kind::Var>(&k)) {
      if (!pending.empty() && (literal_vars.empty() || !literal_vars.count(t.get()))) {
        if (auto it = pending.find(v->name); it != pending.end()) {
          CoreTerm r = it->second;
          ++expanding;
          CoreTerm out = go(r);
          --expanding;
          return out;
        }
      }
      return go_var(t, *v);
    }
    if (auto* kn = std::get_if<Kind::Known>(&k)) Core::ref_after_typing(kn->name);
    if (auto* f = std::get_if<Kind::Force>(&k)) {
      CoreTerm e = go(f->term);
      if (force_stays(known, e)) return e.get() == f->term.get() ? t : keep(t, Kind::Force{e});
      CoreTerm r = force_known(known, e);
      bump();
      return r;
    }
    if (auto* a = std::get_if<Kind::App>(&k)) return go_app(t, *a);
    if (auto* l = std::get_if<Kind::Let>(&k)) {
      CoreTerm r = go(l->rhs);
      const TermNode* scope = l->body.get();
      CoreTerm alias_hold;  // keeps the let's address its own until the rule has looked
      if (!scope_alias.empty())
        if (auto it = scope_alias.find(t.get()); it != scope_alias.end()) {
          scope = it->second.second;
          alias_hold = std::move(it->second.first);
          scope_alias.erase(it);
        }
      return go_let(l->name, l->type, r, l->body, scope);
    }
    if (auto* a = std::get_if<Kind::Annot>(&k)) return go(a->term);
    if (auto* s = std::get_if<Kind::Site>(&k)) return go(s->term);
    if (auto* c = std::get_if<Kind::Case>(&k)) return go_case(t, *c);
    if (auto* c = std::get_if<Kind::Con>(&k)) {
      std::vector<CoreTerm> args;
      if (!go_list(c->args, args)) return t;
      return keep(t, Kind::Con{c->key, std::move(args)});
    }
    if (auto* p = std::get_if<Kind::Prim>(&k)) {
      std::vector<CoreTerm> args;
      if (!go_list(p->args, args)) return t;
      return keep(t, Kind::Prim{p->prim, std::move(args)});
    }
    if (auto* d = std::get_if<Kind::Delay>(&k)) {
      CoreTerm e = go(d->term);
      return e.get() == d->term.get() ? t : keep(t, Kind::Delay{e});
    }
    if (auto* l = std::get_if<Kind::Lam>(&k)) {
      scope_entered(l->binder.name);
      CoreTerm b = go(l->body);
      return b.get() == l->body.get() ? t : keep(t, Kind::Lam{l->binder, l->type, b});
    }
    if (auto* l = std::get_if<Kind::LetRec>(&k)) return go_letrec(t, *l);
    if (auto* l = std::get_if<Kind::LetTop>(&k)) return go_lettop(t, *l);
    if (auto* c = std::get_if<Kind::CaseMulti>(&k)) {
      bool same = true;
      std::vector<CaseRow> rows = c->rows;
      for (auto& r : rows) {
        CoreTerm b = go(r.body);
        same = same && b.get() == r.body.get();
        r.body = std::move(b);
      }
      std::vector<CoreTerm> ss;
      if (go_list(c->scrutinees, ss)) same = false;
      else ss = c->scrutinees;
      return same ? t : keep(t, Kind::CaseMulti{std::move(ss), std::move(rows), c->origin});
    }
    if (auto* h = std::get_if<Kind::Handle>(&k)) {
      bool same = true;
      std::optional<ValueClause> value = h->value;
      if (value) {
        CoreTerm b = go(value->body);
        same = b.get() == value->body.get();
        value->body = std::move(b);
      }
      std::vector<HandlerClause> clauses = h->clauses;
      for (auto& c : clauses) {
        CoreTerm b = go(c.body);
        same = same && b.get() == c.body.get();
        c.body = std::move(b);
      }
      CoreTerm body = go(h->body);
      same = same && body.get() == h->body.get();
      return same ? t : keep(t, Kind::Handle{body, std::move(clauses), std::move(value)});
    }
    if (auto* d = std::get_if<Kind::Do>(&k)) {
      bool same = true;
      std::vector<CoreStmt> out;
      out.reserve(d->stmts.size());
      for (const auto& st : d->stmts) {
        if (auto* l = std::get_if<Stmt::LetStmt>(&st)) {
          CoreTerm e = go(l->term);
          same = same && e.get() == l->term.get();
          out.push_back(Stmt::LetStmt{l->name, e});
        } else if (auto* b = std::get_if<Stmt::Bind>(&st)) {
          CoreTerm e = go(b->term);
          same = same && e.get() == b->term.get();
          out.push_back(Stmt::Bind{b->pattern, e});
        } else {
          const CoreTerm& old = std::get<Stmt::Line>(st).term;
          CoreTerm e = go(old);
          same = same && e.get() == old.get();
          out.push_back(Stmt::Line{e});
        }
      }
      return same ? t : keep(t, Kind::Do{std::move(out)});
    }
    return t;  // literals, dictionary holes, holes
  }

  // Simplifies the terms left to right into out; false when every one came back unchanged.
  bool go_list(const std::vector<CoreTerm>& in, std::vector<CoreTerm>& out) {
    return map_changed(in, out, [this](const CoreTerm& a) { return go(a); });
  }

  CoreTerm go_var(const CoreTerm& t, const Kind::Var& v) {
    if (reads) reads->push_back(v.name);
    std::optional<CoreTerm> found = find_opt(inline_defs, v.name);
    if (!found) return t;
    bump();
    if (!settling && ticks >= settle_after) settling = true;
    const CoreTerm settled = settling ? settled_def(v.name, *found) : *found;
    const CoreTerm* def = &settled;
    // The definition's node types instantiated at the variable's type (a fresh copy keeps
    // the binder and node types, so they are read from the definition itself).
    TySubst rest;
    if (t->node_type) {
      if (std::optional<CoreType> fty = reconstruct_fun_ty(*def)) {
        if (std::optional<TySubst> m = Core::match_ty(*fty, *t->node_type)) {
          for (const auto& [name, ty] : *m) {
            auto* tv = std::get_if<Ty::Var>(&ty->desc);
            if (!(tv && tv->name == name)) rest.emplace_back(name, ty);
          }
        }
      }
    }
    // A definition that binds no name would come back from the fresh copy as a copy of
    // itself, node for node: it is shared instead (nothing rewrites the simplifier's nodes
    // in place, and subst_node_tys builds new ones). Otherwise one walk renames the binders
    // and substitutes the node types.
    if (binds_nothing(*def)) return rest.empty() ? *def : subst_node_tys(rest, *def);
    return Unique_binders::fresh_copy(*def, rest.empty() ? nullptr : &rest);
  }

  // The inline entry of name as the tables simplify it (see `settled_defs`).
  [[gnu::noinline]] CoreTerm settled_def(Sym name, const CoreTerm& def) {
    if (!settled_defs) settled_defs = std::make_shared<Settled_defs>();
    Settled_defs& defs = *settled_defs;
    if (auto it = defs.done.find(name); it != defs.done.end()) return it->second;
    if (!defs.open.insert(name).second) return def;
    auto inner = std::make_unique<Simplifier>(inline_defs, dict_vars, dict_fields, evaluated_vars, threshold);
    inner->settling = true;
    inner->nested = true;
    inner->settled_defs = settled_defs;
    inner->reads = reads;
    inner->input = &def;
    inner->base = base;
    inner->factor = factor;
    inner->allowed = base;
    CoreTerm out = inner->run(def);
    defs.open.erase(name);
    ticks += inner->ticks;
    wilds += inner->wilds;
    visits += inner->visits;
    defs.done.emplace(name, out);
    return out;
  }

  // Whole passes over the term until one changes nothing (at most six). When the rewrites
  // run out in a pass, the term the last whole pass gave back stands: every pass gives back
  // a program equal to its input, so stopping costs only the rewrites not made.
  CoreTerm run(const CoreTerm& term) {
    CoreTerm cur = term;
    passes = 0;
    if (mark_clock >= node_mark_limit / 2) node_marks_spent = true;
    node_marks = !nested && !node_marks_spent;
    try {
      while (changed && passes < 6) {
        changed = false;
        start_pass();
        cur = go(cur);
        ++passes;
      }
    } catch (const Budget_exhausted&) {
      budget_reached = true;
    }
    return cur;
  }
  int passes = 0;
  int64_t visits = 0;
  bool budget_reached = false;

  // No binder anywhere in t: literals, variables and the kinds built only of subterms.
  static bool binds_nothing(const CoreTerm& t) {
    Core::check_depth(t->span);
    const CoreKind& k = t->kind;
    if (trivial(t)) return true;
    auto all = [](const std::vector<CoreTerm>& ts) {
      for (const auto& c : ts)
        if (!binds_nothing(c)) return false;
      return true;
    };
    if (auto* c = std::get_if<Kind::Con>(&k)) return all(c->args);
    if (auto* p = std::get_if<Kind::Prim>(&k)) return all(p->args);
    if (auto* a = std::get_if<Kind::App>(&k)) return binds_nothing(a->fn) && binds_nothing(a->arg);
    if (auto* f = std::get_if<Kind::Force>(&k)) return binds_nothing(f->term);
    if (auto* d = std::get_if<Kind::Delay>(&k)) return binds_nothing(d->term);
    if (auto* a = std::get_if<Kind::Annot>(&k)) return binds_nothing(a->term);
    return false;
  }

  static bool inlined_into_user_call(const Span& call, const Span& body) {
    return body.file != Span::none.file && call.file != body.file && Provenance::is_user_file(call.file) &&
           !Provenance::is_user_file(body.file);
  }

  CoreTerm go_app(const CoreTerm& t, const Kind::App& a) {
    CoreTerm f = go(a.fn);
    CoreTerm arg = go(a.arg);
    if (auto* l = std::get_if<Kind::Lam>(&f->kind)) {
      bump();
      CoreTerm b = l->body;
      // A library body reduced into a user's call takes the call's span: a wrapper's
      // primitive reports its errors there, and the interpreter knows where the inlined
      // library code was called from (the nodes inside keep the library's spans).
      if ((std::holds_alternative<Kind::Prim>(b->kind) && Wrapper_body::is_body(b->span)) ||
          inlined_into_user_call(t->span, b->span))
        b = make_rc<TermNode>(b->kind, t->span, b->node_type);
      return go_let(l->binder.name, l->type, arg, b, nullptr);
    }
    if (auto* l = std::get_if<Kind::Let>(&f->kind)) {
      bool floats = std::holds_alternative<Kind::Lam>(l->body->kind) || std::holds_alternative<Kind::Let>(l->body->kind);
      if (floats && occurs(l->name, arg, name_masks) == 0) {
        bump();
        CoreTerm inner = keep(t, Kind::App{l->body, arg});
        // the pass continues on let y = rhs in (body arg); its parts were simplified already,
        // so the census's counts for y no longer hold
        CoreTerm r = go(l->rhs);
        return go_let(l->name, l->type, r, inner, nullptr);
      }
    }
    if (f.get() == a.fn.get() && arg.get() == a.arg.get()) return t;
    return keep(t, Kind::App{f, arg});
  }

  static CoreTerm rebuild_let(Sym x, const std::optional<CoreType>& ty, const CoreTerm& r, const CoreTerm& body) {
    return keep(body, Kind::Let{x, ty, r, body});
  }

  // The census's answer for x when `scope` is x's scope untouched by this pass:
  // (occurrences, path uses when there is exactly one occurrence). None otherwise (a body
  // simplified already, a fresh name, a non-unique input): the body is then walked, and
  // substitutions are made at once, as the rules are written.
  std::optional<std::pair<int, int>> census_counts(Sym x, const TermNode* scope, const CoreTerm& r,
                                                   const CoreTerm& b, bool& opened) {
    if (census_off) return std::nullopt;
    Simplify_census::Info* found = census.names.find(x);
    if (!found) {
      int64_t left = region_nodes;
      // A let made by a rewrite (a beta reduction, a floated let: no scope of its own) is
      // never counted by a census, and its body holds parts simplified already (an
      // argument that may be as large as the program): no region opens for it.
      if (region_depth > 0 || !scope || !larger_than(b, left)) return std::nullopt;
      census.unique = true;
      census.many = 0;
      census.record = false;
      census.walk(r);
      census.record = true;
      census.bind(x, scope);
      census.walk(b);
      census.unbind(x);
      if (!census.unique) {
        census_off = true;
        return std::nullopt;
      }
      found = census.names.find(x);
      opened = true;
    }
    Simplify_census::Info& i = *found;
    bool fresh_scope = i.scope && i.scope == scope;
    i.scope = nullptr;
    if (!fresh_scope) return std::nullopt;
    return std::pair<int, int>{i.count, i.count == 1 ? (i.under_many ? 2 : 1) : -1};
  }
  // The body of x's scope is about to be simplified without a let rule for x.
  void scope_entered(Sym x) {
    if (census.names.size() == 0) return;
    if (Simplify_census::Info* i = census.names.find(x)) i->scope = nullptr;
  }

  // Simplifies b with x standing for r. Every occurrence of x the pass will meet is inside
  // b (copies made there included), so the substitution ends with it.
  CoreTerm go_with_subst(Sym x, const CoreTerm& r, const CoreTerm& b) {
    pending[x] = r;
    pending_marks.push_back(next_mark());
    CoreTerm out = go(b);
    pending_marks.pop_back();
    pending.erase(x);
    return out;
  }

  // Counts nodes down from `left`; true when the term has more. The common kinds are
  // walked directly, the rest through Core::iter_subterms.
  static bool larger_than(const CoreTerm& t, int64_t& left) {
    if (--left < 0) return true;
    const CoreKind& k = t->kind;
    auto list = [&left](const std::vector<CoreTerm>& ts) {
      for (const auto& c : ts)
        if (larger_than(c, left)) return true;
      return false;
    };
    if (trivial(t)) return false;
    if (auto* c = std::get_if<Kind::Con>(&k)) return list(c->args);
    if (auto* p = std::get_if<Kind::Prim>(&k)) return list(p->args);
    if (auto* a = std::get_if<Kind::App>(&k)) return larger_than(a->fn, left) || larger_than(a->arg, left);
    if (auto* l = std::get_if<Kind::Let>(&k)) return larger_than(l->rhs, left) || larger_than(l->body, left);
    if (auto* l = std::get_if<Kind::Lam>(&k)) return larger_than(l->body, left);
    if (auto* f = std::get_if<Kind::Force>(&k)) return larger_than(f->term, left);
    if (auto* c = std::get_if<Kind::Case>(&k)) {
      if (larger_than(c->scrutinee, left)) return true;
      for (const auto& a : c->arms)
        if (larger_than(a.body, left)) return true;
      return false;
    }
    bool big = false;
    Core::iter_subterms([&](const CoreTerm& c) { big = big || larger_than(c, left); }, t);
    return big;
  }

  CoreTerm go_let(Sym x, const std::optional<CoreType>& ty, const CoreTerm& r, const CoreTerm& b, const TermNode* scope) {
    bool opened = false;
    std::optional<std::pair<int, int>> counted = census_counts(x, scope, r, b, opened);
    if (!opened) return go_let_rules(x, ty, r, b, counted);
    // a new region: nodes found unchanged elsewhere are not trusted in it
    region_mark = next_mark();
    ++region_depth;
    CoreTerm out = go_let_rules(x, ty, r, b, counted);
    --region_depth;
    if (region_depth == 0) close_region();
    return out;
  }

  CoreTerm go_let_rules(Sym x, const std::optional<CoreType>& ty, const CoreTerm& r, const CoreTerm& b,
                        const std::optional<std::pair<int, int>>& counted) {
    if (trivial(r)) {
      bump();
      if (counted) return go_with_subst(x, r, b);
      return go(subst(x, r, b));
    }
    if (safe_discard(r, false, &class_memo)) {
      // A large body walked for x alone (no census counted it) is walked with the name
      // masks: a large subterm met again and again under a chain of lets is then skipped.
      int64_t left = mask_nodes;
      const bool large = !counted && larger_than(b, left);
      int n = counted ? counted->first : large ? occurs(x, b, name_masks) : occurs(x, b);
      if (n == 0) {
        bump();
        return go(b);
      }
      auto uses = [&] {
        if (counted && counted->second >= 0) return counted->second;
        return large ? path_uses(x, b, name_masks) : path_uses(x, b);
      };
      if (n == 1 && (uses() <= 1 || duplicable(r, &class_memo))) {
        bump();
        if (counted) return go_with_subst(x, r, b);
        return go_subst(x, r, b, large);
      }
      if (auto* d = std::get_if<Kind::Delay>(&r->kind); d && size_of(d->term) <= threshold && uses() <= 1) {
        bump();
        std::function<CoreTerm()> copy = [&r] { return Unique_binders::fresh_copy(r); };
        return go(subst_with(x, copy, b));
      }
      CoreTerm b2 = go(b);
      return rebuild_let(x, ty, r, b2);
    }
    CoreTerm b2 = go(b);
    int n = occurs(x, b2);
    if (std::holds_alternative<Kind::Force>(r->kind) && n == 1) {
      if (auto* c = std::get_if<Kind::Case>(&b2->kind)) {
        if (auto* v = std::get_if<Kind::Var>(&c->scrutinee->kind); v && v->name == x) {
          bump();
          return keep(b2, Kind::Case{r, c->arms, c->origin});
        }
      }
    }
    if (safe_discard(r, true) && n == 1 && leading(x, b2)) {
      bump();
      return subst(x, r, b2);
    }
    if (n == 1 && sole_leading(x, b2)) {
      bump();
      return subst(x, r, b2);
    }
    return rebuild_let(x, ty, r, b2);
  }

  static int64_t size_of(const CoreTerm& t) { return Js_simplify::size(t); }

  CoreTerm go_case(const CoreTerm& t, const Kind::Case& c) {
    CoreTerm s = go(c.scrutinee);
    if (auto* d = std::get_if<Kind::Var>(&s->kind); d && c.arms.size() == 1) {
      if (auto* pc = std::get_if<Pat::Con>(&c.arms[0].pattern->desc)) {
        bool plain = true;
        for (const auto& p : pc->args)
          plain = plain && (std::holds_alternative<Pat::Wild>(p->desc) || std::holds_alternative<Pat::Var>(p->desc));
        if (plain && mem(dict_vars, d->name)) {
          std::vector<std::pair<Sym, Sym>> found;
          bool all = true;
          for (size_t i = 0; i < pc->args.size() && all; ++i) {
            auto* pv = std::get_if<Pat::Var>(&pc->args[i]->desc);
            if (!pv) continue;
            std::optional<Sym> f = find_opt(dict_fields, DictField{d->name, int(i)});
            if (f) found.emplace_back(pv->binder.name, *f);
            else all = false;
          }
          if (all) {
            CoreTerm body = c.arms[0].body;
            for (const auto& [y, name] : found) {
              CoreTerm var = sp(Kind::Var{name});
              if (region_depth > 0) {
                // the new variable is not a use the census saw, nor one a pending
                // substitution may take
                literal_vars.insert(var.get());
                literal_keep.push_back(var);
                scope_entered(name);
              }
              body = subst(y, var, body);
            }
            bump();
            return go(body);
          }
        }
      }
    }
    if (auto* con = std::get_if<Kind::Con>(&s->kind)) {
      for (const auto& arm : c.arms) {
        const PatDesc& p = arm.pattern->desc;
        if (std::holds_alternative<Pat::Wild>(p)) {
          bump();
          return go_let(fresh_wild(), std::nullopt, s, arm.body, nullptr);
        }
        if (auto* v = std::get_if<Pat::Var>(&p)) {
          bump();
          return go_let(v->binder.name, std::nullopt, s, arm.body, arm.body.get());
        }
        if (auto* pc = std::get_if<Pat::Con>(&p)) {
          if (pc->key != con->key) continue;
          auto pairs = con_matches([this] { return fresh_wild(); }, con->args, arm.pattern);
          if (!pairs) break;
          bump();
          CoreTerm body = arm.body;
          for (size_t i = pairs->size(); i-- > 0;) {
            body = keep(t, Kind::Let{(*pairs)[i].first, std::nullopt, (*pairs)[i].second, body});
            // each of these lets scopes over the arm's body, as the pattern did
            if (region_depth > 0) scope_alias.emplace(body.get(), std::pair<CoreTerm, const TermNode*>{body, arm.body.get()});
          }
          // The lets' right-hand sides are the constructor's arguments, simplified already:
          // walked again as a plain substitution's result is, so that the parts found
          // unchanged are remembered and a chain of such matches (each scrutinee the field
          // of the previous one's constructor) walks every field once.
          ++rewalk;
          CoreTerm out = go(body);
          --rewalk;
          return out;
        }
        break;
      }
    }
    bool same = s.get() == c.scrutinee.get();
    std::vector<CoreTerm> bodies;
    bodies.reserve(c.arms.size());
    for (const auto& a : c.arms) {
      if (census.names.size() != 0)
        for (Sym v : Core::pat_vars(a.pattern)) scope_entered(v);
      bodies.push_back(go(a.body));
      same = same && bodies.back().get() == a.body.get();
    }
    if (same) return t;
    std::vector<CaseArm> arms = c.arms;
    for (size_t i = 0; i < arms.size(); ++i) arms[i].body = std::move(bodies[i]);
    return keep(t, Kind::Case{s, std::move(arms), c.origin});
  }
};

}  // namespace

State& state() { return simplify_state; }
void reset_for_tests() { simplify_state = read_start_state(); }
void advance_mark_clock_for_tests(uint64_t n) { mark_clock = std::max(mark_clock, n); }
LastRun last_run() { return simplify_state.last; }

Tick_pin::Tick_pin() {
  if (simplify_state.pins++ == 0) {
    simplify_state.pinned_base = tick_base();
    simplify_state.pinned_factor = tick_factor();
  }
}
Tick_pin::~Tick_pin() {
  if (simplify_state.pins > 0) --simplify_state.pins;
}

int64_t tick_base() { return env_int_at_least_1("ZORV_SIMPLIFY_TICK_BASE", 200000); }
int64_t tick_factor() { return env_int_at_least_1("ZORV_SIMPLIFY_TICK_FACTOR", 25); }

CoreTerm simplify_term(const InlineDefs& inline_defs, const InlineDefs& dict_vars, const DictFields& dict_fields,
                       const NameTable& evaluated_vars, int inline_threshold, const CoreTerm& term) {
  return simplify_term_reading(inline_defs, dict_vars, dict_fields, evaluated_vars, inline_threshold, term, nullptr);
}

CoreTerm simplify_term_reading(const InlineDefs& inline_defs, const InlineDefs& dict_vars, const DictFields& dict_fields,
                               const NameTable& evaluated_vars, int inline_threshold, const CoreTerm& term,
                               std::vector<Sym>* reads) {
  Simplifier s{inline_defs, dict_vars, dict_fields, evaluated_vars, inline_threshold};
  s.reads = reads;
  s.input = &term;
  s.base = simplify_state.pins ? simplify_state.pinned_base : tick_base();
  s.factor = simplify_state.pins ? simplify_state.pinned_factor : tick_factor();
  s.allowed = s.base;
  CoreTerm cur = s.run(term);
  if (simplify_state.tick_report) s.count_size();
  simplify_state.last = LastRun{s.ticks, s.size, s.passes, s.visits, s.budget_reached};
  if (simplify_state.tick_report)
    std::fprintf(stderr, "TICKS %lld SIZE %lld\n", (long long)s.ticks, (long long)s.size);
  return cur;
}

}  // namespace zorv::Js_simplify
