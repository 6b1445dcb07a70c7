// Occurs and skolem-escape checks before a metavariable is bound; they lower the levels of
// the metavariables they meet (kept also when the check then fails).
#include <algorithm>
#include <limits>

#include "support/overloaded.h"
#include "typechecker/engine/engine.h"

namespace zorv {

struct Occurs_memo {
  TypeCell cell;        // the cell linked; none: no memo
  uint64_t stores = 0;  // Cell_stores::count right after the link
  int level = 0;        // the level walked at
  // The ids of the unbound cells met (none when min_id > max_id).
  int min_id = 0;
  int max_id = -1;
  // Whether it met a lazy, function, polymorphic or computation type.
  bool higher = false;
  // The walk just made, waiting for its link (note_occurs_binding).
  bool pending = false;
  uint64_t pending_stores = 0;
  int pending_level = 0;
  int pending_min_id = 0;
  int pending_max_id = -1;
  bool pending_higher = false;
};

}  // namespace zorv

namespace zorv::Typechecker {

namespace {
CheckResult occurs_ok() { return CheckResult{}; }
CheckResult escape_of(Sym name) { return CheckResult{CheckResult::Kind::Escape, name}; }
CheckResult occurs_found() { return CheckResult{CheckResult::Kind::Occurs, Sym()}; }
}  // namespace

SkolemLookup skolem_lookup(const Tcx& ctx) {
  // Only the shared table is read: the lookup holds the state by address (one word, no copy
  // of the context's scoped fields, no allocation), and lives no longer than the check.
  const Tcx_state* state = ctx.state.get();
  return [state](Sym name) { return skolem_level(*state, name); };
}

bool skolem_escapes(const SkolemLookup& lookup, int level, Sym name) {
  if (!lookup) return false;
  std::optional<int> l = lookup(name);
  return l && *l > level;
}

namespace occurs_detail {
// One occurs walk. With a memo (the walk of a binding), it notes the range of ids of the
// unbound cells it meets and whether it met a skolem, and skips the cell the memo describes
// when what the memo found still holds.
struct Occurs_walk {
  const SkolemLookup& lookup;
  int id;
  int level;
  const Occurs_memo* memo = nullptr;
  int min_id = std::numeric_limits<int>::max();
  int max_id = std::numeric_limits<int>::min();
  bool met_skolem = false;
  bool met_higher = false;

  void met_id(int lo, int hi) {
    min_id = std::min(min_id, lo);
    max_id = std::max(max_id, hi);
  }
  // Whether the memo's walk stands for a walk of this linked cell now: no cell written since,
  // a level no lower (every cell it met is already at most this deep), an id outside the
  // range it met, and no skolem met (whose escape depends on the level asked).
  bool known(const TypeCell& cell) const {
    return memo && memo->cell == cell && memo->stores == Cell_stores::count && level >= memo->level &&
           (id < memo->min_id || id > memo->max_id);
  }

