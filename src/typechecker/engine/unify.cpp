// Unification of inference types: links metavariables until the two types are equal, or
// returns one E0200 diagnostic built by the mismatch leaf or a rule's own error. Links
// made before a failure stay (nothing is undone).
#include "support/overloaded.h"
#include "typechecker/engine/unify.h"
#include "typechecker/explanations/explain.h"

namespace zorv::Typechecker {

// Each entry point sets up the laziness state, pairs the two types and hands them to unify_go,
// which walks both in step and recurses through Unifier::go on their parts. Its numbered cases are
// tried in order, so a later case relies on the earlier ones not having applied. Besides the links
// themselves, the calls share the context: laziness counters, forward placeholders, obligations,
// refinements and the bind epoch. A variable found on either side is linked after an occurs check,
// and the bind hook runs once the link is in place. Failures leave through mismatch_leaf or
// through an error belonging to one case.
bool coercible(const Tcx& ctx) { return ctx->lazy_expected && ctx->lazy_rigidity == 0; }

namespace {
// Whether the obligation of a hole takes the cell as one of its arguments.
bool takes_argument(const Rc<Ity_ref>& hole, const TypeCell& cell) {
  const auto* d = std::get_if<It::IDict>(&deref(hole->type)->desc);
  if (!d) return false;
  // An argument counts when it is the variable itself once links are followed; an application that
  // merely contains the cell does not match.
  for (const Ity& a : d->args) {
    const auto* v = std::get_if<It::IVar>(&deref(a)->desc);
    if (v && v->cell == cell) return true;
  }
  return false;
}
}  // namespace

// Asks three sources in order of cost: the table keyed by metavariable id, the holes recorded as
// reaching the cell, then a scan of all holes. A linked cell answers false at once, so callers
// pass the cell at the end of a link chain.
bool under_obligation(const Tcx& ctx, const TypeCell& cell) {
  const auto* u = std::get_if<Unbound>(&cell->state);
  if (!u) return false;
  if (ctx->dict_hole_of_meta.contains(u->id)) return true;
  // An argument of an obligation is a cell its hole's type reaches: only those holes are asked.
  std::optional<bool> found = any_hole_reaching(ctx, cell, [&](int64_t h) {
    const Rc<Ity_ref>* ref = ctx->dict_holes.find(h);
    return ref && takes_argument(*ref, cell);
  });
  // A present answer is final even when it is false; the full scan below is for an empty optional.
  if (found) return *found;
  note_unindexed_walk(ctx, ctx->dict_holes.size());
  for (const auto& [hole, ref] : ctx->dict_holes)
    if (takes_argument(ref, cell)) return true;
  return false;
}

namespace {
// A unification from the top: the pair in focus is the whole pair, made once.
TcResult<Unit> unify_whole(const Tcx& ctx, const Span& span, const Ity& expected, const Ity& actual) {
  // This local pair serves as both focus and whole and is passed by reference down the recursion,
  // so it has to live until unify_go returns.
  const Ity_pair whole{expected, actual};
  return unify_go(ctx, span, whole, whole, {}, {}, expected, actual);
}
}  // namespace

// The three entry points differ only in what they give lazy_fresh: the flag is false here and true
// in the two meet forms, and the count is 0 except in unify_meet_spine, which passes n.
TcResult<Unit> unify(const Tcx& ctx, const Span& span, const Ity& expected, const Ity& actual) {
  return lazy_fresh(ctx, false, 0, [&] { return unify_whole(ctx, span, expected, actual); });
}

TcResult<Unit> unify_meet(const Tcx& ctx, const Span& span, const Ity& expected, const Ity& actual) {
  return lazy_fresh(ctx, true, 0, [&] { return unify_whole(ctx, span, expected, actual); });
}

TcResult<Unit> unify_meet_spine(const Tcx& ctx, const Span& span, int n, const Ity& expected, const Ity& actual) {
  return lazy_fresh(ctx, true, n, [&] { return unify_whole(ctx, span, expected, actual); });
}

// Tries the most specific report first: missing arguments, then an action used as a value, then a
// plain mismatch. The lazy note is added to the plain mismatch alone, so the first two reports
// drop it.
TcResult<Unit> mismatch_leaf(bool lazy_note, const Tcx& ctx, const Span& span, const Ity_pair& focus,
                             const Ity_pair& whole, const TypePath& path, const Last_links& last) {
  // Exactly one path step keeps the focused pair. A longer path is replaced by an empty one, and
  // an empty path selects the whole pair, so the types shown and the path shown agree.
  TypePath shown = path.size() <= 1 ? path : TypePath{};
  const Ity_pair& pair = shown.empty() ? whole : focus;
  const Ity& e = pair.first;
  const Ity& a = pair.second;
  Ity de = deref(e);
  Ity da = deref(a);
  // The printed text of the expected type is what the two specific reports compare against.
  // Comparing text makes no links, which matters because the links made before the failure stay.
  std::string plain_e = pp_ity(ctx, de);
  Rc<Names> names = msg_names(ctx);
  Type_error_extras extras;
  extras.names = names;
  // A function given without all its arguments.
  if (!std::holds_alternative<It::IArrow>(de->desc)) {
    std::vector<Ity> params;
    Ity cur = da;
    // Peels arrows off the actual type until what remains prints like the expected one. With Int
    // expected and Int -> Bool -> Int given, the first result prints as Bool -> Int and does not
    // match, the second prints as Int, so n is 2 and the missing arguments are Int, Bool.
    while (const auto* arr = std::get_if<It::IArrow>(&cur->desc)) {
      params.push_back(deref(arr->arg));
      if (pp_ity(ctx, arr->result) == plain_e) {
        // The full actual type goes first and the parameters after it, all rendered in one call.
        // That is why the loop building the missing list starts at 1 and slot got reads index 0.
        std::vector<Ity> others{a};
        others.insert(others.end(), params.begin(), params.end());
        Rendered_mismatch m = render_mismatch(shown, last.first, ctx, *names, e, others);
        if (m.others.empty()) throw InternalError("mismatch_leaf: rendering lost a type");
        std::string missing;
        for (size_t i = 1; i < m.others.size(); ++i) missing += (i > 1 ? ", " : "") + m.others[i];
        extras.secondary = m.labels;
        return type_error(span, "function_missing_arguments",
                          {{"expected", m.expected},
                           {"got", m.others[0]},
                           {"n", std::to_string(params.size())},
                           {"missing", missing}},
                          std::move(extras));
      }
      cur = deref(arr->result);
    }
  }
  Rendered_mismatch m = render_mismatch(shown, last.first, ctx, *names, e, {a});
  if (m.others.size() != 1) throw InternalError("mismatch_leaf: rendering lost a type");
  extras.secondary = m.labels;
  // An action used where its result value is expected.
  if (const auto* c = std::get_if<It::IComp>(&da->desc)) {
    // The action report needs three things: no mismatch context, an expected type that is not
    // itself an action, and a result that prints like the expected type. Otherwise the general
    // report below is used.
    if (!ctx->mismatch_context && !std::holds_alternative<It::IComp>(de->desc) &&
        pp_ity(ctx, deref(c->result)) == plain_e)
      return type_error(span, "action_used_as_value", {{"expected", m.expected}, {"got", m.others[0]}},
                        std::move(extras));
  }
  Slots slots = mismatch_slots(shown, ctx, m.labels, m.expected, m.others[0]);
  if (lazy_note) slots = set_slots(slots, {{"mode_note_key", "note_lazy_mode"}});
  return type_error(span, "type_mismatch", std::move(slots), std::move(extras));
}

namespace {

bool is_value_of(const Ity& r, const TypeCell& c) {
  const auto* v = std::get_if<It::IVar>(&deref(r)->desc);
  return v && v->cell == c;
}

// Decides whether an action facing t may be reduced to its result. A variable qualifies if it is
// that very result or stands under an obligation; any other type qualifies unless it is an action.
// t must already have its links followed, since its variant is read directly.
bool meets_value(const Tcx& ctx, const Ity& r, const Ity& t) {
  if (const auto* v = std::get_if<It::IVar>(&t->desc)) return is_value_of(r, v->cell) || under_obligation(ctx, v->cell);
  return !std::holds_alternative<It::IComp>(t->desc);
}

const It::ICon* as_con(const Ity& t) { return std::get_if<It::ICon>(&t->desc); }

// One unification, its message state carried along. The pair in focus is the caller's, read
// in place, until the sides are exchanged: the exchanged pair is then this unification's own.
struct Unifier {
  // The references point into the caller's frames, so a Unifier must not outlive the unify_go call
  // that made it; row_callback copies what it needs for that reason.
  const Tcx& ctx;
  const Span& span;
  // After exchange_sides this points at the member exchanged. A copied Unifier would then still
  // read the pair of the object it was copied from.
  const Ity_pair* focus_at;
  const Ity_pair& whole;
  const TypePath& path;
  // Held by value because unify_go updates it as it follows links, and the caller's record must
  // stay as it was.
  Last_links last;
  Ity_pair exchanged = {};

