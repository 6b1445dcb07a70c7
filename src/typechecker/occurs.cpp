// Occurs and skolem-escape checks before a metavariable is bound; they lower the levels of
// the metavariables they meet (kept also when the check then fails).
#include "support/overloaded.h"
#include "typechecker/engine.h"

namespace zorv::Typechecker {

namespace {
CheckResult occurs_ok() { return CheckResult{}; }
// Of the two failures, this one names the type constructor that escaped; the occurs result holds a
// default Sym, so test the kind before reading the name.
CheckResult escape_of(Sym name) { return CheckResult{CheckResult::Kind::Escape, name}; }
CheckResult occurs_found() { return CheckResult{CheckResult::Kind::Occurs, Sym()}; }
}  // namespace

SkolemLookup skolem_lookup(const Tcx& ctx) {
  // Only the shared table is read: the lookup holds the state by address (one word, no copy
  // of the context's scoped fields, no allocation), and lives no longer than the check.
  const Tcx_state* state = ctx.state.get();
  return [state](Sym name) { return skolem_level(*state, name); };
}

// An empty lookup turns the test off: no name escapes. A name for which the lookup has no level
// passes too. An equal level is allowed: at level 2, a skolem of level 2 may stay and one of level
// 3 escapes.
bool skolem_escapes(const SkolemLookup& lookup, int level, Sym name) {
  if (!lookup) return false;
  std::optional<int> l = lookup(name);
  return l && *l > level;
}

// One left-to-right walk does three jobs: it finds `id` inside `t`, finds skolems too deep for
// `level`, and lowers unbound variables. The first failure ends the walk, so variables to the
// right of it keep their levels.
CheckResult occurs_check(const SkolemLookup& lookup, int id, int level, const Ity& t) {
  check_type_depth();
  return std::visit(
      overloaded{
          [](const It::Int&) { return occurs_ok(); }, [](const It::Double&) { return occurs_ok(); },
          [](const It::Char&) { return occurs_ok(); }, [](const It::String&) { return occurs_ok(); },
          [&](const It::ILazy& l) { return occurs_check(lookup, id, level, l.type); },
          [&](const It::ICon& c) { return skolem_escapes(lookup, level, c.name) ? escape_of(c.name) : occurs_ok(); },
          [&](const It::IVar& v) {
            // A linked variable stands for what it is bound to, so the walk goes on there; the
            // link cell is neither compared with `id` nor changed.
            if (std::holds_alternative<Link>(v.cell->state)) return occurs_check(lookup, id, level, deref(t));
            Unbound u = std::get<Unbound>(v.cell->state);
            // This also catches a type that is nothing but the variable itself: `id` 5 against
            // unbound variable 5 gives Occurs. A caller for which that is no error has to settle
            // it before calling.
            if (u.id == id) return occurs_found();
            // After the binding this variable is reachable from one of the given level, so it must
            // not count as more local than that. With `level` 2, a variable of level 5 moves to 2
            // and one of level 1 stays. Left at 5, level-based generalisation could quantify over
            // it although an outer type still mentions it.
            if (u.level > level) v.cell->set(Unbound{u.id, level});
            return occurs_ok();
          },
          [&](const It::IApp& a) {
            CheckResult r = occurs_check(lookup, id, level, a.head);
            return r.ok() ? occurs_check(lookup, id, level, a.arg) : r;
          },
          [&](const It::IDict& d) {
            for (const Ity& a : d.args) {
              CheckResult r = occurs_check(lookup, id, level, a);
              if (!r.ok()) return r;
            }
            return occurs_ok();
          },
          [&](const It::IArrow& a) {
            CheckResult r = occurs_check(lookup, id, level, a.arg);
            return r.ok() ? occurs_check(lookup, id, level, a.result) : r;
          },
          [](const It::IGen&) { return occurs_ok(); },
          [&](const It::IForall& f) { return occurs_check(lookup, id, level, f.body); },
          [&](const It::IComp& c) {
            // The row is walked before the result, so when both would fail, the row's failure is
            // the one returned.
            CheckResult r = occurs_check_row(lookup, id, level, c.row);
            return r.ok() ? occurs_check(lookup, id, level, c.result) : r;
          },
      },
      t->desc);
}

namespace {
// Lowers an unbound row cell to `level` when it is deeper; its kind stays.
void lower_row_cell(const RowCell& cell, int level) {
  // `std::get` throws on a cell in another state, so the callers pass just the cell that ends a
  // row after `row_repr`. The state is copied because `set` replaces it.
  RUnbound u = std::get<RUnbound>(cell->state);
  if (u.level > level) cell->set(RUnbound{u.id, level, u.kind});
}
}  // namespace

// Each label is a full type and gets the whole check, occurrence and lowering included. `id`
// belongs to a type variable, so it is not compared with the row variable at the tail, which is
// merely lowered.
CheckResult occurs_check_row(const SkolemLookup& lookup, int id, int level, const Irow& r) {
  Irow cur = row_repr(r);
  while (const auto* e = std::get_if<Ir::RExtend>(&cur->desc)) {
    CheckResult res = occurs_check(lookup, id, level, e->label);
    if (!res.ok()) return res;
    // The rest may be a bound row variable, so it is resolved at each step; otherwise the loop
    // would stop at the link and miss the labels behind it.
    cur = row_repr(e->rest);
  }
  if (const auto* v = std::get_if<Ir::RVar>(&cur->desc)) lower_row_cell(v->cell, level);
  return occurs_ok();
}

// The counterpart for binding a row variable: `row_id` is compared with the variable at the row's
// tail, and the labels are searched for escaping skolems.
CheckResult occurs_check_rowvar(const SkolemLookup& lookup, int row_id, int level, const Irow& r) {
  Irow cur = row_repr(r);
  while (const auto* e = std::get_if<Ir::RExtend>(&cur->desc)) {
    if (auto sk = deeper_skolem(lookup, level, e->label)) return escape_of(*sk);
    cur = row_repr(e->rest);
  }
  if (const auto* v = std::get_if<Ir::RVar>(&cur->desc)) {
    // Binding the variable to a row that ends in it would make the row endless. As in
    // `occurs_check`, the test comes before the lowering, and a row that is just the variable
    // itself also gives Occurs.
    if (std::get<RUnbound>(v->cell->state).id == row_id) return occurs_found();
    lower_row_cell(v->cell, level);
  }
  return occurs_ok();
}

// A query that changes no cell: it returns the first skolem deeper than `level`, in the same
// left-to-right order as `occurs_check`, or nothing.
std::optional<Sym> deeper_skolem(const SkolemLookup& lookup, int level, const Ity& t) {
  check_type_depth();
  using R = std::optional<Sym>;
  return std::visit(
      overloaded{
          [](const It::Int&) -> R { return std::nullopt; }, [](const It::Double&) -> R { return std::nullopt; },
          [](const It::Char&) -> R { return std::nullopt; }, [](const It::String&) -> R { return std::nullopt; },
          [&](const It::ILazy& l) { return deeper_skolem(lookup, level, l.type); },
          [&](const It::ICon& c) -> R { return skolem_escapes(lookup, level, c.name) ? R(c.name) : std::nullopt; },
          [&](const It::IVar& v) -> R {
            // One link is followed here and the recursion takes the next, so chains of links are
            // walked to their end. An unbound variable holds no skolem.
            if (const auto* link = std::get_if<Link>(&v.cell->state)) return deeper_skolem(lookup, level, link->type);
            return std::nullopt;
          },
          [&](const It::IApp& a) {
            R r = deeper_skolem(lookup, level, a.head);
            return r ? r : deeper_skolem(lookup, level, a.arg);
          },
          [&](const It::IDict& d) -> R {
            for (const Ity& a : d.args)
              if (R r = deeper_skolem(lookup, level, a)) return r;
            return std::nullopt;
          },
          [&](const It::IArrow& a) {
            R r = deeper_skolem(lookup, level, a.arg);
            return r ? r : deeper_skolem(lookup, level, a.result);
          },
          [](const It::IGen&) -> R { return std::nullopt; },
          [&](const It::IForall& f) { return deeper_skolem(lookup, level, f.body); },
          [&](const It::IComp& c) {
            R r = deeper_skolem_row(lookup, level, c.row);
            return r ? r : deeper_skolem(lookup, level, c.result);
          },
      },
      t->desc);
}

// The variable at the row's tail, if there is one, carries no label and so adds nothing to the
// answer.
std::optional<Sym> deeper_skolem_row(const SkolemLookup& lookup, int level, const Irow& r) {
  Irow cur = row_repr(r);
  while (const auto* e = std::get_if<Ir::RExtend>(&cur->desc)) {
    if (auto s = deeper_skolem(lookup, level, e->label)) return s;
    cur = row_repr(e->rest);
  }
  return std::nullopt;
}

// This walks Core types, not inference types, so it has no cells to follow and needs no lookup:
// the skolem's name alone decides. `since` is inclusive: with `since` 10, ids 10 and 12 count and
// 9 does not.
bool ty_has_existential_since(int since, const CoreType& t) {
  check_type_depth();
  return std::visit(overloaded{
                        [](const Ty::Int&) { return false; }, [](const Ty::Double&) { return false; },
                        [](const Ty::Char&) { return false; }, [](const Ty::String&) { return false; },
                        [&](const Ty::Lazy& l) { return ty_has_existential_since(since, l.type); },
                        [&](const Ty::Named& n) {
                          if (!is_existential_skolem(n.name.view())) return false;
                          std::optional<int> id = skolem_id(n.name.view());
                          // A name without a readable id counts as not being recent, rather than
                          // as an error.
                          return id && *id >= since;
                        },
                        [](const Ty::Var&) { return false; },
                        [&](const Ty::TApp& a) {
                          return ty_has_existential_since(since, a.head) || ty_has_existential_since(since, a.arg);
                        },
                        [&](const Ty::Dict& d) {
                          for (const CoreType& a : d.args)
                            if (ty_has_existential_since(since, a)) return true;
                          return false;
                        },
                        [&](const Ty::Arrow& a) {
                          return ty_has_existential_since(since, a.arg) || ty_has_existential_since(since, a.result);
                        },
                        [&](const Ty::Forall& f) { return ty_has_existential_since(since, f.body); },
                        [&](const Ty::Comp& c) {
                          if (ty_has_existential_since(since, c.result)) return true;
                          for (const CoreType& l : c.row.labels)
                            if (ty_has_existential_since(since, l)) return true;
                          return false;
                        },
                    },
                    t->desc);
}

}  // namespace zorv::Typechecker