  CheckResult type(const Ity& t) {
    check_type_depth();
    return std::visit(
        overloaded{
            [](const It::Int&) { return occurs_ok(); }, [](const It::Double&) { return occurs_ok(); },
            [](const It::Char&) { return occurs_ok(); }, [](const It::String&) { return occurs_ok(); },
            [&](const It::ILazy& l) {
              met_higher = true;
              return type(l.type);
            },
            [&](const It::ICon& c) {
              if (!lookup) return occurs_ok();
              std::optional<int> l = lookup(c.name);
              met_skolem = met_skolem || l.has_value();
              return l && *l > level ? escape_of(c.name) : occurs_ok();
            },
            [&](const It::IVar& v) {
              if (std::holds_alternative<Link>(v.cell->state)) {
                if (known(v.cell)) {
                  if (memo->min_id <= memo->max_id) met_id(memo->min_id, memo->max_id);
                  met_higher = met_higher || memo->higher;
                  return occurs_ok();
                }
                return type(deref(t));
              }
              Unbound u = std::get<Unbound>(v.cell->state);
              if (u.id == id) return occurs_found();
              met_id(u.id, u.id);
              if (u.level > level) v.cell->set(Unbound{u.id, level});
              return occurs_ok();
            },
            [&](const It::IApp& a) {
              CheckResult r = type(a.head);
              return r.ok() ? type(a.arg) : r;
            },
            [&](const It::IDict& d) {
              for (const Ity& a : d.args) {
                CheckResult r = type(a);
                if (!r.ok()) return r;
              }
              return occurs_ok();
            },
            [&](const It::IArrow& a) {
              met_higher = true;
              CheckResult r = type(a.arg);
              return r.ok() ? type(a.result) : r;
            },
            [](const It::IGen&) { return occurs_ok(); },
            [&](const It::IForall& f) {
              met_higher = true;
              return type(f.body);
            },
            [&](const It::IComp& c) {
              met_higher = true;
              CheckResult r = row(c.row);
              return r.ok() ? type(c.result) : r;
            },
        },
        t->desc);
  }
  CheckResult row(const Irow& r);
};
}  // namespace occurs_detail

CheckResult occurs_check(const SkolemLookup& lookup, int id, int level, const Ity& t) {
  return occurs_detail::Occurs_walk{lookup, id, level}.type(t);
}

CheckResult occurs_check_binding(const Tcx& ctx, int id, int level, const Ity& t) {
  if (!ctx->occurs_memo) ctx->occurs_memo = std::make_shared<Occurs_memo>();
  Occurs_memo& memo = *ctx->occurs_memo;
  const SkolemLookup lookup = skolem_lookup(ctx);
  occurs_detail::Occurs_walk walk{lookup, id, level, &memo};
  CheckResult r = walk.type(t);
  memo.pending = r.ok() && !walk.met_skolem;
  memo.pending_stores = Cell_stores::count;
  memo.pending_level = level;
  memo.pending_min_id = walk.min_id;
  memo.pending_max_id = walk.max_id;
  memo.pending_higher = walk.met_higher;
  return r;
}

void note_occurs_binding(const Tcx& ctx, const TypeCell& cell) {
  if (!ctx->occurs_memo) return;
  Occurs_memo& memo = *ctx->occurs_memo;
  // Only the link itself may have been stored since the walk: any other store might reach
  // what the walk met.
  if (!memo.pending || Cell_stores::count != memo.pending_stores + 1) {
    memo.pending = false;
    memo.cell = TypeCell();
    return;
  }
  memo.pending = false;
  memo.cell = cell;
  memo.stores = Cell_stores::count;
  memo.level = memo.pending_level;
  memo.min_id = memo.pending_min_id;
  memo.max_id = memo.pending_max_id;
  memo.higher = memo.pending_higher;
}

std::optional<Occurs_seen> occurs_memo_seen(const Tcx& ctx, const TypeCell& cell) {
  const Occurs_memo* memo = ctx->occurs_memo.get();
  if (!memo || memo->cell != cell || memo->stores != Cell_stores::count) return std::nullopt;
  return Occurs_seen{memo->min_id, memo->max_id, memo->higher};
}

namespace {
// Lowers an unbound row cell to `level` when it is deeper; its kind stays.
void lower_row_cell(const RowCell& cell, int level) {
  RUnbound u = std::get<RUnbound>(cell->state);
  if (u.level > level) cell->set(RUnbound{u.id, level, u.kind});
}
}  // namespace

CheckResult occurs_detail::Occurs_walk::row(const Irow& r) {
  Irow cur = row_repr(r);
  while (const auto* e = std::get_if<Ir::RExtend>(&cur->desc)) {
    CheckResult res = type(e->label);
    if (!res.ok()) return res;
    cur = row_repr(e->rest);
  }
  if (const auto* v = std::get_if<Ir::RVar>(&cur->desc)) lower_row_cell(v->cell, level);
  return occurs_ok();
}

CheckResult occurs_check_row(const SkolemLookup& lookup, int id, int level, const Irow& r) {
  return occurs_detail::Occurs_walk{lookup, id, level}.row(r);
}

CheckResult occurs_check_rowvar(const SkolemLookup& lookup, int row_id, int level, const Irow& r) {
  Irow cur = row_repr(r);
  while (const auto* e = std::get_if<Ir::RExtend>(&cur->desc)) {
    if (auto sk = deeper_skolem(lookup, level, e->label)) return escape_of(*sk);
    cur = row_repr(e->rest);
  }
  if (const auto* v = std::get_if<Ir::RVar>(&cur->desc)) {
    if (std::get<RUnbound>(v->cell->state).id == row_id) return occurs_found();
    lower_row_cell(v->cell, level);
  }
  return occurs_ok();
}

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

std::optional<Sym> deeper_skolem_row(const SkolemLookup& lookup, int level, const Irow& r) {
  Irow cur = row_repr(r);
  while (const auto* e = std::get_if<Ir::RExtend>(&cur->desc)) {
    if (auto s = deeper_skolem(lookup, level, e->label)) return s;
    cur = row_repr(e->rest);
  }
  return std::nullopt;
}

bool ty_has_existential_since(int since, const CoreType& t) {
  check_type_depth();
  return std::visit(overloaded{
                        [](const Ty::Int&) { return false; }, [](const Ty::Double&) { return false; },
                        [](const Ty::Char&) { return false; }, [](const Ty::String&) { return false; },
                        [&](const Ty::Lazy& l) { return ty_has_existential_since(since, l.type); },
                        [&](const Ty::Named& n) {
                          if (!is_existential_skolem(n.name.view())) return false;
                          std::optional<int> id = skolem_id(n.name.view());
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
