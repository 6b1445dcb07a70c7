// Unit-unique binders: the renaming walk, the counter and the hole-scope table.
#include "core/unique_binders.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/core_children.h"
#include "support/guard.h"
#include "support/overloaded.h"
#include "support/sym_table.h"

namespace zorv {

Sym Renaming::operator()(Sym name) const {
  for (const Renaming* r = this; r; r = r->outer.get()) {
    for (const auto& [old_name, new_name] : r->bindings)
      if (old_name == name) return new_name;
    if (!r->outer) return r->root ? r->root(name) : name;
  }
  return name;
}

namespace Unique_binders {

void HoleScopes::set(int64_t hole, const Renaming& renaming) {
  const bool same_as_last = !renamings_.empty() && !renaming.root && !renamings_.back().root &&
                            PList<std::pair<Sym, Sym>>::same(renamings_.back().bindings, renaming.bindings) &&
                            renamings_.back().outer == renaming.outer;
  if (!same_as_last) renamings_.push_back(renaming);
  at_.set(hole, static_cast<uint32_t>(renamings_.size() - 1));
}

const Renaming* HoleScopes::find(int64_t hole) const {
  const uint32_t* at = at_.find(hole);
  return at ? &renamings_[*at] : nullptr;
}

namespace {

// Old name -> the newest of its bindings in scope, each binding remembering the one it
// hides, so binding and undoing allocate nothing once the tables have grown. A walk undoes
// every binding it makes, so a table kept from one walk to the next is empty again (its
// names all say "not in scope") and can serve the next walk as it is.
class Renamer_scopes {
 public:
  // The new name of the innermost binding of old_name in scope, or nullptr.
  const Sym* find(Sym old_name) const {
    if (open_.empty()) return nullptr;
    const Head* h = heads_.find(old_name);
    return h && h->at >= 0 ? &open_[size_t(h->at)].first : nullptr;
  }
  void push(Sym old_name, Sym new_name) {
    Head& h = heads_[old_name];
    open_.push_back({new_name, h.at});
    h.at = int32_t(open_.size() - 1);
  }
  // Closes the newest binding, which must be old_name's.
  void pop(Sym old_name) {
    Head& h = heads_[old_name];
    h.at = open_[size_t(h.at)].second;
    open_.pop_back();
  }

 private:
  struct Head {
    int32_t at = -1;  // index in open_, -1: no binding in scope
  };
  Sym_table<Head> heads_;
  std::vector<std::pair<Sym, int32_t>> open_;  // new name, the binding it hides (-1: none)
};

// The working tables of a renaming walk.
struct Renamer_tables {
  Renamer_scopes scoped;
  std::vector<Sym> undo;
};

// Node types already substituted, old -> new. The old type is held, so its address is
// never that of another type while it is a key.
using Type_memo = std::vector<std::pair<CoreType, CoreType>>;

// The counter is shared with the optimiser, which goes on drawing names after the renaming
// of a unit. `drawn[n]` is the name last interned for counter value n: a unit compiled again
// (the optimiser's layers, a benchmark, an editor's recompilation) draws the same bases in
// the same order, so the name is found by one read of this array, in counter order, instead
// of a probe of the process-wide intern table at a random place.
// With it, the tables the copies of inlined definitions work in: the optimiser makes
// tens of thousands of small copies, which would otherwise each set up and free their own.
// `copy_busy` marks them taken (by a copy under way); a walk cut short by an exception
// leaves bindings open, so the tables are dropped then. Consecutive copies mostly
// instantiate the same few definitions at the same types (a method at Int), so the node
// types substituted under `copy_subst` are kept from one copy to the next.
struct Unique_counter {
  int64_t n = 0;
  std::vector<Sym> drawn;
  Renamer_tables copy_tables;
  bool copy_busy = false;
  TySubst copy_subst;
  Type_memo copy_types;
};
Unique_counter unique_counter;

// One renaming walk. Lookups go through the scope table (constant time however deep the
// scopes); the same bindings are kept in a persistent list, snapshotted at dictionary holes.
class Renamer {
 public:
  Renamer(bool top, const AtHole& at_hole, const Renaming& lookup, Renamer_tables& tables)
      : top_(top),
        at_hole_(at_hole),
        chain_on_(bool(at_hole)),
        outer_(std::make_shared<const Renaming>(lookup)),
        scoped_(tables.scoped),
        undo_(tables.undo) {}
  // A copy whose free names stay as they are, each node's type substituted by node_tys.
  Renamer(const AtHole& no_hole, const TySubst* node_tys, Renamer_tables& tables, Type_memo& ty_memo)
      : top_(true),
        at_hole_(no_hole),
        chain_on_(false),
        node_tys_(node_tys),
        ty_memo_(&ty_memo),
        scoped_(tables.scoped),
        undo_(tables.undo) {}

