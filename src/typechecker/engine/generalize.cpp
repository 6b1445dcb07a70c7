// Let-polymorphism: instantiation of schemes (with the opening of closed result rows),
// destructive generalisation at a level, the monomorphic path, and the weak variables
// that deferred work keeps out of generalisation.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "support/failure.h"
#include "support/overloaded.h"
#include "typechecker/engine/schemes.h"

namespace zorv::Typechecker {

namespace {

// ---- instantiation -------------------------------------------------------------------

struct Instance_copy {
  const Ity* vars;  // the fresh variable of each generic index
  size_t n_vars;
  const Irow* rows;  // the fresh row of each generic row index
  size_t n_rows;
  // Set once a computation type is copied: every composite part of the copy is built here, so
  // a copy made without one holds none.
  mutable bool copied_comp = false;

  // The forms are tested one after another, those a scheme's body holds most often first.
  Ity type(const Ity& t) const {
    check_type_depth();
    Ity d = deref(t);
    const ItyDesc& desc = d->desc;
    if (const auto* g = std::get_if<It::IGen>(&desc)) {
      if (g->index < 0 || size_t(g->index) >= n_vars)
        throw InternalError("instantiate: generic index " + std::to_string(g->index) + " out of range");
      return vars[size_t(g->index)];
    }
    if (const auto* a = std::get_if<It::IArrow>(&desc)) return Itys::arrow(type(a->arg), type(a->result));
    if (const auto* a = std::get_if<It::IApp>(&desc)) return Itys::app(type(a->head), type(a->arg));
    if (const auto* dd = std::get_if<It::IDict>(&desc)) {
      std::vector<Ity> args;
      args.reserve(dd->args.size());
      for (const Ity& a : dd->args) args.push_back(type(a));
      return Itys::dict(dd->iface, std::move(args));
    }
    if (const auto* l = std::get_if<It::ILazy>(&desc)) return Itys::lazy(type(l->type));
    if (const auto* f = std::get_if<It::IForall>(&desc)) return Itys::forall(f->names, type(f->body));
    if (const auto* c = std::get_if<It::IComp>(&desc)) {
      copied_comp = true;
      return Itys::comp(row(c->row), type(c->result));
    }
    return d;  // a constant, a named type, a variable: nothing to copy
  }

  Irow row(const Irow& r) const {
    check_type_depth();
    Irow d = row_repr(r);
    return std::visit(
        overloaded{
            [&](const Ir::REmpty&) { return d; }, [&](const Ir::RVar&) { return d; },
            [&](const Ir::RExtend& e) { return Itys::extend(type(e.label), row(e.rest)); },
            [&](const Ir::RGen& g) {
              if (g.index < 0 || size_t(g.index) >= n_rows)
                throw InternalError("instantiate: generic row index " + std::to_string(g.index) + " out of range");
              return rows[size_t(g.index)];
            },
        },
        d->desc);
  }
};

// Gives closed, non-empty result rows a fresh Rest tail: results of functions and the
// covariant arguments of applications, never parameters.
Ity open_results(const Tcx& ctx, int level, const Ity& t) {
  check_type_depth();
  Ity d = deref(t);
  if (const auto* a = std::get_if<It::IArrow>(&d->desc)) {
    Ity result = open_results(ctx, level, a->result);
    return result == a->result ? d : Itys::arrow(a->arg, std::move(result));  // unchanged: kept
  }
  if (const auto* c = std::get_if<It::IComp>(&d->desc)) {
    Ity result = open_results(ctx, level, c->result);
    NormalRow n = normalize_row_raw(c->row);
    if (!n.labels.empty() && std::holds_alternative<Ir::REmpty>(n.tail->desc))
      return Itys::comp(build_row(n.labels, fresh_row_rest(ctx, level)), result);
    return result == c->result ? d : Itys::comp(c->row, result);
  }
  if (std::holds_alternative<It::IApp>(d->desc)) {
    auto [head, args] = peel_iapp(d);
    const auto* name = std::get_if<It::ICon>(&head->desc);
    if (!name) return d;
    auto variances = type_variance(ctx, name->name);
    if (!variances || variances->size() != args.size()) return d;
    bool changed = false;
    std::vector<Ity> opened;
    opened.reserve(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      opened.push_back((*variances)[i] == Variance::Covariant ? open_results(ctx, level, args[i]) : args[i]);
      changed = changed || opened.back() != args[i];
    }
    return changed ? Itys::apps(head, opened) : d;
  }
  return d;
}

// Whether open_results may change t: a computation type it would reach through function
// results and the arguments of applied types (all of them here, whatever their variance),
// links followed. Most instances hold none, and the answer costs no allocation.
bool results_reach_comp(const Ity& t) {
  check_type_depth();
  const ItyNode* d = deref(t).get();
  for (;;) {
    if (std::holds_alternative<It::IComp>(d->desc)) return true;
    if (const auto* a = std::get_if<It::IArrow>(&d->desc)) {
      d = deref(a->result).get();
    } else if (const auto* a = std::get_if<It::IApp>(&d->desc)) {
      if (results_reach_comp(a->arg)) return true;
      d = deref(a->head).get();
    } else {
      return false;
    }
  }
}

// ---- generalisation --------------------------------------------------------------------

struct Rest_counter {
  std::unordered_map<const RowCellNode*, int> counts;

