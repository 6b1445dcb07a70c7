// Joins of branches and list elements: the items are grouped by the types they can share,
// the largest group gives the type, and a disagreement names every item of the other
// groups. A grouping that fails is tried once more with pure results widened.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "support/failure.h"
#include "support/overloaded.h"
#include "typechecker/checking/checker.h"
#include "typechecker/engine/unify.h"
#include "typechecker/explanations/explain.h"
#include "typechecker/resolution/dict_holes.h"

namespace zorv::Typechecker {

namespace tc_join_detail {

using Item = std::pair<Span, Ity>;

struct Group {
  Ity type;                   // the type of the item that opened the group
  std::vector<Item> members;  // in source order
  bool numeric = false;
};

// Installs a trail for one trial. Committing hands the records to the enclosing trail (so an
// enclosing trial can still undo them); undoing puts every written cell back and the open
// binders list with them. next_id is left alone on purpose: fresh ids are never reused.
class Trial {
 public:
  explicit Trial(const Tcx& ctx) : ctx_(ctx), outer_(Cell_trail::active), binders_(ctx->open_binders) {
    trail_.install();
  }
  ~Trial() {
    if (Cell_trail::active == &trail_) commit();
  }
  Trial(const Trial&) = delete;
  Trial& operator=(const Trial&) = delete;

  const Cell_trail& trail() const { return trail_; }
  void commit() { trail_.commit_into(outer_); }
  void undo() {
    trail_.undo_into(outer_);
    ctx_->open_binders = binders_;
  }

 private:
  const Tcx& ctx_;
  Cell_trail trail_;
  Cell_trail* outer_;
  PList<OpenBinder> binders_;
};

// Representatives of many types at once: the end of each chain of links, found through the
// cells' shortcuts (joining a long list makes one chain through all its elements, and a
// walk along it would cost its length at every question).
class Rep_cache {
 public:
  Ity rep(const Ity& t) { return deref(t); }
};

bool is_numeric_iface(Sym iface) {
  static const char* const names[] = {"FromNat", "Pow", "Additive", "AdditiveGroup", "FromDecimal", "Multiplicative"};
  for (const char* n : names)
    if (iface.view() == n) return true;
  return false;
}

// Which unbound metavariables are arguments of numeric dictionary holes. While the index from
// cells to the holes that reach them is current, a question costs the holes of its own item
// (a nesting of n branch joins would otherwise make n passes over every hole). Without it,
// the answers come from a set built once per join and kept current from the writes of each
// committed trial, so a long literal list costs one pass over the holes, not one per element;
// that pass counts toward the index's next build.
class Numeric_index {
 public:
  explicit Numeric_index(const Tcx& ctx) : ctx_(ctx) {}
  // Recomputes from the original argument cells (after an undo).
  void rebuild() {
    if (!built_) return;
    live_.clear();
    Rep_cache reps;
    for (const TypeCell& c : origins_) {
      // The representative is held while its node is read: it may be the only reference.
      const Ity rep = reps.rep(Itys::var(c));
      const auto* v = std::get_if<It::IVar>(&rep->desc);
      if (v && std::holds_alternative<Unbound>(v->cell->state)) live_.insert(v->cell.get());
    }
  }
  // A cell that got linked hands its place to what it now stands for.
  void after_commit(const Cell_trail& trail) {
    if (!built_) return;
    for (const auto& e : trail.types) {
      if (!live_.count(e.cell.get())) continue;
      live_.erase(e.cell.get());
      if (auto u = unbound_of(Itys::var(e.cell))) live_.insert(u->get());
    }
  }
  bool numeric(const Ity& t) {
    auto u = unbound_of(t);
    if (!u) return false;
    if (!built_) {
      if (std::optional<bool> found = any_hole_reaching(ctx_, *u, [&](int64_t h) { return numeric_argument(h, *u); }))
        return *found;
      // Only a join that meets a bare metavariable pays for the pass over the holes.
      build();
    }
    return live_.count(u->get()) > 0;
  }