  // Gives back, as they are, the nodes the renaming leaves unchanged (below `root`):
  // literals, holes, names it does not rename, and nodes binding nothing whose parts all came
  // back as they were. A node held by more than its one parent (placed twice, or kept by
  // someone else) is copied with all below it, so the output places each node once.
  void share_unchanged(const TermNode* root) {
    share_ = true;
    root_ = root;
  }

  // let_top_kept on the program's own group node when nothing else holds it: each part is
  // replaced in place, in the same order, so that its old tree goes as soon as the new one
  // is made instead of the whole old program staying beside the new one.
  void let_top_kept_in_place(Kind::LetTop& x) {
    auto replace = [&](CoreTerm& part) {
      const CoreTerm old = std::move(part);
      part = term(old);
    };
    replace(x.body);
    for (BindingGroup& g : x.groups)
      for (CoreBinding& b : g.bindings) replace(b.rhs);
  }

  CoreTerm term(const CoreTerm& t) {
    Core::check_depth(t->span);
    if (share_ && !copying_) return kept_or_renamed(t);
    CoreKind k = kind(t);
    if (!node_tys_ || !t->node_type) return make_rc<TermNode>(std::move(k), t->span, t->node_type);
    return make_rc<TermNode>(std::move(k), t->span, node_ty(*t->node_type));
  }

 private:
  // The node's type under node_tys_. The nodes of one term share few types (a copied
  // definition's nodes mostly carry the same handful), so each is substituted once; the memo
  // starts again when it holds 32, so a term with many types costs no more per node.
  CoreType node_ty(const CoreType& ty) {
    for (const auto& [old_ty, new_ty] : *ty_memo_)
      if (old_ty.get() == ty.get()) return new_ty;
    CoreType out = Core::subst_ty(*node_tys_, ty);
    if (ty_memo_->size() == 32) ty_memo_->clear();
    ty_memo_->emplace_back(ty, out);
    return out;
  }

  CoreTerm kept_or_renamed(const CoreTerm& t) {
    if (t->rc_count() > 1 && t.get() != root_) {
      Restore<bool> copy_all(copying_, true);
      return term(t);
    }
    const CoreKind& in = t->kind;
    switch (in.index()) {
      case Core::kind_index<Kind::Var>: {
        const Sym name = std::get<Kind::Var>(in).name;
        const Sym renamed = lookup(name);
        if (renamed == name) return t;
        return make_rc<TermNode>(Kind::Var{renamed}, t->span, t->node_type);
      }
      case Core::kind_index<Kind::IntLit>:
      case Core::kind_index<Kind::DoubleLit>:
      case Core::kind_index<Kind::CharLit>:
      case Core::kind_index<Kind::StringLit>:
      case Core::kind_index<Kind::Hole>:
        return t;
      case Core::kind_index<Kind::DictHole>:
        if (chain_on_) at_hole_(std::get<Kind::DictHole>(in).hole, Renaming{chain_, outer_, {}});
        return t;
      case Core::kind_index<Kind::Con>:
      case Core::kind_index<Kind::Prim>:
      case Core::kind_index<Kind::Delay>:
      case Core::kind_index<Kind::Force>:
      case Core::kind_index<Kind::Annot>:
      case Core::kind_index<Kind::Site>:
      case Core::kind_index<Kind::App>: {
        CoreKind k = kind(t);
        if (same_parts(in, k)) return t;
        return make_rc<TermNode>(std::move(k), t->span, t->node_type);
      }
      default:
        return make_rc<TermNode>(kind(t), t->span, t->node_type);
    }
  }

