// Local evidence, received metavariables, result positions and type-family holes.
#include <algorithm>

#include "support/overloaded.h"
#include "typechecker/engine/engine.h"

namespace zorv::Typechecker {

void push_evidence(const Tcx& ctx, Sym binder, const Ity& t) {
  Ity d = deref(t);
  const auto* dict = std::get_if<It::IDict>(&d->desc);
  if (!dict || dict->args.empty()) return;
  ctx->local_evidence = ctx->local_evidence.push(LocalEvidence{dict->iface, dict->args, binder});
}

void mark_received(const Tcx& ctx, const Ity& t) {
  Ity d = deref(t);
  if (const auto* v = std::get_if<It::IVar>(&d->desc)) ctx->received_metas.set(std::get<Unbound>(v->cell->state).id, Unit{});
}

void mark_received_binder(const Tcx& ctx, const CoreBinder& binder, const Ity& t) {
  if (Binder_origin::is_written(binder.origin)) mark_received(ctx, t);
}

bool is_received(const Tcx& ctx, const TypeCell& cell) {
  const auto* u = std::get_if<Unbound>(&cell->state);
  return u && ctx->received_metas.contains(u->id);
}

namespace {
void run_positions_into(const CoreTerm& t, std::vector<CoreTerm>& out) {
  check_type_depth();
  out.push_back(t);
  if (const auto* l = std::get_if<Kind::Let>(&t->kind)) {
    run_positions_into(l->body, out);
  } else if (const auto* r = std::get_if<Kind::LetRec>(&t->kind)) {
    run_positions_into(r->body, out);
  } else if (const auto* c = std::get_if<Kind::Case>(&t->kind)) {
    for (const CaseArm& arm : c->arms) run_positions_into(arm.body, out);
  } else if (const auto* m = std::get_if<Kind::CaseMulti>(&t->kind)) {
    for (const CaseRow& row : m->rows) run_positions_into(row.body, out);
  } else if (const auto* a = std::get_if<Kind::Annot>(&t->kind)) {
    run_positions_into(a->term, out);
  }
}
}  // namespace

std::vector<CoreTerm> run_positions(const CoreTerm& t) {
  std::vector<CoreTerm> out;
  run_positions_into(t, out);
  return out;
}

std::pair<Ity, std::vector<Ity>> peel_iapp(const Ity& t) {
  std::vector<Ity> args;
  Ity cur = deref(t);
  while (const auto* a = std::get_if<It::IApp>(&cur->desc)) {
    args.push_back(a->arg);
    cur = deref(a->head);
  }
  std::reverse(args.begin(), args.end());
  return {cur, std::move(args)};
}

namespace {

// Whether flattening t gives anything but deref(t): a family application to replace, or a
// linked variable among the parts it visits (the flattened copy steps over it). Most types
// hold neither, and this walk allocates nothing.
bool flattening_changes(const Tcx& ctx, const Ity& t) {
  check_type_depth();
  Ity d = deref(t);
  // A part changes when it is a variable with a link to step over (deref would move), or
  // when the walk of what it is finds a change. The forms are tested in turn.
  auto part = [&](const Ity& p) {
    if (const auto* v = std::get_if<It::IVar>(&p->desc)) return next_in_chain(*v->cell) != nullptr;
    return flattening_changes(ctx, p);
  };
  const ItyDesc& desc = d->desc;
  if (const auto* a = std::get_if<It::IArrow>(&desc)) return part(a->arg) || part(a->result);
  if (std::holds_alternative<It::IApp>(desc)) {
    size_t n = 0;
    Ity cur = d;
    while (const auto* a = std::get_if<It::IApp>(&cur->desc)) {
      if (part(a->arg)) return true;
      ++n;
      cur = deref(a->head);
    }
    if (const auto* c = std::get_if<It::ICon>(&cur->desc))
      if (const auto* fam = ctx->associated_types.find(c->name)) return size_t(fam->second) == n;
    return false;
  }
  if (const auto* dd = std::get_if<It::IDict>(&desc)) return std::any_of(dd->args.begin(), dd->args.end(), part);
  if (const auto* l = std::get_if<It::ILazy>(&desc)) return part(l->type);
  if (const auto* c = std::get_if<It::IComp>(&desc)) return part(c->result);
  return false;  // a constant, a named type, a variable, a generic or quantified type
}

Ity flatten_walk(const Tcx& ctx, int level, const Ity& t);

}  // namespace

Ity flatten_families(const Tcx& ctx, int level, const Ity& t) {
  // A type with no parts (a constant, a named type, a variable, unbound at the end of its
  // links, as a monomorphic binder's instance most often is) has nothing to flatten.
  {
    Ity d = deref(t);
    const ItyDesc& desc = d->desc;
    if (!std::holds_alternative<It::ILazy>(desc) && !std::holds_alternative<It::IApp>(desc) &&
        !std::holds_alternative<It::IDict>(desc) && !std::holds_alternative<It::IArrow>(desc) &&
        !std::holds_alternative<It::IComp>(desc))
      return d;
  }
  if (!flattening_changes(ctx, t)) return deref(t);
  return flatten_walk(ctx, level, t);
}

namespace {

Ity flatten_walk(const Tcx& ctx, int level, const Ity& t) {
  check_type_depth();
  Ity d = deref(t);
  return std::visit(
      overloaded{
          // A node none of whose parts changed is kept (most types hold no family).
          [&](const It::ILazy& l) {
            Ity inner = flatten_walk(ctx, level, l.type);
            return inner == l.type ? d : Itys::lazy(inner);
          },
          [&](const It::IApp&) {
            auto [head, args] = peel_iapp(d);
            std::vector<Ity> flat;
            flat.reserve(args.size());
            bool same = true;
            for (const Ity& a : args) {
              flat.push_back(flatten_walk(ctx, level, a));
              same = same && flat.back() == a;
            }
            if (const auto* c = std::get_if<It::ICon>(&head->desc))
              if (const auto* fam = ctx->associated_types.find(c->name))
                if (size_t(fam->second) == flat.size()) {
                  Ity v = fresh_var(ctx, level);
                  ctx->family_holes = ctx->family_holes.push(FamilyHole{c->name, fam->first, flat, v, ctx->current_span});
                  return v;
                }
            return same ? d : Itys::apps(head, flat);
          },
          [&](const It::IDict& dd) {
            std::vector<Ity> args;
            args.reserve(dd.args.size());
            bool same = true;
            for (const Ity& a : dd.args) {
              args.push_back(flatten_walk(ctx, level, a));
              same = same && args.back() == a;
            }
            return same ? d : Itys::dict(dd.iface, std::move(args));
          },
          [&](const It::IArrow& a) {
            Ity arg = flatten_walk(ctx, level, a.arg);
            Ity result = flatten_walk(ctx, level, a.result);
            return arg == a.arg && result == a.result ? d : Itys::arrow(arg, result);
          },
          [&](const It::IComp& c) {
            Ity result = flatten_walk(ctx, level, c.result);
            return result == c.result ? d : Itys::comp(c.row, result);
          },
          [&](const It::Int&) { return d; }, [&](const It::Double&) { return d; },
          [&](const It::Char&) { return d; }, [&](const It::String&) { return d; },
          [&](const It::ICon&) { return d; }, [&](const It::IVar&) { return d; },
          [&](const It::IGen&) { return d; },
          [&](const It::IForall&) { return d; },  // a forall's body is not searched
      },
      d->desc);
}

}  // namespace

std::optional<FamilyHole> find_family_hole(const Tcx& ctx, const TypeCell& cell) {
  for (const FamilyHole& h : ctx->family_holes) {
    Ity d = deref(h.hole);
    if (const auto* v = std::get_if<It::IVar>(&d->desc); v && v->cell == cell) return h;
  }
  return std::nullopt;
}

}  // namespace zorv::Typechecker