  void type(const Ity& t) {
    check_type_depth();
    Ity d = deref(t);
    std::visit(overloaded{
                   [&](const It::ILazy& l) { type(l.type); },
                   [&](const It::IApp& a) { type(a.head), type(a.arg); },
                   [&](const It::IArrow& a) { type(a.arg), type(a.result); },
                   [&](const It::IForall& f) { type(f.body); },
                   [&](const It::IComp& c) { row(c.row), type(c.result); },
                   [&](const auto&) {},
               },
               d->desc);
  }
  void row(const Irow& r) {
    check_type_depth();
    Irow d = row_repr(r);
    if (const auto* e = std::get_if<Ir::RExtend>(&d->desc)) {
      type(e->label);
      row(e->rest);
    } else if (const auto* v = std::get_if<Ir::RVar>(&d->desc)) {
      if (std::get<RUnbound>(v->cell->state).kind == RowKind::Rest) ++counts[v->cell.get()];
    }
  }
  bool shared(const RowCell& c) const {
    auto it = counts.find(c.get());
    return it != counts.end() && it->second > 1;
  }
};

struct Generalize_walk {
  const Tcx& ctx;
  int level;
  const OrderedSet<int>& weak;
  const Rest_counter& rests;
  int n_vars = 0;
  int n_rows = 0;
  std::vector<int> rest_rows;  // most recent first

  bool generic(const TypeCell& cell) const {
    const auto& u = std::get<Unbound>(cell->state);
    return u.level > level && !weak.contains(u.id);
  }

  Ity var(const Ity& d, const TypeCell& cell) {
    if (!generic(cell)) return d;
    if (ctx->has_families)
      if (auto hole = find_family_hole(ctx, cell)) {
        std::vector<Ity> args;
        args.reserve(hole->args.size());
        for (const Ity& a : hole->args) args.push_back(type(a));
        Ity app = Itys::apps(Itys::con(hole->family), args);
        std::vector<FamilyHole> kept;
        for (const FamilyHole& h : ctx->family_holes) {
          Ity hd = deref(h.hole);
          const auto* hv = std::get_if<It::IVar>(&hd->desc);
          if (!(hv && hv->cell == cell)) kept.push_back(h);
        }
        ctx->family_holes = PList<FamilyHole>::from_vector(kept);
        cell->set(Link{app});
        return app;
      }
    Ity g = Itys::gen(n_vars++);
    cell->set(Link{g});
    return g;
  }

