// Zonking: inference types to Core types, solved variables replaced by their solutions and
// unsolved ones named; openness of types and rows.
#include <algorithm>

#include "support/failure.h"
#include "support/overloaded.h"
#include "typechecker/engine.h"

namespace zorv::Typechecker {

// Converts inference types and effect rows to Core types by a recursion over their structure that
// follows solved variables and invents names for the rest. zonk_with handles types and hands the
// row of a computation to zonk_row_with, which calls back for its labels; both pass along the
// context and a list of row indices to flag. zonk, zonk_row and zonk_scheme differ in what they
// start from and in that list. ity_open and irow_open call each other in the same way but build
// nothing: they stop at the first unsolved variable.
std::string var_name(int n) {
  std::string s(1, char('a' + n % 26));
  // The letter repeats every 26 numbers and the suffix counts the rounds: 0 gives a, 25 gives z,
  // 26 gives a1 and 53 gives b2.
  if (n >= 26) s += std::to_string(n / 26);
  return s;
}

// Always has a number, so e0 cannot collide with the plain letter e that var_name gives for 4.
std::string row_var_name(int n) { return "e" + std::to_string(n); }

CoreType zonk_with(const std::vector<int>& rest, const Tcx& ctx, const Ity& t) {
  // Each nested type passes through here again, so the depth check sees every level before the
  // recursion goes further.
  check_type_depth();
  return std::visit(
      overloaded{
          [&](const It::Int&) { return Core::ty_int(); },
          [&](const It::Double&) { return Core::ty_double(); },
          [&](const It::Char&) { return Core::ty_char(); },
          [&](const It::String&) { return Core::ty_string(); },
          [&](const It::ILazy& l) { return Core::ty_lazy(zonk_with(rest, ctx, l.type)); },
          [&](const It::ICon& c) { return Core::ty_named(c.name); },
          [&](const It::IVar& v) {
            // Links are followed by recursion, so a chain of solved variables ends at its final
            // type or at the unbound variable that gets a name.
            if (const auto* link = std::get_if<Link>(&v.cell->state)) return zonk_with(rest, ctx, link->type);
            return Core::ty_var(Sym(var_name(std::get<Unbound>(v.cell->state).id)));
          },
          [&](const It::IApp& a) { return Core::ty_app(zonk_with(rest, ctx, a.head), zonk_with(rest, ctx, a.arg)); },
          [&](const It::IDict& d) {
            std::vector<CoreType> args;
            for (const Ity& a : d.args) args.push_back(zonk_with(rest, ctx, a));
            return Core::ty(Ty::Dict{d.iface, std::move(args)});
          },
          [&](const It::IArrow& a) { return Core::ty_arrow(zonk_with(rest, ctx, a.arg), zonk_with(rest, ctx, a.result)); },
          [&](const It::IGen& g) { return Core::ty_var(Sym(var_name(g.index))); },
          [&](const It::IForall& f) { return Core::ty(Ty::Forall{f.names, zonk_with(rest, ctx, f.body)}); },
          [&](const It::IComp& c) {
            // A computation whose row is classed as Bare_rest loses its wrapper: the result type
            // stands alone and the row is never converted.
            if (action_row_purity(ctx, c.row) == Purity::Bare_rest) return zonk_with(rest, ctx, c.result);
            // The row is completed before the result is visited, so reductions in the row come
            // before those in the result.
            CoreEffectRow row = zonk_row_with(rest, ctx, c.row);
            return Core::ty(Ty::Comp{std::move(row), zonk_with(rest, ctx, c.result)});
          },
      },
      t->desc);
}

CoreEffectRow zonk_row_with(const std::vector<int>& rest, const Tcx& ctx, const Irow& r) {
  // The rest is converted before the label in front of it: reductions run back to front.
  std::vector<Ity> raw;
  // row_repr is applied at the start and after each step, so the loop sees solved row variables as
  // the rows they stand for and stops at a real tail.
  Irow cur = row_repr(r);
  while (const auto* e = std::get_if<Ir::RExtend>(&cur->desc)) {
    raw.push_back(e->label);
    cur = row_repr(e->rest);
  }
  // One slot per label lets the conversion run backwards while the output keeps source order. For
  // labels A, B where B reduces to C, D, slot 1 is filled first, then slot 0, and joining them
  // gives A, C, D.
  std::vector<std::vector<CoreType>> parts(raw.size());
  for (size_t i = raw.size(); i-- > 0;) {
    std::optional<std::vector<Ity>> reduced;
    // No value means the label does not reduce and is converted as it is. A value that is an empty
    // list is different: the slot stays empty and the label vanishes from the row.
    if (ctx->has_assoc_effects) reduced = reduce_assoc_label(ctx, raw[i]);
    if (reduced) {
      for (const Ity& l : *reduced) parts[i].push_back(zonk_with(rest, ctx, l));
    } else {
      parts[i].push_back(zonk_with(rest, ctx, raw[i]));
    }
  }
  std::vector<CoreType> labels;
  for (auto& p : parts) labels.insert(labels.end(), p.begin(), p.end());
  return std::visit(
      overloaded{
          [&](const Ir::REmpty&) { return CoreEffectRow{std::move(labels), std::nullopt, false}; },
          [&](const Ir::RExtend&) -> CoreEffectRow { throw InternalError("zonk_row: label after normalisation"); },
          [&](const Ir::RVar& v) {
            const auto* u = std::get_if<RUnbound>(&v.cell->state);
            if (!u) throw InternalError("zonk_row: linked row cell after row_repr");
            // An unsolved variable of kind Rest is shown as a closed row, the same as REmpty;
            // other kinds keep their name as the tail.
            if (u->kind == RowKind::Rest) return CoreEffectRow{std::move(labels), std::nullopt, false};
            return CoreEffectRow{std::move(labels), Sym(row_var_name(u->id)), false};
          },
          [&](const Ir::RGen& g) {
            // The flag is set if the scheme lists this index: with rest {1}, index 1 is flagged
            // and index 0 is not. The e_g prefix keeps generalised rows apart from unsolved ones,
            // so index 2 gives e_g2 where id 2 gives e2.
            bool flagged = std::find(rest.begin(), rest.end(), g.index) != rest.end();
            return CoreEffectRow{std::move(labels), Sym("e_g" + std::to_string(g.index)), flagged};
          },
      },
      cur->desc);
}

// The empty list means that no generalised row gets flagged; zonk_scheme is the entry point that
// supplies indices.
CoreType zonk(const Tcx& ctx, const Ity& t) { return zonk_with({}, ctx, t); }
CoreEffectRow zonk_row(const Tcx& ctx, const Irow& r) { return zonk_row_with({}, ctx, r); }
CoreType zonk_scheme(const Tcx& ctx, const Scheme& s) { return zonk_with(s.rest_rows, ctx, s.body); }
std::string pp_ity(const Tcx& ctx, const Ity& t) { return Core::pp_ty(zonk(ctx, t)); }

bool ity_open(const Ity& t) {
  check_type_depth();
  // Solved variables are skipped first, so an IVar met below is known to be unsolved and answers
  // true at once.
  Ity d = deref(t);
  return std::visit(overloaded{
                        [](const It::Int&) { return false; },
                        [](const It::Double&) { return false; },
                        [](const It::Char&) { return false; },
                        [](const It::String&) { return false; },
                        [](const It::ILazy& l) { return ity_open(l.type); },
                        [](const It::ICon&) { return false; },
                        [](const It::IVar&) { return true; },  // unbound after deref
                        [](const It::IApp& a) { return ity_open(a.head) || ity_open(a.arg); },
                        [](const It::IDict& dd) {
                          // A dictionary without arguments is closed, since any_of over an empty
                          // range is false.
                          return std::any_of(dd.args.begin(), dd.args.end(), [](const Ity& a) { return ity_open(a); });
                        },
                        [](const It::IArrow& a) { return ity_open(a.arg) || ity_open(a.result); },
                        [](const It::IGen&) { return false; },
                        [](const It::IForall& f) { return ity_open(f.body); },
                        [](const It::IComp& c) { return irow_open(c.row) || ity_open(c.result); },
                    },
                    d->desc);
}

bool irow_open(const Irow& r) {
  Irow cur = row_repr(r);
  while (const auto* e = std::get_if<Ir::RExtend>(&cur->desc)) {
    // An open label settles the answer before the tail is reached.
    if (ity_open(e->label)) return true;
    cur = row_repr(e->rest);
  }
  // The kind is not looked at: a Rest variable counts as open here although zonk_row_with shows it
  // as closed.
  return std::holds_alternative<Ir::RVar>(cur->desc);
}

}  // namespace zorv::Typechecker