  // Whether the two kinds (the same kind, binding nothing) hold the very same subterms.
  static bool same_parts(const CoreKind& a, const CoreKind& b) {
    const TermNode* parts[8];
    size_t n = 0;
    bool small = true;
    Core::each_child(a, [&](const CoreTerm& c) {
      if (n < 8) parts[n] = c.get();
      else small = false;
      ++n;
    });
    if (!small) {
      std::vector<const TermNode*> many;
      Core::each_child(a, [&](const CoreTerm& c) { many.push_back(c.get()); });
      size_t i = 0;
      bool same = true;
      Core::each_child(b, [&](const CoreTerm& c) { same = same && c.get() == many[i++]; });
      return same;
    }
    size_t i = 0;
    bool same = true;
    Core::each_child(b, [&](const CoreTerm& c) { same = same && c.get() == parts[i++]; });
    return same;
  }

  struct Mark {
    size_t undo;
    PList<std::pair<Sym, Sym>> chain;
  };

  Sym lookup(Sym name) const {
    if (const Sym* s = scoped_.find(name)) return *s;
    return outer_ ? (*outer_)(name) : name;
  }
  Mark mark() const { return {undo_.size(), chain_}; }
  void bind(Sym old_name, Sym new_name) {
    scoped_.push(old_name, new_name);
    undo_.push_back(old_name);
    if (chain_on_) chain_ = chain_.push({old_name, new_name});
  }
  // Binds a group of new names at once: a name repeated in the group keeps its first new name.
  void bind_group(const std::vector<std::pair<Sym, Sym>>& pairs) {
    for (size_t i = 0; i < pairs.size(); ++i) {
      bool seen = false;
      for (size_t j = 0; j < i && !seen; ++j) seen = pairs[j].first == pairs[i].first;
      if (!seen) bind(pairs[i].first, pairs[i].second);
    }
  }
  void undo(const Mark& m) {
    while (undo_.size() > m.undo) {
      scoped_.pop(undo_.back());
      undo_.pop_back();
    }
    chain_ = m.chain;
  }
  static Sym fresh_sym(Sym base) { return Unique_binders::fresh_sym(base.view()); }
  std::vector<std::pair<Sym, Sym>> fresh_for(const std::vector<Sym>& names) {
    std::vector<std::pair<Sym, Sym>> pairs;
    for (Sym n : names) pairs.push_back({n, fresh_sym(n)});
    return pairs;
  }
  std::vector<CoreTerm> terms(const std::vector<CoreTerm>& ts) {
    std::vector<CoreTerm> out;
    out.reserve(ts.size());
    for (const CoreTerm& t : ts) out.push_back(term(t));
    return out;
  }