 private:
  // Whether live hole h is a numeric obligation with u as an argument.
  bool numeric_argument(int64_t h, const TypeCell& u) const {
    const Rc<Ity_ref>* ref = ctx_->dict_holes.find(h);
    if (!ref) return false;
    const auto* d = std::get_if<It::IDict>(&deref((*ref)->type)->desc);
    if (!d || !is_numeric_iface(d->iface)) return false;
    for (const Ity& a : d->args) {
      if (!std::holds_alternative<It::IVar>(a->desc)) continue;
      // The representative is held while its node is read: it may be the only reference.
      const Ity rep = deref(a);
      const auto* v = std::get_if<It::IVar>(&rep->desc);
      if (v && v->cell == u) return true;
    }
    return false;
  }
  void build() {
    built_ = true;
    for (const auto& [n, ref] : ctx_->dict_holes) {
      (void)n;
      const auto* d = std::get_if<It::IDict>(&deref(ref->type)->desc);
      if (!d || !is_numeric_iface(d->iface)) continue;
      for (const Ity& a : d->args)
        if (const auto* v = std::get_if<It::IVar>(&a->desc)) origins_.push_back(v->cell);
    }
    note_unindexed_walk(ctx_, ctx_->dict_holes.size());
    rebuild();
  }
  static std::optional<TypeCell> unbound_of(const Ity& t) {
    const auto* v = std::get_if<It::IVar>(&deref(t)->desc);
    if (v && std::holds_alternative<Unbound>(v->cell->state)) return v->cell;
    return std::nullopt;
  }
  const Tcx& ctx_;
  bool built_ = false;
  std::vector<TypeCell> origins_;
  std::unordered_set<const TypeCellNode*> live_;
};

bool no_numeric_literals(const Ity& t) {
  const Ity d = deref(t);
  return std::visit(overloaded{
                        [](const It::Char&) { return true; },
                        [](const It::String&) { return true; },
                        [](const It::ICon& c) { return c.name.view() == "Bool"; },
                        [](const It::IArrow&) { return true; },
                        [](const auto&) { return false; },
                    },
                    d->desc);
}

struct Joiner {
  const Tcx& ctx;
  const Span& span;
  int level;
  Numeric_index numeric;

  // Unifies a and b for good when they agree; otherwise leaves every cell as it was.
  bool trial_unify(const Ity& a, const Ity& b) {
    Trial trial(ctx);
    if (unify(ctx, span, a, b).ok()) {
      numeric.after_commit(trial.trail());
      trial.commit();
      return true;
    }
    trial.undo();
    return false;
  }

  std::vector<Group> classify(const std::vector<Item>& items) {
    std::vector<Group> groups;
    for (const Item& item : items) {
      const bool num = numeric.numeric(item.second);
      bool placed = false;
      for (Group& g : groups) {
        if (num && no_numeric_literals(g.type)) continue;
        if (g.numeric && no_numeric_literals(item.second)) continue;
        if (!trial_unify(g.type, item.second)) continue;
        // Links are never shortened: keeping the representative spares a walk down a chain
        // that grows by one link per element.
        g.type = deref(g.type);
        g.members.push_back(item);
        g.numeric = g.numeric || num;
        placed = true;
        break;
      }
      if (!placed) groups.push_back(Group{item.second, {item}, num});
    }
    return groups;
  }