  const Ity_pair& focus() const { return *focus_at; }
  // The new pair is built from focus() before the pointer moves, so a second exchange would also
  // read the right values. The whole pair is left in its original order.
  void exchange_sides() {
    exchanged = Ity_pair{focus().second, focus().first};
    focus_at = &exchanged;
    std::swap(last.first, last.second);
  }
  // Passes focus and path on unchanged: a failure deep inside the parts is still reported against
  // the pair this unification was given.
  TcResult<Unit> go(const Ity& x, const Ity& y) const {
    return unify_go(ctx, span, focus(), whole, path, last, x, y);
  }
  TcResult<Unit> leaf(bool lazy_note = false) const {
    return mismatch_leaf(lazy_note, ctx, span, focus(), whole, path, last);
  }
  // True when the row failure concerns the very pair in focus, at an empty path and outside an
  // argument expectation. row_callback then returns nothing, which leaves the report to unify_row.
  // Types are matched as objects here, not by structure.
  bool own_row_error(const Ity& t1, const Ity& t2) const {
    if (!path.empty() || deref(focus().first) != t1 || deref(focus().second) != t2) return false;
    std::optional<ExpectOrigin> o = current_expect_origin(ctx);
    return !(o && std::holds_alternative<Reason::ArgHere>(o->reason));
  }
  // The failure may be reported after this unification has returned: a row with a stuck
  // associated effect is kept with this report and replayed when typing ends, when the
  // context, span, pairs and path of these frames are gone. The report owns copies of them.
  std::optional<RowFailure> row_callback(const Ity& t1, const Ity& t2) const {
    if (own_row_error(t1, t2)) return std::nullopt;
    return RowFailure([ctx = ctx, span = span, focus = focus(), whole = whole, path = path, last = last] {
      return mismatch_leaf(false, ctx, span, focus, whole, path, last);
    });
  }
  // Makes an action pure by unifying its row with the empty row; a row that cannot be emptied is
  // reported through row_callback.
  TcResult<Unit> close_row(const Irow& row, const Ity& t1, const Ity& t2) const {
    return unify_row(row_callback(t1, t2), ctx, span, row, Itys::empty_row());
  }