  CoreKind kind(const CoreTerm& t) {
    return std::visit(
        overloaded{
            [&](const Kind::IntLit& x) -> CoreKind { return x; },
            [&](const Kind::DoubleLit& x) -> CoreKind { return x; },
            [&](const Kind::CharLit& x) -> CoreKind { return x; },
            [&](const Kind::StringLit& x) -> CoreKind { return x; },
            [&](const Kind::Hole& x) -> CoreKind { return x; },
            [&](const Kind::Var& x) -> CoreKind { return Kind::Var{lookup(x.name)}; },
            [&](const Kind::Known& x) -> CoreKind { Core::ref_after_typing(x.name); },
            [&](const Kind::Con& x) -> CoreKind { return Kind::Con{x.key, terms(x.args)}; },
            [&](const Kind::Prim& x) -> CoreKind { return Kind::Prim{x.prim, terms(x.args)}; },
            [&](const Kind::Delay& x) -> CoreKind { return Kind::Delay{term(x.term)}; },
            [&](const Kind::Force& x) -> CoreKind { return Kind::Force{term(x.term)}; },
            [&](const Kind::Annot& x) -> CoreKind { return Kind::Annot{term(x.term), x.type}; },
            [&](const Kind::Site& x) -> CoreKind { return Kind::Site{x.site, term(x.term)}; },
            [&](const Kind::App& x) -> CoreKind {
              CoreTerm arg = term(x.arg);
              CoreTerm fn = term(x.fn);
              return Kind::App{std::move(fn), std::move(arg)};
            },
            [&](const Kind::Lam& x) -> CoreKind {
              Sym n = fresh_sym(x.binder.name);
              Mark m = mark();
              bind(x.binder.name, n);
              CoreTerm body = term(x.body);
              undo(m);
              return Kind::Lam{CoreBinder{n, x.binder.origin}, x.type, std::move(body)};
            },
            [&](const Kind::Let& x) -> CoreKind {
              CoreTerm rhs = term(x.rhs);
              Sym n = fresh_sym(x.name);
              Mark m = mark();
              bind(x.name, n);
              CoreTerm body = term(x.body);
              undo(m);
              return Kind::Let{n, x.type, std::move(rhs), std::move(body)};
            },
            [&](const Kind::LetRec& x) -> CoreKind {
              std::vector<Sym> names;
              for (const CoreBinding& b : x.bindings) names.push_back(b.name);
              auto pairs = fresh_for(names);
              Mark m = mark();
              bind_group(pairs);
              std::vector<CoreBinding> bindings;
              for (size_t i = 0; i < x.bindings.size(); ++i)
                bindings.push_back({pairs[i].second, x.bindings[i].type, term(x.bindings[i].rhs)});
              CoreTerm body = term(x.body);
              undo(m);
              return Kind::LetRec{std::move(bindings), std::move(body)};
            },
            [&](const Kind::LetTop& x) -> CoreKind { return top_ ? let_top_renamed(x) : let_top_kept(x); },
            [&](const Kind::Case& x) -> CoreKind {
              CoreTerm scrutinee = term(x.scrutinee);
              std::vector<CaseArm> arms;
              for (const CaseArm& a : x.arms) {
                auto pairs = fresh_for(Core::pat_vars(a.pattern));
                Mark m = mark();
                bind_group(pairs);
                CoreTerm body = term(a.body);
                undo(m);
                arms.push_back({rename_pat(pairs, a.pattern), std::move(body)});
              }
              return Kind::Case{std::move(scrutinee), std::move(arms), x.origin};
            },
            [&](const Kind::CaseMulti& x) -> CoreKind {
              std::vector<CoreTerm> scrutinees = terms(x.scrutinees);
              std::vector<CaseRow> rows;
              for (const CaseRow& r : x.rows) {
                std::vector<Sym> names;
                for (const CorePattern& p : r.patterns)
                  for (Sym v : Core::pat_vars(p)) names.push_back(v);
                auto pairs = fresh_for(names);
                Mark m = mark();
                bind_group(pairs);
                CoreTerm body = term(r.body);
                undo(m);
                std::vector<CorePattern> pats;
                for (const CorePattern& p : r.patterns) pats.push_back(rename_pat(pairs, p));
                rows.push_back({std::move(pats), std::move(body)});
              }
              return Kind::CaseMulti{std::move(scrutinees), std::move(rows), x.origin};
            },
            [&](const Kind::Handle& x) -> CoreKind {
              CoreTerm body = term(x.body);
              std::vector<HandlerClause> clauses;
              for (const HandlerClause& c : x.clauses) {
                std::vector<Sym> names{c.resume};
                names.insert(names.end(), c.params.begin(), c.params.end());
                auto pairs = fresh_for(names);  // the resume binder first
                Mark m = mark();
                bind_group(pairs);
                CoreTerm clause_body = term(c.body);
                undo(m);
                std::vector<Sym> params;
                for (size_t i = 1; i < pairs.size(); ++i) params.push_back(pairs[i].second);
                clauses.push_back({c.effect, c.op, c.op_binding, std::move(params), pairs[0].second,
                                   std::move(clause_body)});
              }
              std::optional<ValueClause> value;
              if (x.value) {
                Sym n = fresh_sym(x.value->binder);
                Mark m = mark();
                bind(x.value->binder, n);
                value = ValueClause{n, term(x.value->body)};
                undo(m);
              }
              return Kind::Handle{std::move(body), std::move(clauses), std::move(value)};
            },
            [&](const Kind::DictHole& x) -> CoreKind {
              if (chain_on_) at_hole_(x.hole, Renaming{chain_, outer_, {}});
              return x;
            },
            [&](const Kind::Do& x) -> CoreKind {
              std::vector<CoreStmt> out(x.stmts.size());
              stmts_from(x.stmts, 0, out);
              return Kind::Do{std::move(out)};
            },
        },
        t->kind);
  }

  CoreKind let_top_renamed(const Kind::LetTop& x) {
    Mark m = mark();
    std::vector<BindingGroup> groups;
    for (const BindingGroup& g : x.groups) {
      std::vector<Sym> names;
      for (const CoreBinding& b : g.bindings) names.push_back(b.name);
      auto pairs = fresh_for(names);
      if (g.recursive) bind_group(pairs);
      std::vector<CoreBinding> bindings;
      for (size_t i = 0; i < g.bindings.size(); ++i)
        bindings.push_back({pairs[i].second, g.bindings[i].type, term(g.bindings[i].rhs)});
      if (!g.recursive) bind_group(pairs);
      groups.push_back({g.recursive, std::move(bindings)});
    }
    CoreTerm body = term(x.body);
    undo(m);
    return Kind::LetTop{std::move(groups), std::move(body)};
  }