  Ity widen(bool lift, const Ity& t) {
    check_type_depth();
    const Ity d = deref(t);
    auto wrap = [&](const Ity& x) { return lift ? Itys::comp(fresh_row_rest(ctx, level), x) : x; };
    return std::visit(
        overloaded{
            [&](const It::IApp&) {
              auto [head, args] = peel_iapp(d);
              const auto* c = std::get_if<It::ICon>(&head->desc);
              if (!c) return wrap(d);
              auto variance = type_variance(ctx, c->name);
              if (!variance || variance->size() != args.size()) return wrap(d);
              for (size_t i = 0; i < args.size(); ++i)
                if ((*variance)[i] == Variance::Covariant) args[i] = widen(false, args[i]);
              return wrap(Itys::apps(head, args));
            },
            [&](const It::IArrow& a) {
              const Ity r = deref(a.result);
              if (std::holds_alternative<It::IArrow>(r->desc) || std::holds_alternative<It::IComp>(r->desc))
                return Itys::arrow(a.arg, widen(false, r));
              if (std::holds_alternative<It::ILazy>(r->desc) || std::holds_alternative<It::IVar>(r->desc) ||
                  std::holds_alternative<It::IForall>(r->desc))
                return d;
              return Itys::arrow(a.arg, Itys::comp(fresh_row_rest(ctx, level), widen(false, r)));
            },
            [&](const It::IComp& c) { return Itys::comp(c.row, widen(false, c.result)); },
            [&](const It::ILazy&) { return d; },
            [&](const It::IVar&) { return d; },
            [&](const It::IForall&) { return d; },
            [&](const auto&) { return wrap(d); },
        },
        d->desc);
  }
};

std::string join_key(JoinMode mode, bool numeric) {
  if (mode == JoinMode::List) return numeric ? "list_elements_disagree_numeric" : "list_elements_disagree";
  return numeric ? "case_branches_disagree_numeric" : "case_branches_disagree";
}

}  // namespace tc_join_detail

TcResult<Ity> reconcile_junction(std::optional<JoinMode> mode_given, int level, const Tcx& ctx, const Span& span,
                                 const std::vector<std::pair<Span, Ity>>& raw_items) {
  using namespace tc_join_detail;
  const JoinMode mode = mode_given.value_or(JoinMode::Case);
  if (raw_items.empty()) throw InternalError("reconcile_junction: no item to join");
  std::vector<Item> items;
  items.reserve(raw_items.size());
  bool any_comp = false;
  for (const auto& [s, t] : raw_items) {
    const Ity d = deref(t);
    const auto* l = std::get_if<It::ILazy>(&d->desc);
    items.emplace_back(s, l ? l->type : t);
    any_comp = any_comp || std::holds_alternative<It::IComp>(deref(items.back().second)->desc);
  }
  Joiner joiner{ctx, span, level, Numeric_index(ctx)};
  std::vector<Group> groups = joiner.classify(items);
  if (groups.size() == 1) return groups.front().type;

  {
    const bool lift = mode == JoinMode::Case && any_comp;
    Trial widening(ctx);
    std::vector<Item> widened;
    widened.reserve(items.size());
    Rep_cache reps;
    for (const Item& it : items) widened.emplace_back(it.first, joiner.widen(lift, reps.rep(it.second)));
    std::vector<Group> again = joiner.classify(widened);
    if (again.size() == 1) return again.front().type;
    widening.undo();
    joiner.numeric.rebuild();
  }

  size_t win = 0;
  for (size_t i = 1; i < groups.size(); ++i)
    if (groups[i].members.size() > groups[win].members.size()) win = i;
  Rc<Names> names = msg_names(ctx);
  const Group& w = groups[win];
  Slots slots;
  if (!w.numeric) slots.emplace_back("winner", pp_ity_msg(ctx, *names, w.type));
  slots.emplace_back("nwin", std::to_string(w.members.size()));
  std::vector<DiagnosticLabel> labels;
  const bool list = mode == JoinMode::List;
  for (size_t i = 0; i < groups.size(); ++i) {
    if (i == win) continue;
    const Group& g = groups[i];
    std::string key = std::string(list ? "element_renders" : "branch_renders") + (g.numeric ? "_number" : "");
    Slots label_slots;
    if (!g.numeric) label_slots.emplace_back("t", pp_ity_msg(ctx, *names, g.type));
    for (const Item& m : g.members) labels.push_back(Diagnostic::labelled_inner("", key, label_slots, m.first));
  }
  Type_error_extras extras;
  extras.secondary = std::move(labels);
  extras.names = names;
  // diag-keys: E0200 case_branches_disagree case_branches_disagree_numeric list_elements_disagree list_elements_disagree_numeric.
  return Err(type_error_list(span, join_key(mode, w.numeric), std::move(slots), std::move(extras)));
}

}  // namespace zorv::Typechecker
