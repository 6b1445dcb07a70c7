// Effect labels compared modulo their scope (region) arguments, the opening of a region,
// small row utilities and the substitution of written type-variable names.
#include <algorithm>

#include "support/overloaded.h"
#include "typechecker/engine/engine.h"

namespace zorv::Typechecker {

namespace {
std::optional<Positions> effect_positions(const Tcx& ctx, Sym name) {
  const Positions* p = ctx->iface_env.effect_scope_params.find(name);
  return p ? std::optional<Positions>(*p) : std::nullopt;
}

// Results follow the order of positions and are dereferenced. Positions outside the argument list
// are skipped: {0, 2} on two arguments gives the first one alone, so a partly applied type is
// accepted.
std::vector<Ity> at_positions(const std::vector<Ity>& args, const Positions& positions) {
  std::vector<Ity> out;
  for (int i : positions)
    if (i >= 0 && size_t(i) < args.size()) out.push_back(deref(args[size_t(i)]));
  return out;
}

// Expects a dereferenced type; a variable that is still a link gives nothing.
std::optional<int> unbound_level(const Ity& t) {
  const auto* v = std::get_if<It::IVar>(&t->desc);
  if (!v) return std::nullopt;
  const auto* u = std::get_if<Unbound>(&v->cell->state);
  return u ? std::optional<int>(u->level) : std::nullopt;
}

void scope_args_into(const Tcx& ctx, const Ity& t, std::vector<Ity>& out);

// Takes a label's own scope arguments first and then searches inside its arguments. The tail is
// not examined.
void row_scope_args_into(const Tcx& ctx, const Irow& r, std::vector<Ity>& out) {
  Irow cur = row_repr(r);
  while (const auto* e = std::get_if<Ir::RExtend>(&cur->desc)) {
    for (const Ity& a : label_scope_args(ctx, e->label)) out.push_back(a);
    for (const Ity& a : label_args(e->label)) scope_args_into(ctx, a, out);
    cur = row_repr(e->rest);
  }
}

// Collects scope arguments at any depth, under arrows, foralls and computations too. Results are
// appended to out and repeats are kept.
void scope_args_into(const Tcx& ctx, const Ity& t, std::vector<Ity>& out) {
  check_type_depth();
  Ity d = deref(t);
  std::visit(overloaded{
                 [](const It::Int&) {}, [](const It::Double&) {}, [](const It::Char&) {}, [](const It::String&) {},
                 [&](const It::ILazy& l) { scope_args_into(ctx, l.type, out); },
                 [](const It::ICon&) {}, [](const It::IVar&) {},
                 [&](const It::IApp&) {
                   // The whole application is peeled at once because positions count from the
                   // first argument. Visiting the nested applications one by one would see only a
                   // partial argument list at each level.
                   auto [head, args] = peel_iapp(d);
                   if (const auto* c = std::get_if<It::ICon>(&head->desc))
                     if (const Positions* p = ctx->data_env.type_scope_params.find(c->name))
                       for (const Ity& a : at_positions(args, *p)) out.push_back(a);
                   scope_args_into(ctx, head, out);
                   for (const Ity& a : args) scope_args_into(ctx, a, out);
                 },
                 [&](const It::IDict& dd) {
                   for (const Ity& a : dd.args) scope_args_into(ctx, a, out);
                 },
                 [&](const It::IArrow& a) {
                   scope_args_into(ctx, a.arg, out);
                   scope_args_into(ctx, a.result, out);
                 },
                 [](const It::IGen&) {},
                 [&](const It::IForall& f) { scope_args_into(ctx, f.body, out); },
                 [&](const It::IComp& c) {
                   row_scope_args_into(ctx, c.row, out);
                   scope_args_into(ctx, c.result, out);
                 },
             },
             d->desc);
}
}  // namespace

// The label is zonked first, so a head that is a solved variable is seen by its name. An unsolved
// head gives nothing.
std::optional<Sym> label_head(const Tcx& ctx, const Ity& label) {
  CoreType z = zonk(ctx, label);
  while (const auto* a = std::get_if<Ty::TApp>(&z->desc)) z = a->head;
  if (const auto* n = std::get_if<Ty::Named>(&z->desc)) return n->name;
  return std::nullopt;
}

std::vector<Ity> label_args(const Ity& label) { return peel_iapp(label).second; }

// Empty when the label has no named head or its effect has no scope parameters on record. The
// arguments come back dereferenced, which birth_region and label_partner depend on.
std::vector<Ity> label_scope_args(const Tcx& ctx, const Ity& label) {
  std::optional<Sym> head = label_head(ctx, label);
  if (!head) return {};
  std::optional<Positions> p = effect_positions(ctx, *head);
  if (!p) return {};
  return at_positions(label_args(label), *p);
}

std::vector<Ity> scope_args(const Tcx& ctx, const Ity& t) {
  std::vector<Ity> out;
  scope_args_into(ctx, t, out);
  return out;
}

namespace {
// Both types must be dereferenced. Two names agree when they are equal, and a name against an
// unbound variable is settled by levels.
bool scope_position_agrees(const Tcx& ctx, const Ity& x, const Ity& y) {
  const auto* cx = std::get_if<It::ICon>(&x->desc);
  const auto* cy = std::get_if<It::ICon>(&y->desc);
  if (cx && cy) return cx->name == cy->name;
  // An empty answer means the pair is not a name and an unbound variable; the caller then tries
  // the two the other way round.
  auto named_vs_var = [&](const It::ICon* c, const Ity& other) -> std::optional<bool> {
    std::optional<int> vl = unbound_level(other);
    if (!c || !vl) return std::nullopt;
    std::optional<int> sl = skolem_level(ctx, c->name);
    // A variable may stand for a skolem only if it is at least as deep. For a skolem at level 3, a
    // variable at level 4 agrees and one at level 2 does not. A name without a level agrees with
    // any unbound variable.
    return !sl || *vl >= *sl;
  };
  if (auto r = named_vs_var(cx, y)) return *r;
  if (auto r = named_vs_var(cy, x)) return *r;
  // Other pairs, such as two unbound variables, count as agreeing.
  return true;
}
}  // namespace

// Compares the heads and the scope arguments only. If position 0 is the one scope parameter of E,
// then E r Int and E r Char are the same label. Nothing is unified here, so a true answer can
// still leave other arguments to be matched.
bool same_label(const Tcx& ctx, const Ity& a, const Ity& b) {
  std::optional<Sym> ha = label_head(ctx, a), hb = label_head(ctx, b);
  // Without two named heads there are no scope positions to look up, so the labels must be equal
  // as whole types.
  if (!ha || !hb) return Core::ty_equal(zonk(ctx, a), zonk(ctx, b));
  if (*ha != *hb) return false;
  std::optional<Positions> p = effect_positions(ctx, *ha);
  if (!p || p->empty()) return true;
  std::vector<Ity> xa = label_args(a), xb = label_args(b);
  for (int i : *p) {
    // A position missing on either side is passed over and does not make the labels differ.
    if (i < 0 || size_t(i) >= xa.size() || size_t(i) >= xb.size()) continue;
    if (!scope_position_agrees(ctx, deref(xa[size_t(i)]), deref(xb[size_t(i)]))) return false;
  }
  return true;
}

// Picks the candidate that matches label. When several match and the effect has scope parameters,
// the one in the innermost region wins; without such parameters the first match is taken.
std::optional<Ity> label_partner(const Tcx& ctx, const Ity& label, const std::vector<Ity>& candidates) {
  std::vector<Ity> matches;
  for (const Ity& c : candidates)
    if (same_label(ctx, label, c)) matches.push_back(c);
  if (matches.empty()) return std::nullopt;
  if (matches.size() == 1) return matches[0];
  std::optional<Sym> head = label_head(ctx, label);
  std::optional<Positions> p = head ? effect_positions(ctx, *head) : std::nullopt;
  if (!p || p->empty()) return matches[0];
  // Depth is the highest skolem level among the scope arguments. It is -1 when none has a level,
  // so a candidate tied to a region beats one that holds only variables.
  auto depth = [&](const Ity& m) {
    int best = -1;
    for (const Ity& a : label_scope_args(ctx, m))
      if (const auto* c = std::get_if<It::ICon>(&a->desc))
        if (std::optional<int> l = skolem_level(ctx, c->name)) best = std::max(best, *l);
    return best;
  };
  size_t chosen = 0;
  int chosen_depth = depth(matches[0]);
  for (size_t i = 1; i < matches.size(); ++i) {
    int d = depth(matches[i]);
    // The strict comparison keeps the earliest candidate on a tie: depths 2, 5, 5 choose index 1.
    if (d > chosen_depth) {
      chosen = i;
      chosen_depth = d;
    }
  }
  return matches[chosen];
}

// Labels are added from last to first so that they read in the given order. For {A, B}, B goes
// onto the tail and A in front of it. With no labels the tail itself is returned.
Irow build_row(const std::vector<Ity>& labels, const Irow& tail) {
  Irow r = tail;
  for (auto it = labels.rbegin(); it != labels.rend(); ++it) r = Itys::extend(*it, r);
  return r;
}

// Ties the open scope arguments in a row to the region now in scope, by linking them to its
// skolem. It does nothing when no region is in scope or when the region is not a constructor with
// a recorded level.
void birth_region(const Tcx& ctx, const Irow& row) {
  std::optional<Ity> region;
  for (const auto& [name, t] : ctx.type_var_scope)
    if (name == Core::region_var) {
      region = t;
      break;
    }
  if (!region) return;
  const auto* c = std::get_if<It::ICon>(&(*region)->desc);
  if (!c) return;
  std::optional<int> level = skolem_level(ctx, c->name);
  if (!level) return;
  for (const Ity& label : normalize_row(ctx, row).labels)
    for (const Ity& a : label_scope_args(ctx, label)) {
      const auto* v = std::get_if<It::IVar>(&a->desc);
      if (!v) continue;
      // The state is read again for each argument, because a variable that occurs twice in one
      // label was linked on its first turn and is then skipped.
      const auto* u = std::get_if<Unbound>(&v->cell->state);
      // For a region at level 3, variables at levels 3 and 4 are linked; one at level 2 comes from
      // further out and stays open.
      if (u && u->level >= *level) v->cell->set(Link{Itys::con(c->name)});
    }
}

// Goes through lets, recursive lets and annotations in any nesting until another kind of term
// appears. Bound terms are not examined, only the bodies.
CoreTerm skip_binding_wrappers(const CoreTerm& t) {
  CoreTerm cur = t;
  for (;;) {
    if (const auto* l = std::get_if<Kind::Let>(&cur->kind)) {
      cur = l->body;
    } else if (const auto* r = std::get_if<Kind::LetRec>(&cur->kind)) {
      cur = r->body;
    } else if (const auto* a = std::get_if<Kind::Annot>(&cur->kind)) {
      cur = a->term;
    } else {
      return cur;
    }
  }
}

bool executes_its_lines(const CoreTerm& t) { return std::holds_alternative<Kind::Do>(skip_binding_wrappers(t)->kind); }

// True for a row without labels whose tail is an unbound variable of the Ordinary kind. Tails of
// kind Rest or Absorb do not qualify, nor does a closed row.
bool row_is_effect_variable(const Tcx& ctx, const Irow& row) {
  NormalRow n = normalize_row(ctx, row);
  if (!n.labels.empty()) return false;
  const auto* v = std::get_if<Ir::RVar>(&n.tail->desc);
  if (!v) return false;
  const auto* u = std::get_if<RUnbound>(&v->cell->state);
  return u && u->kind == RowKind::Ordinary;
}

namespace {

bool labels_ground(const Ity& t, Ground_answers* known);

// A row is ground when its labels are ground and its end is closed; an open tail makes the answer
// false.
bool labels_row_ground(const Irow& r, Ground_answers* known) {
  Irow cur = row_repr(r);
  while (const auto* e = std::get_if<Ir::RExtend>(&cur->desc)) {
    if (!labels_ground(e->label, known)) return false;
    cur = row_repr(e->rest);
  }
  return std::holds_alternative<Ir::REmpty>(cur->desc);
}

bool labels_ground(const Ity& t, Ground_answers* known) {
  check_type_depth();
  // The memo is asked before deref, because deref drops the linked cell that serves as the key.
  // Types not reached through a linked variable are not stored.
  if (known)
    if (const auto* v = std::get_if<It::IVar>(&t->desc); v && std::holds_alternative<Link>(v->cell->state)) {
      if (const auto it = known->find(v->cell.get()); it != known->end()) return it->second;
      const bool ground = labels_ground(deref(t), known);
      known->emplace(v->cell.get(), ground);
      return ground;
    }
  Ity d = deref(t);
  auto go = [known](const Ity& x) { return labels_ground(x, known); };
  // Ground here means free of unsolved variables, generic slots and skolems. Other named
  // constructors count as ground.
  return std::visit(overloaded{
                        [](const It::Int&) { return true; }, [](const It::Double&) { return true; },
                        [](const It::Char&) { return true; }, [](const It::String&) { return true; },
                        [&](const It::ILazy& l) { return go(l.type); },
                        [](const It::ICon& c) { return !is_skolem_name(c.name.view()); },
                        [](const It::IVar&) { return false; },
                        [&](const It::IApp& a) { return go(a.head) && go(a.arg); },
                        [&](const It::IDict& dd) { return std::all_of(dd.args.begin(), dd.args.end(), go); },
                        [&](const It::IArrow& a) { return go(a.arg) && go(a.result); },
                        [](const It::IGen&) { return false; },
                        [&](const It::IForall& f) { return go(f.body); },
                        [&](const It::IComp& c) { return go(c.result) && labels_row_ground(c.row, known); },
                    },
                    d->desc);
}

}  // namespace

bool ity_ground(const Ity& t) { return labels_ground(t, nullptr); }

// Answers in known are not rechecked: a false one stays false even if the variable behind it is
// solved later. The keys are bare cell addresses, so the cells must also outlive the map.
bool ity_ground(const Ity& t, Ground_answers& known) { return labels_ground(t, &known); }

bool row_ground(const Irow& r) { return labels_row_ground(r, nullptr); }

std::optional<int> row_level(const Irow& r) {
  Irow rep = row_repr(r);
  const auto* v = std::get_if<Ir::RVar>(&rep->desc);
  if (!v) return std::nullopt;
  // row_repr stops at a variable only when it has no link to follow, so the state here is unbound.
  return std::get<RUnbound>(v->cell->state).level;
}

// Takes the outer of two levels: 3 and 5 give 3. If only one row ends directly in a variable its
// level is used, and if neither does the result is 0.
int rows_level(const Irow& a, const Irow& b) {
  std::optional<int> la = row_level(a), lb = row_level(b);
  if (la && lb) return std::min(*la, *lb);
  if (la) return *la;
  if (lb) return *lb;
  return 0;
}

// Replaces names in one pass: a replacement is not searched again, so swapping a and b works.
// Variables are returned as they are, even solved ones, so a name behind a link is not replaced.
Ity subst_named(const NamedSubst& s, const Ity& t) {
  check_type_depth();
  return std::visit(
      overloaded{
          [&](const It::Int&) { return t; }, [&](const It::Double&) { return t; },
          [&](const It::Char&) { return t; }, [&](const It::String&) { return t; },
          [&](const It::ILazy& l) { return Itys::lazy(subst_named(s, l.type)); },
          [&](const It::ICon& c) {
            for (const auto& [n, to] : s)
              if (n == c.name) return to;
            return t;
          },
          [&](const It::IVar&) { return t; },
          [&](const It::IApp& a) { return Itys::app(subst_named(s, a.head), subst_named(s, a.arg)); },
          [&](const It::IDict& d) {
            std::vector<Ity> args;
            for (const Ity& a : d.args) args.push_back(subst_named(s, a));
            return Itys::dict(d.iface, std::move(args));
          },
          [&](const It::IArrow& a) { return Itys::arrow(subst_named(s, a.arg), subst_named(s, a.result)); },
          [&](const It::IGen&) { return t; },
          [&](const It::IForall& f) {
            // Names bound by the forall hide outer ones of the same name. With pairs for a and b,
            // going under a forall that binds a leaves only the pair for b.
            NamedSubst inner;
            for (const auto& p : s)
              if (std::find(f.names.begin(), f.names.end(), p.first) == f.names.end()) inner.push_back(p);
            return Itys::forall(f.names, subst_named(inner, f.body));
          },
          [&](const It::IComp& c) { return Itys::comp(subst_named_row(s, c.row), subst_named(s, c.result)); },
      },
      t->desc);
}

// Substitutes in the labels and puts the row together again in the same order. The tail is carried
// over untouched.
Irow subst_named_row(const NamedSubst& s, const Irow& r) {
  NormalRow n = normalize_row_raw(r);
  std::vector<Ity> labels;
  for (const Ity& l : n.labels) labels.push_back(subst_named(s, l));
  return build_row(labels, n.tail);
}

}  // namespace zorv::Typechecker