  CoreKind let_top_kept(const Kind::LetTop& x) {
    CoreTerm body = term(x.body);
    std::vector<BindingGroup> groups;
    for (const BindingGroup& g : x.groups) {
      std::vector<CoreBinding> bindings;
      for (const CoreBinding& b : g.bindings) bindings.push_back({b.name, b.type, term(b.rhs)});
      groups.push_back({g.recursive, std::move(bindings)});
    }
    return Kind::LetTop{std::move(groups), std::move(body)};
  }

  // Statement i and the rest of the block: a binding statement scopes over the rest; a
  // line is renamed after the rest.
  void stmts_from(const std::vector<CoreStmt>& stmts, size_t i, std::vector<CoreStmt>& out) {
    if (i == stmts.size()) return;
    std::visit(overloaded{
                   [&](const Stmt::LetStmt& s) {
                     CoreTerm t = term(s.term);
                     Sym n = fresh_sym(s.name);
                     Mark m = mark();
                     bind(s.name, n);
                     stmts_from(stmts, i + 1, out);
                     undo(m);
                     out[i] = Stmt::LetStmt{n, std::move(t)};
                   },
                   [&](const Stmt::Bind& s) {
                     CoreTerm t = term(s.term);
                     auto pairs = fresh_for(Core::pat_vars(s.pattern));
                     Mark m = mark();
                     bind_group(pairs);
                     stmts_from(stmts, i + 1, out);
                     undo(m);
                     out[i] = Stmt::Bind{rename_pat(pairs, s.pattern), std::move(t)};
                   },
                   [&](const Stmt::Line& s) {
                     stmts_from(stmts, i + 1, out);
                     out[i] = Stmt::Line{term(s.term)};
                   },
               },
               stmts[i]);
  }

  bool top_;
  bool share_ = false;
  bool copying_ = false;  // under a node held twice: everything is copied
  const TermNode* root_ = nullptr;
  const AtHole& at_hole_;
  // Without a hole callback nobody reads the chain of bindings: it is not kept.
  bool chain_on_;
  std::shared_ptr<const Renaming> outer_;  // null: free names are kept
  const TySubst* node_tys_ = nullptr;
  Type_memo* ty_memo_ = nullptr;  // set with node_tys_
  Renamer_scopes& scoped_;
  std::vector<Sym>& undo_;
  PList<std::pair<Sym, Sym>> chain_;
};

}  // namespace

namespace {
// Raises the counter and writes "$uN" into suffix (room for 26 bytes); its length.
size_t next_suffix(char* suffix) {
  ++unique_counter.n;
  suffix[0] = '$';
  suffix[1] = 'u';
  auto [end, ec] = std::to_chars(suffix + 2, suffix + 26, unique_counter.n);
  (void)ec;
  return size_t(end - suffix);
}
}  // namespace

std::string fresh(std::string_view base) {
  char suffix[26];
  const size_t n = next_suffix(suffix);
  std::string out;
  out.reserve(base.size() + n);
  out.append(base).append(suffix, n);
  return out;
}

Sym fresh_sym(std::string_view base) {
  char text[128];
  if (base.size() > sizeof text - 26) return Sym(fresh(base));
  std::memcpy(text, base.data(), base.size());
  const std::string_view name(text, base.size() + next_suffix(text + base.size()));
  const size_t at = size_t(unique_counter.n);
  std::vector<Sym>& drawn = unique_counter.drawn;
  if (at < drawn.size() && drawn[at].view() == name) return drawn[at];
  const Sym s(name);
  if (at >= drawn.size()) drawn.resize(std::max(at + 1, drawn.size() * 2));
  drawn[at] = s;
  return s;
}

CoreTerm rename(bool top, const AtHole& at_hole, const Renaming& lookup, const CoreTerm& term) {
  Renamer_tables tables;
  Renamer r(top, at_hole, lookup, tables);
  return r.term(term);
}

namespace {
// Whether the memo of substituted node types may be kept: types compared up to a small
// size only, so that copies at large types that differ deep down (an accessor instantiated
// at each level of a nested record's type) cost no walk of the types each.
bool same_subst(const TySubst& a, const TySubst& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].first != b[i].first || !Core::ty_equal_within(a[i].second, b[i].second, 64))
      return false;
  return true;
}
}  // namespace