  // The cell must still be unbound. All refusals come before the link is written, so a rejected
  // binding leaves the cell as it was.
  TcResult<Unit> bind(const TypeCell& c, const Ity& t, bool expected_side) const {
    const auto* u = std::get_if<Unbound>(&c->state);
    if (!u) throw InternalError("unify: binding a linked metavariable");
    // The id and level are copied out because setting the link replaces the Unbound state that u
    // points into, and the hook still needs the id afterwards.
    int id = u->id;
    int level = u->level;
    // A forward placeholder refuses a Lazy type, and the mismatch carries the lazy note. This
    // comes before the occurs check, so it wins if both would fail.
    if (std::holds_alternative<It::ILazy>(t->desc) && ctx->forward_placeholders.contains(id)) return leaf(true);
    CheckResult r = occurs_check_binding(ctx, id, level, t);
    if (r.kind == CheckResult::Kind::Occurs) {
      Rc<Names> names = msg_names(ctx);
      std::vector<std::string> texts = pp_ity_msgs(ctx, *names, {Itys::var(c), t});
      Type_error_extras extras;
      extras.names = names;
      return type_error(span, "occurs_check", {{"type", texts[0]}, {"in", texts[1]}}, std::move(extras));
    }
    // The same escape result gives two reports: a skolem listed among the region skolems gets the
    // region error, any other gets the general rank-n one.
    if (r.kind == CheckResult::Kind::Escape) {
      if (const RegionBinder* b = ctx->region_skolems.find(r.skolem))
        return region_escape_error(ctx, span, r.skolem, *b, std::nullopt, t, Way_out::Result{});
      return type_error(span, "rank_n_escape", {});
    }
    // Recorded while the cell is still unbound; the occurs note, the epoch and the hook follow
    // once the link exists.
    note_binding(ctx, span, c, expected_side, whole);
    c->set(Link{t});
    note_occurs_binding(ctx, c);
    ++ctx->bind_epoch;
    return globals().bind_hook(ctx, span, expected_side, last.first, id, t);
  }
};

}  // namespace

// Works on its own copies of the two types. Cases that only rewrite the pair (a settled binder,
// exchanged sides, opened foralls) loop again from the top; cases that descend into parts recurse.
// Each pass therefore repeats the binder and link steps on the new pair.
TcResult<Unit> unify_go(const Tcx& ctx, const Span& span, const Ity_pair& focus_in, const Ity_pair& whole,
                        const TypePath& path, const Last_links& last_in, const Ity& expected, const Ity& actual) {
  check_type_depth();
  Unifier u{ctx, span, &focus_in, whole, path, last_in};
  Ity t1 = expected;
  Ity t2 = actual;
  for (;;) {
    // 1. Open binders, before links are followed.
    auto ob1 = open_binder(ctx, t1);
    auto ob2 = open_binder(ctx, t2);
    // Two open binders first unify their underlying types, and only then is the first settled to
    // the second. If the types clash, neither binder is settled by this step.
    if (ob1 && ob2) {
      if (ob1->first == ob2->first) return Unit{};
      ZORV_CHECK(u.go(ob1->second, ob2->second));
      settle_binder(ctx, ob1->first, Itys::var(ob2->first));
      return Unit{};
    }
    // With one open binder, an ordinary variable on the other side is linked to the binder itself,
    // so it follows whatever the binder is later settled to. A forward placeholder or a failed
    // occurs check skips this, and the binder is settled below.
    if (ob1 || ob2) {
      const auto& [c, p] = ob1 ? *ob1 : *ob2;
      Ity o = deref(ob1 ? t2 : t1);
      bool other_expected = !ob1;
      if (const auto* v = std::get_if<It::IVar>(&o->desc)) {
        const Unbound& ub = std::get<Unbound>(v->cell->state);
        if (!ctx->forward_placeholders.contains(ub.id) &&
            occurs_check(nullptr, ub.id, ub.level, Itys::var(c)).ok()) {
          note_binding(ctx, span, v->cell, other_expected, whole);
          int id = ub.id;
          Ity to = Itys::var(c);
          v->cell->set(Link{to});
          ++ctx->bind_epoch;
          return globals().bind_hook(ctx, span, other_expected, u.last.first, id, to);
        }
      }
      // The binder becomes lazy if the other side is Lazy and plain otherwise. Going round again
      // then compares the settled type, since the cell is no longer open.
      settle_binder(ctx, c, std::holds_alternative<It::ILazy>(o->desc) ? Itys::lazy(p) : p);
      continue;
    }
    // 2-3. Last links, then links followed.
    if (auto l = last_link_var(t1)) u.last.first = l;
    // The last links have to be read before deref, which steps past the variables that held them.
    if (auto l = last_link_var(t2)) u.last.second = l;
    t1 = deref(t1);
    t2 = deref(t2);
    // 4. Purity classes, computed when first asked.
    std::optional<Purity> p1, p2;
    // Gives nothing for a type that is not an action. The cached class belongs to one pass of the
    // loop, so it cannot be applied to a t1 replaced by a later pass.
    auto purity1 = [&]() -> std::optional<Purity> {
      const auto* c = std::get_if<It::IComp>(&t1->desc);
      if (c && !p1) p1 = action_row_purity(ctx, c->row);
      return p1;
    };
    auto purity2 = [&]() -> std::optional<Purity> {
      const auto* c = std::get_if<It::IComp>(&t2->desc);
      if (c && !p2) p2 = action_row_purity(ctx, c->row);
      return p2;
    };
    // 5. The same object.
    if (t1 == t2) return Unit{};
    const ItyDesc& d1 = t1->desc;
    const ItyDesc& d2 = t2->desc;
    // The first four alternatives of the type variant are compared by index alone.
    const bool const1 = d1.index() <= 3;
    if (const1 && d1.index() == d2.index()) return Unit{};  // 1
    const auto* lz1 = std::get_if<It::ILazy>(&d1);
    const auto* lz2 = std::get_if<It::ILazy>(&d2);
    if (lz1 && lz2) return u.go(lz1->type, lz2->type);                                          // 2
    // Drops Lazy from the expected side where coercion is allowed. A forward placeholder opposite
    // is left out, so the pair reaches case 22, where bind refuses it with the lazy note.
    if (lz1 && coercible(ctx) && !forward_unbound(ctx, t2)) return u.go(lz1->type, t2);        // 3
    const auto* c1 = as_con(t1);
    const auto* c2 = as_con(t2);
    if (c1 && c2 && c1->name == c2->name) return Unit{};                                         // 4
    const auto* v1 = std::get_if<It::IVar>(&d1);
    const auto* v2 = std::get_if<It::IVar>(&d2);
    if (v1 && v2 && v1->cell == v2->cell) return Unit{};                                         // 5
    // Puts the forward placeholder on the left, so case 21 links it to the ordinary variable
    // rather than the reverse. The exchanged pair no longer meets this condition, so the loop does
    // not swap back.
    if (v1 && v2 && forward_unbound(ctx, t2) && !forward_unbound(ctx, t1)) {                    // 6
      u.exchange_sides();
      std::swap(t1, t2);
      continue;
    }
    // The head goes first, so links it makes are already visible when the arguments are compared.
    if (const auto* a1 = std::get_if<It::IApp>(&d1)) {                                          // 7
      if (const auto* a2 = std::get_if<It::IApp>(&d2)) {
        return lazy_rigid(ctx, [&]() -> TcResult<Unit> {
          ZORV_CHECK(u.go(a1->head, a2->head));
          return u.go(a1->arg, a2->arg);
        });
      }
    }
    // A different interface or argument count does not fail here; the pair falls through to the
    // later cases.
    if (const auto* x1 = std::get_if<It::IDict>(&d1)) {                                         // 8
      const auto* x2 = std::get_if<It::IDict>(&d2);
      if (x2 && x1->iface == x2->iface && x1->args.size() == x2->args.size()) {
        return lazy_rigid(ctx, [&]() -> TcResult<Unit> {
          for (size_t i = 0; i < x1->args.size(); ++i) ZORV_CHECK(u.go(x1->args[i], x2->args[i]));
          return Unit{};
        });
      }
    }
    if (const auto* f1 = std::get_if<It::IArrow>(&d1)) {                                        // 9
      if (const auto* f2 = std::get_if<It::IArrow>(&d2)) {
        // Counts the arrows still treated as top level. From 2, the first argument is compared at
        // 0 and the result at 1; the next arrow compares its result at 0, and an arrow after that
        // takes the rigid branch. keep puts the old count back on return, including after a
        // failure.
        int n = ctx->lazy_top_level;
        if (n > 0) {
          Restore<int> keep(ctx->lazy_top_level, 0);
          ZORV_CHECK(u.go(f1->arg, f2->arg));
          ctx->lazy_top_level = n - 1;
          return u.go(f1->result, f2->result);
        }
        return lazy_rigid(ctx, [&]() -> TcResult<Unit> {
          ZORV_CHECK(u.go(f1->arg, f2->arg));
          return u.go(f1->result, f2->result);
        });
      }
    }
    const auto* q1 = std::get_if<It::IForall>(&d1);
    const auto* q2 = std::get_if<It::IForall>(&d2);
    // Position i on both sides gets the same fresh skolem, so names do not matter: forall a. a ->
    // a and forall b. b -> b both become sk -> sk. Differing numbers of names fall through to case
    // 20.
    if (q1 && q2 && q1->names.size() == q2->names.size()) {                                     // 10
      NamedSubst s1, s2;
      for (size_t i = 0; i < q1->names.size(); ++i) {
        Ity sk = fresh_skolem(std::nullopt, ctx);
        s1.emplace_back(q1->names[i], sk);
        s2.emplace_back(q2->names[i], sk);
      }
      t1 = subst_named(s1, q1->body);
      t2 = subst_named(s2, q2->body);
      continue;
    }
    if (lz2 && coercible(ctx) && !forward_unbound(ctx, t1)) return u.go(t1, lz2->type);         // 11
    const auto* k1 = std::get_if<It::IComp>(&d1);
    const auto* k2 = std::get_if<It::IComp>(&d2);
    // An action whose row is closed and empty stands for its result, so it can meet a plain value
    // or another action without its row being unified.
    if (k1 && purity1() == Purity::Closed_empty) return u.go(k1->result, t2);                   // 12
    if (k2 && purity2() == Purity::Closed_empty) return u.go(t1, k2->result);                   // 13
    // The row is emptied before the results are compared, and stays so if they then differ. Two
    // actions do not come this way, because the other side's row has to be considered too.
    if (k1 && purity1() == Purity::Bare_rest && !k2) {                                          // 14
      ZORV_CHECK(unify_row(std::nullopt, ctx, span, k1->row, Itys::empty_row()));
      return u.go(k1->result, t2);
    }
    if (k2 && purity2() == Purity::Bare_rest && !k1) {                                          // 15
      ZORV_CHECK(unify_row(std::nullopt, ctx, span, k2->row, Itys::empty_row()));
      return u.go(t1, k2->result);
    }
    // A pending row is emptied only where the other side calls for a value. Facing an unrelated
    // variable with no obligation, the action stays whole and case 22 binds the variable to it.
    if (k1 && purity1() == Purity::Pending && meets_value(ctx, k1->result, t2)) {               // 16
      ZORV_CHECK(u.close_row(k1->row, t1, t2));
      return u.go(k1->result, t2);
    }
    // The variable is the action's own result, so binding it to the action would make a type
    // containing itself. Emptying the row makes the two equal with nothing left to link.
    if (k1 && v2 && is_value_of(k1->result, v2->cell)) return u.close_row(k1->row, t1, t2);    // 17
    if (k2 && purity2() == Purity::Pending && meets_value(ctx, k2->result, t1)) {               // 18
      ZORV_CHECK(u.close_row(k2->row, t1, t2));
      return u.go(t1, k2->result);
    }
    if (k2 && v1 && is_value_of(k2->result, v1->cell)) return u.close_row(k2->row, t1, t2);    // 19
    // Has to stand before the variable cases: otherwise a variable would be bound to a forall type
    // instead of being refused.
    if (q1 || q2) {                                                                             // 20
      Rc<Names> names = msg_names(ctx);
      Type_error_extras extras;
      extras.names = names;
      return type_error(span, "rank_n_impredicative", {{"type", pp_ity_msg(ctx, *names, q1 ? t1 : t2)}},
                        std::move(extras));
    }
    // When both sides are variables, this case wins and the expected one is linked to the actual
    // one.
    if (v1) return u.bind(v1->cell, t2, true);                                                  // 21
    if (v2) return u.bind(v2->cell, t1, false);                                                 // 22
    // Results are unified before rows, so when both differ the result mismatch is the one
    // reported.
    if (k1 && k2) {                                                                             // 23
      ZORV_CHECK(lazy_rigid(ctx, [&] { return u.go(k1->result, k2->result); }));
      return unify_row(u.row_callback(t1, t2), ctx, span, k1->row, k2->row);
    }
    // Signature skolems are kept out of cases 24 to 27: they neither use a refinement nor receive
    // one, and go on to the rigid errors below.
    bool sig1 = c1 && is_sig_skolem(ctx, c1->name);
    bool sig2 = c2 && is_sig_skolem(ctx, c2->name);
    // A recorded refinement is used before a new one may be set. If a was refined to Int, a later
    // meeting of a with String compares Int with String and fails instead of overwriting the
    // entry.
    if (c1 && !sig1)                                                                            // 24
      if (const Ity* r = ctx->rigid_refinements.find(c1->name)) return u.go(*r, t2);
    if (c2 && !sig2)                                                                            // 25
      if (const Ity* r = ctx->rigid_refinements.find(c2->name)) return u.go(t1, *r);
    // While refining, a constructor name with no entry takes the other side as its refinement and
    // the pair counts as equal.
    if (c1 && !sig1 && ctx->gadt_refining) {                                                    // 26
      ctx->rigid_refinements.set(c1->name, t2);
      return Unit{};
    }
    if (c2 && !sig2 && ctx->gadt_refining) {                                                    // 27
      ctx->rigid_refinements.set(c2->name, t1);
      return Unit{};
    }
    if (c1 && c2) {
      const RegionBinder* r1 = ctx->region_skolems.find(c1->name);
      const RegionBinder* r2 = ctx->region_skolems.find(c2->name);
      // Region skolems are looked at before the signature and existential tests, so they get the
      // region report; if both sides are regions, the expected one is named.
      if (r1 || r2)                                                                             // 28
        return region_escape_error(ctx, span, r1 ? c1->name : c2->name, r1 ? *r1 : *r2, std::nullopt,
                                   u.focus().second, Way_out::Result{});
      if (sig1 && sig2) return rigid_distinct_error(ctx, span, c1->name, c2->name);             // 29
      if ((sig1 && is_existential_skolem(c2->name.view())) ||                                   // 30, 31
          (sig2 && is_existential_skolem(c1->name.view())))
        return type_error(span, "existential_escapes", {});
    }
    // Two named sides with a more specific report have returned by now; what remains is a
    // signature skolem against some other type, blamed on the expected side first.
    if (sig1) return rigid_mismatch_error(path, ctx, span, u.focus(), Rigid_side::Expected, c1->name, t2);  // 32
    // Shows the pair in focus rather than t1 and t2, which may be smaller parts of it.
    auto nat_int = [&]() -> TcResult<Unit> {
      Rc<Names> names = msg_names(ctx);
      std::vector<std::string> texts = pp_ity_msgs(ctx, *names, {u.focus().first, u.focus().second});
      Type_error_extras extras;
      extras.names = names;
      return type_error(span, "type_mismatch_nat_int", {{"expected", texts[0]}, {"got", texts[1]}},
                        std::move(extras));
    };
    if (c1 && c1->name.view() == "Nat" && std::holds_alternative<It::Int>(d2)) return nat_int();  // 33
    if (sig2) return rigid_mismatch_error(path, ctx, span, u.focus(), Rigid_side::Got, c2->name, t1);  // 34
    // Reached when Lazy stands on one side and neither case 3 nor case 11 could drop it, which is
    // why the leaf is asked for the lazy note.
    if (lz1 || lz2) return u.leaf(true);                                                        // 35
    if (c2 && c2->name.view() == "Nat" && std::holds_alternative<It::Int>(d1)) return nat_int();  // 36
    if ((std::holds_alternative<It::Char>(d1) && std::holds_alternative<It::String>(d2)) ||     // 37
        (std::holds_alternative<It::String>(d1) && std::holds_alternative<It::Char>(d2))) {
      Rc<Names> names = msg_names(ctx);
      // Renders the focused pair with the full path, unlike mismatch_leaf, which falls back to the
      // whole pair when the path is longer than one step.
      Rendered_mismatch m = render_mismatch(path, u.last.first, ctx, *names, u.focus().first, {u.focus().second});
      Type_error_extras extras;
      extras.names = names;
      extras.secondary = m.labels;
      return type_error(span, "type_mismatch_char_string", {{"expected", m.expected}, {"got", m.others[0]}},
                        std::move(extras));
    }
    return u.leaf();                                                                            // 38
  }
}

}  // namespace zorv::Typechecker
