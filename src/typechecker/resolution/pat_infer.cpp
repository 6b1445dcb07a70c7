// Typing of Core patterns against the type of what they match: the bindings each pattern
// introduces, in-place rewrites of the settled shape (normalised constructor names, native
// naturals and strings, overloaded numeric literals), constructor patterns whose homonyms
// must wait for later arms, the rows of multi-scrutinee cases, and the recorded types of
// application heads.
#include <charconv>

#include "core/con_key.h"
#include "core/con_unknown.h"
#include "support/overloaded.h"
#include "support/strf.h"
#include "typechecker/resolution/constructors.h"
#include "typechecker/resolution/dict_holes.h"
#include "typechecker/resolution/resolve.h"

namespace zorv::Typechecker {

namespace pat_infer_detail {

// Built on the first call and shared by every later one, so the reference returned stays valid for
// the whole run.
const Ity& nat_ty() {
  static const Ity t = Itys::con(Sym("Nat"));
  return t;
}

// The scrutinee with links followed and one lazy level removed.
Ity unwrap_scrutinee(const Ity& s) {
  // Links are followed on both sides of the lazy layer, since its content may itself be a link.
  // With two nested lazy layers the inner one stays.
  Ity d = deref(s);
  if (const auto* l = std::get_if<It::ILazy>(&d->desc)) return deref(l->type);
  return d;
}

// Adds r's bindings after those already in out, keeping their order. On an error out is left
// untouched and the error is handed on. A name bound twice gives two entries: duplicates are not
// looked for here.
TcResult<Unit> concat_into(PatBindings& out, TcResult<PatBindings> r) {
  if (!r) return Err(std::move(r).error());
  // The first bindings met are taken whole, with the list that holds them.
  if (out.empty()) out = std::move(r.value());
  else
    for (auto& b : r.value()) out.push_back(std::move(b));
  return Unit{};
}

// Types the sub-patterns against the fields, in order; the first error stops.
TcResult<PatBindings> type_subs(const Tcx& ctx, int level, const std::vector<CorePattern>& subs,
                                const std::vector<Ity>& fields) {
  PatBindings out;
  // Fields are read by the sub-pattern's position, so there must be at least as many fields as
  // sub-patterns. Callers ensure it beforehand, by the shape check in fields_then_lower or by
  // making one variable per sub-pattern in con_pattern.
  for (size_t i = 0; i < subs.size(); ++i)
    if (auto r = concat_into(out, pat_infer(ctx, level, subs[i], fields[i])); !r) return Err(std::move(r).error());
  return out;
}

// With the result type settled: the sub-patterns against the fields when their count
// fits, then the pattern lowered to the declaration's native form.
TcResult<PatBindings> fields_then_lower(const Tcx& ctx, int level, const CorePattern& pat, Sym name,
                                        const std::vector<CorePattern>& subs, const ConstructorInfo& d,
                                        const std::vector<Ity>& fields) {
  const int n = static_cast<int>(subs.size());
  // Must come before type_subs, which indexes the fields without checking their count.
  if (!con_pat_shape_fits(d, n)) return Err(con_pat_shape_error(pat->span, name, d, n));
  auto bound = type_subs(ctx, level, subs, fields);
  if (!bound) return bound;
  // Lowering comes last, so a pattern whose sub-patterns fail to type is not lowered.
  Native_repr::lower_con_pat(pat, name, subs, d);
  return bound;
}

// The constructor is known: its fields and result come from one instantiation, and the result is
// unified with the scrutinee before the fields are used. The sub-patterns are thus typed against
// fields that already carry what the scrutinee's type tells about them.
TcResult<PatBindings> resolved_con(const Tcx& ctx, int level, const CorePattern& pat, Sym name,
                                   const std::vector<CorePattern>& subs, const ConstructorInfo& d, const Ity& s) {
  normalise_con_pat(ctx, pat, name, subs);
  auto [fields, result] = instantiate_con(true, ctx, level, d);
  TcResult<Unit> u = Unit{};
  if (scrut_type_is_gadt(ctx, s)) {
    // The flag is up for this one unification only. ScopeExit lowers it on leaving the block, even
    // by an exception, and sets it to false instead of restoring an earlier value. The result u is
    // declared outside the block so that it outlives it.
    ctx->gadt_refining = true;
    ScopeExit clear([&] { ctx->gadt_refining = false; });
    u = unify(ctx, pat->span, s, result);
  } else {
    u = unify(ctx, pat->span, s, result);
  }
  if (!u) return Err(std::move(u).error());
  return fields_then_lower(ctx, level, pat, name, subs, d, fields);
}

// No candidate fits the scrutinee: the first candidate's result type must then fail to
// unify with it. Should it unify after all, the sub-patterns are still tied to its fields.
TcResult<PatBindings> unfitting_con(const Tcx& ctx, int level, const CorePattern& pat, Sym name,
                                    const std::vector<CorePattern>& subs, const Ity& s,
                                    const std::vector<ConstructorInfo>& visible) {
  // The fallback to visible.front() needs a non-empty visible list, which con_pattern checks
  // before calling.
  std::vector<ConstructorInfo> anywhere = con_infos(ctx, name, Span::none, true);
  const ConstructorInfo& first = anywhere.empty() ? visible.front() : anywhere.front();
  auto [fields, result] = instantiate_con(false, ctx, level, first);
  if (auto u = unify(ctx, pat->span, s, result); !u) return Err(std::move(u).error());
  return fields_then_lower(ctx, level, pat, name, subs, first, fields);
}

// Picks the error for a name that resolves to nothing usable, from the most specific cause to the
// most general: hidden, out of reach, behind an opaque type, then plainly unknown. It never
// returns bindings.
TcResult<PatBindings> unknown_con(const Tcx& ctx, const CorePattern& pat, Sym name) {
  const Span& span = pat->span;
  if (auto e = hidden_con_error(span, name)) return Err(std::move(*e));
  std::vector<ConstructorInfo> all = con_infos(ctx, name, span, false);
  if (auto e = out_of_reach_con_error(span, name, all)) return Err(std::move(*e));
  if (auto o = opaque_hidden_constructor(ctx, name))
    return Err(opaque_constructor_hidden_error(span, name.view(), o->first, o->second));
  if (!all.empty()) return Err(Con_unknown::unknown_constructor_error({}, false, ctx->data_env, span, name.view()));
  // Reached only when the table holds no constructor at all under this name. That is treated as a
  // broken internal invariant and thrown, not reported as an ordinary type error.
  throw InternalError(strf("pat_infer: constructeur \xc2\xab %s \xc2\xbb absent de la table \xe2\x80\x94 un motif de "
                           "surface est pass\xc3\xa9 sans le juge de forme (Pattern_shapes)",
                           name.c_str()));
}

// Chooses among three outcomes of the resolution. A resolved constructor is typed at once; an
// ambiguous one is deferred when con_pat_deferrable allows it and is an error otherwise; with no
// candidate left, the unfitting_con or unknown_con path produces the error.
TcResult<PatBindings> con_pattern(const Tcx& ctx, int level, const CorePattern& pat, const Pat::Con& c,
                                  const Ity& s) {
  const Sym name = c.key;
  const std::vector<CorePattern> subs = c.args;  // the shape may be rewritten below
  ConResolution r = resolve_con_by(ctx, level, name, s, pat->span);
  if (auto* res = std::get_if<Con_res::Resolved>(&r)) return resolved_con(ctx, level, pat, name, subs, res->con(), s);
  if (auto* amb = std::get_if<Con_res::Ambiguous>(&r)) {
    if (!con_pat_deferrable(ctx, s, amb->cands))
      return type_error<PatBindings>(pat->span, "ambiguous_constructor", {{"name", Con_key::display(name.view())}});
    // Each sub-pattern is typed against a fresh variable standing for the unknown field type, so
    // the arm can use its bindings right away. With two sub-patterns, two variables are made, and
    // settle_pending later unifies them with the two fields of the constructor chosen.
    std::vector<Ity> vars;
    for (size_t i = 0; i < subs.size(); ++i) vars.push_back(fresh_var(ctx, level));
    auto bound = type_subs(ctx, level, subs, vars);
    if (!bound) return bound;
    // The entry keeps the same variables the bindings refer to. That sharing is what lets a later
    // choice of constructor reach types already handed out to the arm.
    auto entry = std::make_shared<PendingConPat>(PendingConPat{pat->span, name, amb->cands, vars, s, pat, subs});
    ctx->case_state = ctx->case_state.push(std::move(entry));
    return bound;
  }
  std::vector<ConstructorInfo> visible = con_infos(ctx, name, pat->span, true);
  if (!visible.empty()) return unfitting_con(ctx, level, pat, name, subs, s, visible);
  return unknown_con(ctx, pat, name);
}

TcResult<PatBindings> no_bindings(TcResult<Unit> r) {
  if (!r) return Err(std::move(r).error());
  return PatBindings{};
}

// Tries the cases in a fixed order: a type already known to be numeric is queued with its pattern,
// a type that may have a FromNat instance is refused, and only then is the type unified with Int,
// or failing that with Nat.
TcResult<PatBindings> int_literal(const Tcx& ctx, const CorePattern& pat, const Ity& s) {
  if (num_pat_form_of(s)) {
    ctx->overloaded_patterns = ctx->overloaded_patterns.push({pat, s});
    return PatBindings{};
  }
  if (carries_literal_instance(ctx, Sym("FromNat"), s))
    return type_error<PatBindings>(pat->span, "literal_pattern_instance_type", {{"type", pp_ity(ctx, s)}});
  // Int comes first, so a scrutinee type that is still open settles as Int. When Nat fails too,
  // the error reported is the one from the Int attempt.
  auto as_int = unify(ctx, pat->span, s, Itys::int_ty());
  if (as_int) return PatBindings{};
  if (unify(ctx, pat->span, s, nat_ty())) return PatBindings{};
  return Err(std::move(as_int).error());
}

TcResult<PatBindings> decimal_literal(const Tcx& ctx, const CorePattern& pat, const Ity& s) {
  // An empty form compares unequal to DoubleForm, so a type not yet known goes on to the
  // unification below, which makes it Double.
  if (num_pat_form_of(s) == NumPatForm::DoubleForm) return PatBindings{};
  if (carries_literal_instance(ctx, Sym("FromDecimal"), s))
    return type_error<PatBindings>(pat->span, "literal_pattern_instance_type", {{"type", pp_ity(ctx, s)}});
  return no_bindings(unify(ctx, pat->span, s, Itys::double_ty()));
}

// Resolves one deferred entry; nothing when it must wait for another pass.
TcResult<bool> settle_pending(const Tcx& ctx, int level, const PendingConPat& e) {
  // Unwrapped again although con_pattern stored an unwrapped type: unifications made since then
  // may have bound its links further.
  const Ity s = unwrap_scrutinee(e.scrutinee);
  const int n = static_cast<int>(e.subs.size());
  // With the result type settled: the sub-patterns' types tied to the fields.
  auto tie = [&](const ConstructorInfo& d, const std::vector<Ity>& fields) -> TcResult<bool> {
    // The sub-patterns were typed when the pattern was deferred, so they are not typed again:
    // unifying their variables with the fields is enough. The shape check must come first because
    // the loop indexes the fields by position.
    if (!con_pat_shape_fits(d, n)) return Err(con_pat_shape_error(e.span, Sym(Con_key::display(e.name.view())), d, n));
    for (int i = 0; i < n; ++i)
      if (auto u = unify(ctx, e.span, e.sub_types[i], fields[i]); !u) return Err(std::move(u).error());
    Native_repr::lower_con_pat(e.pattern, e.name, e.subs, d);
    return true;
  };
  // Follows the steps of resolved_con, but without raising gadt_refining: con_pat_deferrable
  // refuses a scrutinee of GADT type when the pattern is met.
  auto commit = [&](const ConstructorInfo& d) -> TcResult<bool> {
    normalise_con_pat(ctx, e.pattern, e.name, e.subs);
    auto [fields, result] = instantiate_con(true, ctx, level, d);
    if (auto u = unify(ctx, e.span, s, result); !u) return Err(std::move(u).error());
    return tie(d, fields);
  };
  ConResolution r = resolve_con_by(ctx, level, e.name, e.scrutinee, e.span);
  if (auto* res = std::get_if<Con_res::Resolved>(&r)) return commit(res->con());
  if (auto* amb = std::get_if<Con_res::Ambiguous>(&r)) {
    // When the type still leaves several candidates, the number of sub-patterns may decide. With
    // candidates of one and two plain fields and a pattern with two sub-patterns, only the second
    // fits and is committed. If none or several fit, the entry waits.
    std::vector<const ConstructorInfo*> fits;
    for (const ConstructorInfo& c : amb->cands)
      if (con_pat_shape_fits(c, n)) fits.push_back(&c);
    if (fits.size() == 1) return commit(*fits.front());
    return false;
  }
  // No candidate fits any more, so this takes the path of unfitting_con, falling back on the
  // candidates stored at deferral.
  std::vector<ConstructorInfo> anywhere = con_infos(ctx, e.name, Span::none, true);
  const ConstructorInfo& first = anywhere.empty() ? e.cands.front() : anywhere.front();
  auto [fields, result] = instantiate_con(false, ctx, level, first);
  if (auto u = unify(ctx, e.span, s, result); !u) return Err(std::move(u).error());
  // It unified after all: tie the sub-patterns' types to the fields as a commit does.
  return tie(first, fields);
}

}  // namespace pat_infer_detail

// Returns the bindings a pattern introduces, outer names before inner and left before right.
// Variable, as and annotation patterns are handled first because they pass on the scrutinee type
// as given; the other shapes look at the value and so use the unwrapped type.
TcResult<PatBindings> pat_infer(const Tcx& ctx, int level, const CorePattern& pat, const Ity& scrutinee) {
  using namespace pat_infer_detail;
  Core::check_depth(pat->span);
  if (std::holds_alternative<Pat::Wild>(pat->desc)) return PatBindings{};
  if (const auto* v = std::get_if<Pat::Var>(&pat->desc)) {
    const CoreBinder binder = v->binder;
    if (Binder_origin::is_written(binder.origin)) mark_received(ctx, scrutinee);
    record_pat_binder(ctx, pat->span, scrutinee);
    note_skolem_binder(ctx, binder.name, scrutinee);
    // The binding keeps the scrutinee type as it came, so a variable matched against a lazy value
    // has a lazy type.
    return PatBindings{{binder.name, binder_scheme(binder, scrutinee)}};
  }
  if (const auto* a = std::get_if<Pat::As>(&pat->desc)) {
    const Sym name = a->name;
    const CorePattern inner = a->pattern;
    record_pat_binder(ctx, pat->span, scrutinee);
    note_skolem_binder(ctx, name, scrutinee);
    PatBindings out{{name, mono(scrutinee)}};
    if (auto r = concat_into(out, pat_infer(ctx, level, inner, scrutinee)); !r) return Err(std::move(r).error());
    return out;
  }
  if (const auto* an = std::get_if<Pat::Annot>(&pat->desc)) {
    const CorePattern inner = an->pattern;
    Ity written = core_ty_to_ity(ctx, level, an->type);
    // The annotation is compared with the unwrapped type, yet the inner pattern is typed against
    // the original one. For a lazy Nat scrutinee, a variable annotated Nat is accepted and is
    // bound at the lazy type.
    if (auto u = unify(ctx, pat->span, unwrap_scrutinee(scrutinee), written); !u) return Err(std::move(u).error());
    return pat_infer(ctx, level, inner, scrutinee);
  }
  const Ity s = unwrap_scrutinee(scrutinee);
  const Span& span = pat->span;
  // Read in place: only a constructor pattern rewrites this pattern's shape while it is typed,
  // and con_pattern copies what it reads of the shape first. The typing of a sub-pattern
  // rewrites the sub-pattern's own node, never the shape that holds it.
  const PatDesc& shape = pat->desc;
  // There is no catch-all arm, so a new pattern alternative does not compile until it is given one
  // here.
  return std::visit(
      overloaded{
          [&](const Pat::Wild&) -> TcResult<PatBindings> { return PatBindings{}; },
          [&](const Pat::Zero&) -> TcResult<PatBindings> { return no_bindings(unify(ctx, span, s, nat_ty())); },
          [&](const Pat::EmptyString&) -> TcResult<PatBindings> {
            return no_bindings(unify(ctx, span, s, Itys::string_ty()));
          },
          [&](const Pat::IntLit&) { return int_literal(ctx, pat, s); },
          [&](const Pat::DecimalLit&) { return decimal_literal(ctx, pat, s); },
          [&](const Pat::Con& c) { return con_pattern(ctx, level, pat, c, s); },
          [&](const Pat::Var&) -> TcResult<PatBindings> { return PatBindings{}; },  // handled above
          [&](const Pat::Succ& p) -> TcResult<PatBindings> {
            if (auto u = unify(ctx, span, s, nat_ty()); !u) return Err(std::move(u).error());
            return pat_infer(ctx, level, p.pred, nat_ty());
          },
          [&](const Pat::Cons& c) -> TcResult<PatBindings> {
            // This shape takes a string apart, not a list: the head is a Char and the tail is
            // again a String.
            if (auto u = unify(ctx, span, s, Itys::string_ty()); !u) return Err(std::move(u).error());
            PatBindings out;
            if (auto r = concat_into(out, pat_infer(ctx, level, c.head, Itys::char_ty())); !r)
              return Err(std::move(r).error());
            if (auto r = concat_into(out, pat_infer(ctx, level, c.tail, Itys::string_ty())); !r)
              return Err(std::move(r).error());
            return out;
          },
          [&](const Pat::StringLit&) -> TcResult<PatBindings> {
            return no_bindings(unify(ctx, span, s, Itys::string_ty()));
          },
          [&](const Pat::CharLit&) -> TcResult<PatBindings> {
            return no_bindings(unify(ctx, span, s, Itys::char_ty()));
          },
          [&](const Pat::As&) -> TcResult<PatBindings> { return PatBindings{}; },     // handled above
          [&](const Pat::Annot&) -> TcResult<PatBindings> { return PatBindings{}; },  // handled above
      },
      shape);
}

TcResult<PatBindings> pat_infer_row(const Tcx& ctx, int level, const std::vector<PatColumn>& columns,
                                    const PatRow& row) {
  // Checked before the loop, which reads a pattern for each column by index.
  if (columns.size() != row.patterns.size())
    throw InternalError(strf("pat_infer_row : %d colonnes, %d motifs", static_cast<int>(columns.size()),
                             static_cast<int>(row.patterns.size())));
  PatBindings out;
  for (size_t i = 0; i < columns.size(); ++i) {
    auto r = with_expect_origin(ctx, columns[i].origin,
                                [&] { return pat_infer(ctx, level, row.patterns[i], columns[i].type); });
    if (auto c = pat_infer_detail::concat_into(out, std::move(r)); !c) return Err(std::move(c).error());
  }
  return out;
}

PatRow row_of_branch(const CaseArm& arm) { return PatRow{{arm.pattern}, arm.body, arm.pattern->span}; }

PatRow row_of_mbranch(const CaseRow& row) {
  // Also guards the front() and back() calls below, which are undefined on an empty vector.
  if (row.patterns.empty()) throw InternalError("row_of_mbranch : un Case_multi sans colonne");
  Span span = row.patterns.size() == 1 ? row.patterns.front()->span
                                       : Span::merge(row.patterns.front()->span, row.patterns.back()->span);
  return PatRow{row.patterns, row.body, span};
}

PatColumn column_of(const Tcx& ctx, const CoreTerm& scrutinee, const Ity& type) {
  return PatColumn{type, scrut_pattern_origin(ctx, scrutinee, type)};
}

// Depends on the numeric order of CaseOrigin: only values below 2 give true, so reordering its
// enumerators or inserting one early changes which cases report redundancy.
bool report_redundancy_of(CaseOrigin origin) { return static_cast<int>(origin) < 2; }

// Repeats passes over the deferred patterns, because settling one may bind types that decide
// another. For three entries, if the first pass settles one and the second none, two remain and
// the loop stops with an ambiguity error on the first of them. Each repeated pass starts with
// fewer entries, so the loop ends.
TcResult<Unit> drain_pending_pat_cons(const Tcx& ctx, int level,
                                      const std::vector<std::shared_ptr<PendingConPat>>& pending) {
  std::vector<std::shared_ptr<PendingConPat>> left = pending;
  while (!left.empty()) {
    std::vector<std::shared_ptr<PendingConPat>> still;
    for (const auto& e : left) {
      auto r = pat_infer_detail::settle_pending(ctx, level, *e);
      if (!r) return Err(std::move(r).error());
      if (!r.value()) still.push_back(e);
    }
    // Computed before the move below, which replaces left and empties still.
    bool progress = still.size() < left.size();
    left = std::move(still);
    if (!progress) break;
  }
  if (left.empty()) return Unit{};
  return type_error(left.front()->span, "ambiguous_constructor", {{"name", Con_key::display(left.front()->name.view())}});
}

// A deferred pattern gives its arm just one plain variable per sub-pattern, which leaves no place
// for existentials, constraints or GADT refinement. One such candidate is enough to refuse, since
// it might turn out to be the one chosen.
bool con_pat_deferrable(const Tcx& ctx, const Ity& scrutinee, const std::vector<ConstructorInfo>& cands) {
  if (scrut_type_is_gadt(ctx, scrutinee)) return false;
  for (const ConstructorInfo& c : cands)
    if (!c.existentials.empty() || !c.constraints.empty()) return false;
  return true;
}

// Follows links but does not remove a lazy layer, so a lazy number gives nothing. Fixed-width
// types count as IntForm.
std::optional<NumPatForm> num_pat_form_of(const Ity& t) {
  Ity d = deref(t);
  if (std::holds_alternative<It::Int>(d->desc)) return NumPatForm::IntForm;
  if (std::holds_alternative<It::Double>(d->desc)) return NumPatForm::DoubleForm;
  if (const auto* c = std::get_if<It::ICon>(&d->desc)) {
    if (c->name.view() == "Nat") return NumPatForm::NatForm;
    if (Core::fix_type_of_name(c->name.view())) return NumPatForm::IntForm;
  }
  return std::nullopt;
}

PatDesc normalize_overloaded_pat(const Ity& scrutinee, const PatDesc& shape) {
  const auto* lit = std::get_if<Pat::IntLit>(&shape);
  if (!lit) return shape;
  auto form = num_pat_form_of(scrutinee);
  if (form == NumPatForm::NatForm) {
    auto n = lit->value.to_int64();
    // A value that is negative or does not fit int64 has no successor form here, so the literal is
    // returned unchanged.
    if (!n || *n < 0) return shape;
    // Built from the inside out: Z wrapped in n successors.
    PatDesc out = Pat::Zero{};
    // For the literal 2, out goes from Zero to Succ(Zero) to Succ(Succ(Zero)). The pattern grows
    // by one node per unit of the literal.
    for (int64_t i = 0; i < *n; ++i) out = Pat::Succ{ghost_pat(out)};
    return out;
  }
  if (form == NumPatForm::DoubleForm) {
    // The double is read from the decimal digits instead of passing through int64, so an integer
    // beyond the int64 range can still be converted.
    const std::string& text = lit->value.decimal();
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return Pat::DecimalLit{v};
  }
  return shape;
}

bool carries_literal_instance(const Tcx& ctx, Sym iface, const Ity& t) {
  // A type without a tag counts as having no instance, which lets the literal typing go on to
  // unify it.
  if (!type_tag(t)) return false;
  return implementation_may_exist(ctx, iface, {t});
}

CorePattern ghost_pat(const PatDesc& shape) { return Core::mk_pat(shape, Span::none); }

// Rebuilds the type of an applied variable from its arguments and result: for f applied to an Int
// and a String with result Bool, f is recorded as Int -> String -> Bool. Dictionary holes are left
// out of the arrows.
void record_head_of_app(const Tcx& ctx, const CoreTerm& app, const Ity& result) {
  const CoreTerm& head = Core::app_head(app);
  if (!std::holds_alternative<Kind::Var>(head->kind)) return;
  // Skips heads with no source line and keeps a type that is already recorded.
  if (head->span.start.line == 0 || ctx->node_types.contains(head->span)) return;
  std::vector<CoreTerm> args = Core::app_spine(app).second;
  std::vector<Ity> params;
  for (const CoreTerm& a : args) {
    if (std::holds_alternative<Kind::DictHole>(a->kind)) continue;
    const Ity* t = ctx->node_types.find(a->span);
    // One argument without a recorded type abandons the whole record, so a partial arrow is never
    // stored.
    if (!t) return;
    params.push_back(*t);
  }
  if (params.empty()) return;
  ctx->node_types.set(head->span, mk_arrows(params, result));
}

}  // namespace zorv::Typechecker