CoreTerm fresh_copy(const CoreTerm& term, const TySubst* node_tys) {
  const AtHole no_hole;
  Unique_counter& u = unique_counter;
  if (u.copy_busy) {
    Renamer_tables tables;
    Type_memo types;
    Renamer r(no_hole, node_tys, tables, types);
    return r.term(term);
  }
  if (node_tys && !same_subst(*node_tys, u.copy_subst)) {
    u.copy_subst = *node_tys;
    u.copy_types.clear();
  }
  u.copy_busy = true;
  try {
    Renamer r(no_hole, node_tys, u.copy_tables, u.copy_types);
    CoreTerm out = r.term(term);
    u.copy_busy = false;
    return out;
  } catch (...) {
    u.copy_tables = Renamer_tables{};
    u.copy_busy = false;
    throw;
  }
}

CorePattern rename_pat(const std::vector<std::pair<Sym, Sym>>& pairs, const CorePattern& p) {
  Core::check_depth(p->span);
  auto renamed = [&](Sym name) {
    for (const auto& [old_name, new_name] : pairs)
      if (old_name == name) return new_name;
    return name;
  };
  auto sub = [&](const CorePattern& q) { return rename_pat(pairs, q); };
  PatDesc d = std::visit(overloaded{
                             [&](const Pat::Var& x) -> PatDesc {
                               return Pat::Var{CoreBinder{renamed(x.binder.name), x.binder.origin}};
                             },
                             [&](const Pat::As& x) -> PatDesc { return Pat::As{renamed(x.name), sub(x.pattern)}; },
                             [&](const Pat::Con& x) -> PatDesc {
                               std::vector<CorePattern> args;
                               for (const CorePattern& a : x.args) args.push_back(sub(a));
                               return Pat::Con{x.key, std::move(args)};
                             },
                             [&](const Pat::Succ& x) -> PatDesc { return Pat::Succ{sub(x.pred)}; },
                             [&](const Pat::Cons& x) -> PatDesc {
                               CorePattern head = sub(x.head);
                               CorePattern tail = sub(x.tail);
                               return Pat::Cons{std::move(head), std::move(tail)};
                             },
                             [&](const Pat::Annot& x) -> PatDesc { return Pat::Annot{sub(x.pattern), x.type}; },
                             [&](const Pat::Wild& x) -> PatDesc { return x; },
                             [&](const Pat::Zero& x) -> PatDesc { return x; },
                             [&](const Pat::EmptyString& x) -> PatDesc { return x; },
                             [&](const Pat::IntLit& x) -> PatDesc { return x; },
                             [&](const Pat::DecimalLit& x) -> PatDesc { return x; },
                             [&](const Pat::StringLit& x) -> PatDesc { return x; },
                             [&](const Pat::CharLit& x) -> PatDesc { return x; },
                         },
                         p->desc);
  return make_rc<PatNode>(std::move(d), p->span, p->aux);
}

int64_t counter() { return unique_counter.n; }
void set_counter(int64_t n) { unique_counter.n = n; }

HoleScopes begin_unit() {
  unique_counter.n = 0;
  return HoleScopes{};
}

CoreTerm locals(HoleScopes& table, CoreTerm program) {
  AtHole store = [&table](int64_t hole, const Renaming& lookup) { table.set(hole, lookup); };
  Renamer_tables tables;
  Renamer r(false, store, Renaming{}, tables);
  r.share_unchanged(program.get());
  if (auto* top = std::get_if<Kind::LetTop>(&program->kind); top && program->rc_count() == 1) {
    r.let_top_kept_in_place(*top);
    return program;
  }
  return r.term(program);
}

Sym at_hole(const HoleScopes& table, int64_t hole, Sym name) {
  const Renaming* r = table.find(hole);
  return r ? (*r)(name) : name;
}

std::vector<std::pair<int64_t, Sym>> evidence(const HoleScopes& table, const std::vector<std::pair<int64_t, Sym>>& list) {
  std::vector<std::pair<int64_t, Sym>> out;
  for (const auto& [hole, name] : list) out.push_back({hole, at_hole(table, hole, name)});
  return out;
}

}  // namespace Unique_binders

}  // namespace zorv