  // The forms are tested one after another, those a generalised type holds most often first.
  // A node's parts are walked in the order that numbers its generic variables.
  Ity type(const Ity& t) {
    check_type_depth();
    Ity d = deref(t);
    const ItyDesc& desc = d->desc;
    if (const auto* v = std::get_if<It::IVar>(&desc)) return var(d, v->cell);
    if (const auto* a = std::get_if<It::IArrow>(&desc)) {
      Ity result = type(a->result);
      return Itys::arrow(type(a->arg), result);
    }
    if (const auto* a = std::get_if<It::IApp>(&desc)) {
      Ity arg = type(a->arg);
      return Itys::app(type(a->head), arg);
    }
    if (const auto* dd = std::get_if<It::IDict>(&desc)) {
      std::vector<Ity> args;
      args.reserve(dd->args.size());
      for (const Ity& a : dd->args) args.push_back(type(a));
      return Itys::dict(dd->iface, std::move(args));
    }
    if (const auto* l = std::get_if<It::ILazy>(&desc)) return Itys::lazy(type(l->type));
    if (const auto* f = std::get_if<It::IForall>(&desc)) return Itys::forall(f->names, type(f->body));
    if (const auto* c = std::get_if<It::IComp>(&desc)) {
      Irow r = row_repr(c->row);
      if (const auto* rv = std::get_if<Ir::RVar>(&r->desc)) {
        const auto& u = std::get<RUnbound>(rv->cell->state);
        if (u.kind == RowKind::Rest && u.level > level && !rests.shared(rv->cell)) {
          rv->cell->set(RLink{Itys::empty_row()});
          return type(c->result);
        }
      }
      Irow row_g = row(c->row);
      return Itys::comp(row_g, type(c->result));
    }
    return d;  // a constant, a named type, a generic variable: nothing to generalise
  }

  Irow row(const Irow& r) {
    check_type_depth();
    Irow d = row_repr(r);
    if (const auto* e = std::get_if<Ir::RExtend>(&d->desc)) {
      Irow rest = row(e->rest);
      return Itys::extend(type(e->label), rest);
    }
    if (const auto* v = std::get_if<Ir::RVar>(&d->desc)) {
      const auto& u = std::get<RUnbound>(v->cell->state);
      if (u.level <= level) return d;
      int j = n_rows++;
      if (u.kind == RowKind::Rest) rest_rows.insert(rest_rows.begin(), j);
      Irow g = Itys::rgen(j);
      v->cell->set(RLink{g});
      return g;
    }
    return d;
  }
};

// Walks without following links first: candidate cells met on the way are held. A linked cell
// is gone through once over all the types walked with the same `entered`.
void collect_held(const Ity& t, const std::vector<TypeCell>& candidates, std::vector<TypeCell>& out,
                  std::unordered_set<const TypeCellNode*>& entered) {
  check_type_depth();
  auto go = [&](const Ity& x) { collect_held(x, candidates, out, entered); };
  std::visit(overloaded{
                 [&](const It::IVar& v) {
                   const auto* link = std::get_if<Link>(&v.cell->state);
                   if (link && !entered.insert(v.cell.get()).second) return;
                   for (const TypeCell& c : candidates)
                     if (c == v.cell) {
                       bool seen = false;
                       for (const TypeCell& o : out) seen = seen || o == c;
                       if (!seen) out.push_back(c);
                       break;
                     }
                   if (link) go(link->type);
                 },
                 [&](const It::ILazy& l) { go(l.type); },
                 [&](const It::IApp& a) { go(a.head), go(a.arg); },
                 [&](const It::IArrow& a) { go(a.arg), go(a.result); },
                 [&](const It::IDict& dd) {
                   for (const Ity& a : dd.args) go(a);
                 },
                 [&](const It::IForall& f) { go(f.body); },
                 [&](const It::IComp& c) { go(c.result); },
                 [&](const auto&) {},
             },
             t->desc);
}

void lower_walk(int level, const Ity& t) {
  check_type_depth();
  Ity d = deref(t);
  std::visit(overloaded{
                 [&](const It::IVar& v) {
                   const auto& u = std::get<Unbound>(v.cell->state);
                   if (u.level > level) v.cell->set(Unbound{u.id, level});
                 },
                 [&](const It::ILazy& l) { lower_walk(level, l.type); },
                 [&](const It::IApp& a) { lower_walk(level, a.head), lower_walk(level, a.arg); },
                 [&](const It::IArrow& a) { lower_walk(level, a.arg), lower_walk(level, a.result); },
                 [&](const It::IForall& f) { lower_walk(level, f.body); },
                 [&](const It::IComp& c) {
                   NormalRow n = normalize_row_raw(c.row);
                   for (const Ity& l : n.labels) lower_walk(level, l);
                   if (const auto* rv = std::get_if<Ir::RVar>(&n.tail->desc)) {
                     const auto& u = std::get<RUnbound>(rv->cell->state);
                     if (u.level > level) rv->cell->set(RUnbound{u.id, level, u.kind});
                   }
                   lower_walk(level, c.result);
                 },
                 [&](const auto&) {},  // dictionary types keep their levels; generic nodes are skipped
             },
             d->desc);
}

// Whether flattening would leave every instance of a scheme body as it is, now and later:
// the body holds no metavariable (an instance puts fresh unbound ones at the generic indices
// only, and opening result rows touches rows alone) and no family application at the places
// flattening looks.
bool family_free(const Tcx& ctx, const Ity& t) {
  check_type_depth();
  return std::visit(overloaded{
                        [](const It::IVar&) { return false; },
                        [&](const It::ILazy& l) { return family_free(ctx, l.type); },
                        [&](const It::IApp&) {
                          size_t n = 0;
                          const ItyNode* cur = t.get();
                          while (const auto* a = std::get_if<It::IApp>(&cur->desc)) {
                            if (!family_free(ctx, a->arg)) return false;
                            ++n;
                            cur = a->head.get();
                          }
                          if (std::holds_alternative<It::IVar>(cur->desc)) return false;
                          if (const auto* c = std::get_if<It::ICon>(&cur->desc))
                            if (const auto* fam = ctx->associated_types.find(c->name)) return size_t(fam->second) != n;
                          return true;
                        },
                        [&](const It::IDict& dd) {
                          return std::all_of(dd.args.begin(), dd.args.end(),
                                             [&](const Ity& a) { return family_free(ctx, a); });
                        },
                        [&](const It::IArrow& a) { return family_free(ctx, a.arg) && family_free(ctx, a.result); },
                        [&](const It::IComp& c) { return family_free(ctx, c.result); },
                        [](const auto&) { return true; },
                    },
                    t->desc);
}

// family_free of a scheme body, answered once per body: a body is never rewritten, and the
// families are fixed for the whole check.
bool instances_family_free(const Tcx& ctx, const Ity& body) {
  // A monomorphic binder's metavariable answers at once and is not kept.
  if (std::holds_alternative<It::IVar>(body->desc)) return false;
  if (const bool* known = ctx->family_free_bodies.find(body)) return *known;
  const bool free = family_free(ctx, body);
  ctx->family_free_bodies.set(body, free);
  return free;
}

template <typename F>
void for_each_deferred(const Tcx& ctx, F&& f) {
  for (const auto& n : ctx->pending_apps) f(n->occurrence, n->args);
  for (const auto& c : ctx->pending_cons) f(c->occurrence, c->args);
}

}  // namespace

Ity instantiate(const Tcx& ctx, int level, const Scheme& s) {
  Ity copy = s.body;
  bool may_reach_comp = true;  // whether open_results may have a computation type to open
  if (s.n_vars != 0 || s.n_rows != 0) {
    // Most schemes quantify a few variables and no row: their fresh ones wait on the stack.
    constexpr size_t few = 4;
    const size_t n_vars = size_t(s.n_vars), n_rows = size_t(s.n_rows);
    Ity few_vars[few];
    Irow few_rows[few];
    std::vector<Ity> many_vars(n_vars > few ? n_vars : 0);
    std::vector<Irow> many_rows(n_rows > few ? n_rows : 0);
    Ity* vars = n_vars > few ? many_vars.data() : few_vars;
    Irow* rows = n_rows > few ? many_rows.data() : few_rows;
    for (size_t k = 0; k < n_vars; ++k) vars[k] = fresh_var(ctx, level);
    for (size_t j = 0; j < n_rows; ++j) {
      bool rest = std::find(s.rest_rows.begin(), s.rest_rows.end(), int(j)) != s.rest_rows.end();
      rows[j] = rest ? fresh_row_rest(ctx, level) : fresh_row_var(ctx, level);
    }
    Instance_copy instance{vars, n_vars, rows, n_rows};
    copy = instance.type(s.body);
    may_reach_comp = instance.copied_comp;
  }
  Ity d = deref(copy);  // kept as the end of copy's links
  if ((std::holds_alternative<It::IArrow>(d->desc) || std::holds_alternative<It::IApp>(d->desc)) &&
      may_reach_comp && results_reach_comp(d)) {
    Ity opened = open_results(ctx, level, d);
    if (opened != d) copy = d = opened;
  }
  // Flattening gives a type with nothing inside back as its links' end: a monomorphic
  // binder's variable is most often solved to one (a pattern variable's Int).
  if (ctx->has_families && !instances_family_free(ctx, s.body))
    copy = atomic_type(d->desc) ? std::move(d) : flatten_families(ctx, level, copy);
  return copy;
}

Scheme generalize(const Tcx& ctx, int level, const Ity& t) {
  close_binders(ctx, level);
  if (ctx->has_families) ctx->reduce_families_hook();
  OrderedSet<int> weak = weak_var_ids(ctx);
  Rest_counter rests;
  rests.type(t);
  Generalize_walk walk{ctx, level, weak, rests, 0, 0, {}};
  Ity body = walk.type(t);
  Scheme s;
  s.n_vars = walk.n_vars;
  s.n_rows = walk.n_rows;
  s.rest_rows = std::move(walk.rest_rows);
  s.body = body;
  s.origin = Binder_origin::written();
  return s;
}

Scheme mono_at(const Tcx& ctx, int level, const Ity& t) {
  close_binders(ctx, level);
  lower_levels(level, t);
  return mono(t);
}

void lower_levels(int level, const Ity& t) { lower_walk(level, t); }

void close_binders(const Tcx& ctx, int level) {
  if (ctx->open_binders.empty()) return;
  std::vector<TypeCell> candidates;
  for (const OpenBinder& b : ctx->open_binders)
    if (b.level > level) candidates.push_back(b.cell);
  if (candidates.empty()) return;
  std::vector<TypeCell> held = binders_held_by_pending(ctx, candidates);
  std::vector<OpenBinder> kept;
  for (const OpenBinder& b : ctx->open_binders) {
    bool keep = b.level <= level;
    for (const TypeCell& h : held) keep = keep || h == b.cell;
    if (keep) kept.push_back(b);
  }
  ctx->open_binders = PList<OpenBinder>::from_vector(kept);
}

std::vector<Ity> pending_owned_types(const Tcx& ctx) {
  std::vector<Ity> out;
  for_each_deferred(ctx, [&](const Ity& occurrence, const std::vector<Ity>& args) {
    out.push_back(occurrence);
    out.insert(out.end(), args.begin(), args.end());
  });
  // Sites whose type became ground hold no metavariable any more: they are dropped for good.
  sync_list_sites(ctx);
  // The sites of a nested literal hold each other's types: each cell is answered once.
  std::vector<std::shared_ptr<IsListSite>>& open = ctx->open_list_sites;
  Ground_answers known;
  open.erase(std::remove_if(open.begin(), open.end(),
                            [&](const std::shared_ptr<IsListSite>& site) { return ity_ground(site->ty, known); }),
             open.end());
  for (auto it = open.rbegin(); it != open.rend(); ++it)
    if ((*it)->payload) out.push_back((*it)->ty);
  return out;
}

// The pending types share much (the open sites of a nested literal hold each other's types):
// each linked cell is gone through once over all of them.
OrderedSet<int> weak_var_ids(const Tcx& ctx) { return free_meta_ids(pending_owned_types(ctx)); }

std::vector<TypeCell> binders_held_by_pending(const Tcx& ctx, const std::vector<TypeCell>& candidates) {
  std::vector<TypeCell> out;
  std::unordered_set<const TypeCellNode*> entered;
  for (const Ity& t : pending_owned_types(ctx)) collect_held(t, candidates, out, entered);
  return out;
}

std::vector<TypeCell> pending_result_refs(const Tcx& ctx) {
  std::vector<TypeCell> out;
  for_each_deferred(ctx, [&](const Ity& occurrence, const std::vector<Ity>&) {
    Ity cur = deref(occurrence);
    while (const auto* a = std::get_if<It::IArrow>(&cur->desc)) cur = deref(a->result);
    if (const auto* v = std::get_if<It::IVar>(&cur->desc)) out.push_back(v->cell);
  });
  return out;
}

bool is_pending_result(const Tcx& ctx, const TypeCell& cell) {
  for (const TypeCell& c : pending_result_refs(ctx))
    if (c == cell) return true;
  return false;
}

// ---- named variables of Core types -----------------------------------------------------

namespace {

void add_once(std::vector<Sym>& out, Sym name) {
  if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
}

// The forms are tested one after another, those a written type holds most often first.
void free_tvars_into(const CoreType& t, std::vector<Sym>& bound, std::vector<Sym>& out) {
  check_type_depth();
  const TypeDesc& desc = t->desc;
  if (std::holds_alternative<Ty::Named>(desc)) return;
  if (const auto* v = std::get_if<Ty::Var>(&desc)) {
    if (std::find(bound.begin(), bound.end(), v->name) == bound.end()) add_once(out, v->name);
    return;
  }
  if (const auto* a = std::get_if<Ty::Arrow>(&desc)) {
    free_tvars_into(a->arg, bound, out);
    return free_tvars_into(a->result, bound, out);
  }
  if (const auto* a = std::get_if<Ty::TApp>(&desc)) {
    free_tvars_into(a->head, bound, out);
    return free_tvars_into(a->arg, bound, out);
  }
  if (const auto* d = std::get_if<Ty::Dict>(&desc)) {
    for (const CoreType& a : d->args) free_tvars_into(a, bound, out);
    return;
  }
  if (const auto* l = std::get_if<Ty::Lazy>(&desc)) return free_tvars_into(l->type, bound, out);
  if (const auto* f = std::get_if<Ty::Forall>(&desc)) {
    size_t mark = bound.size();
    bound.insert(bound.end(), f->vars.begin(), f->vars.end());
    free_tvars_into(f->body, bound, out);
    bound.resize(mark);
    return;
  }
  if (const auto* c = std::get_if<Ty::Comp>(&desc)) {
    for (const CoreType& l : c->row.labels)
      if (!std::holds_alternative<Ty::Var>(l->desc)) free_tvars_into(l, bound, out);
    free_tvars_into(c->result, bound, out);
  }
}

void free_row_vars_into(const CoreType& t, std::vector<Sym>& out) {
  check_type_depth();
  std::visit(overloaded{
                 [&](const Ty::Lazy& l) { free_row_vars_into(l.type, out); },
                 [&](const Ty::TApp& a) { free_row_vars_into(a.head, out), free_row_vars_into(a.arg, out); },
                 [&](const Ty::Arrow& a) { free_row_vars_into(a.arg, out), free_row_vars_into(a.result, out); },
                 [&](const Ty::Dict& d) {
                   for (const CoreType& a : d.args) free_row_vars_into(a, out);
                 },
                 [&](const Ty::Forall& f) { free_row_vars_into(f.body, out); },
                 [&](const Ty::Comp& c) {
                   for (const CoreType& l : c.row.labels) {
                     if (const auto* v = std::get_if<Ty::Var>(&l->desc))
                       add_once(out, v->name);
                     else
                       free_row_vars_into(l, out);
                   }
                   free_row_vars_into(c.result, out);
                   if (c.row.tail) add_once(out, *c.row.tail);
                 },
                 [&](const auto&) {},
             },
             t->desc);
}

}  // namespace

std::vector<Sym> free_tvars(const CoreType& t) {
  std::vector<Sym> bound, out;
  free_tvars_into(t, bound, out);
  return out;
}

std::vector<Sym> free_row_vars(const CoreType& t) {
  std::vector<Sym> out;
  free_row_vars_into(t, out);
  return out;
}

}  // namespace zorv::Typechecker
