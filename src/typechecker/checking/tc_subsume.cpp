// Subsumption (whether an actual type can stand where another is expected, binding
// metavariables to make them agree) and the small records inference leaves for the later
// passes: joined nodes, the types along application and conditional spines, the links of a
// let spine to its body, and the typing of a value occurrence.
#include <algorithm>

#include "support/failure.h"
#include "typechecker/checking/checker.h"

namespace zorv::Typechecker {

namespace tc_subsume_detail {

// Where a disagreement sits for the mismatch explanation: the pair the message shows, its
// path inside the outer types, and the last metavariables that decided each side.
struct Frame {
  Ity_pair pair;
  TypePath path;
  Last_links blame;
};
using OptFrame = std::optional<Frame>;

// depth counts the arrows whose result side has been entered since the path was last extended. A
// depth of 2 appends Drop{2}, while 0 leaves the path unchanged.
TypePath effective_path(const TypePath& path, int depth) {
  if (depth == 0) return path;
  TypePath p = path;
  p.push_back(Path_step::Drop{depth});
  return p;
}

// This looks at the outermost node alone and follows no links, so callers dereference the type
// first.
template <typename K>
const K* as(const Ity& t) {
  return std::get_if<K>(&t->desc);
}

bool unbound_var(const Ity& t) {
  const auto* v = as<It::IVar>(t);
  return v && std::holds_alternative<Unbound>(v->cell->state);
}

// The two types are walked in step by go, which hands matching applications to constructed and
// matching computations to computation; both return to go for the parts inside. Whatever has no
// structural rule ends in unify_fallback. The context and span are held by reference, so the
// object must not outlive the call that made it.
struct Subsume {
  const Tcx& ctx;
  const Span& span;
  int level;
  // The outermost pair, kept unchanged through the walk so a mismatch deep inside can still be
  // told in terms of the whole types.
  Ity_pair top;

  // What subsumption cannot decide structurally: unification, explained by the frame when
  // there is one, else at the pair itself.
  TcResult<Unit> unify_fallback(const OptFrame& updated, const TypePath& path, int depth, const Ity& expected,
                                const Ity& actual, const Ity& e, const Ity& a) {
    // The frame decides what the message shows, but the types unified are still the current, inner
    // ones.
    if (updated) return unify_go(ctx, span, updated->pair, top, updated->path, updated->blame, expected, actual);
    return unify_go(ctx, span, {e, a}, top, effective_path(path, depth), {}, expected, actual);
  }

  // Expected and actual keep their argument positions throughout; flipped records that the
  // direction is reversed, as it is inside a function parameter. Code that treats the sides
  // differently must therefore consult flipped.
  TcResult<Unit> go(const OptFrame& frame, bool flipped, const TypePath& path, int depth, const Ity& expected,
                    const Ity& actual) {
    check_type_depth();
    // The dereferenced copies are used to inspect the shape. The originals are still needed, since
    // last_link_var and open_binder look at them before links are followed.
    Ity e = deref(expected);
    Ity a = deref(actual);
    OptFrame updated;
    if (frame) {
      updated = frame;
      std::optional<TypeCell> le = last_link_var(expected);
      std::optional<TypeCell> la = last_link_var(actual);
      // A side with no link of its own keeps the blame inherited from further out.
      if (le) updated->blame.first = le;
      if (la) updated->blame.second = la;
    }
    bool adapt = coercible(ctx);
    auto fallback = [&] { return unify_fallback(updated, path, depth, expected, actual, e, a); };
    // A computation on the actual side loses its wrapper only in the flipped direction. Unflipped,
    // it cannot pass as a plain value this way and goes to unification.
    auto action_result = [&]() -> TcResult<Unit> {
      const auto* ac = as<It::IComp>(a);
      if (ac && flipped) return go(frame, flipped, path, depth, expected, ac->result);
      return fallback();
    };
    // This mirrors action_result: unflipped, a plain value may stand where a computation is
    // expected, so its type is compared with the computation's result and the row is left alone.
    auto value_result = [&]() -> TcResult<Unit> {
      const auto* ec = as<It::IComp>(e);
      if (ec && !flipped) return go(frame, flipped, path, depth, ec->result, actual);
      return action_result();
    };
    // One Lazy wrapper is removed per step, the expected one first. With adaptation on, Lazy Int
    // against Lazy Int becomes Int against Lazy Int, then Int against Int. A lazy actual facing an
    // unresolved variable is unified whole, so the variable receives the lazy type itself.
    auto laziness = [&]() -> TcResult<Unit> {
      const auto* al = as<It::ILazy>(a);
      if (al && (forward_unbound(ctx, e) || !adapt)) return fallback();
      if (const auto* el = as<It::ILazy>(e)) return go(frame, flipped, path, depth, el->type, actual);
      if (al) return go(frame, flipped, path, depth, expected, al->type);
      return value_result();
    };

    // An open binder on either side goes straight to unification, before a wrapper can be removed
    // or parts compared.
    if (open_binder(ctx, expected) || open_binder(ctx, actual)) return fallback();
    // The very same constructed type on both sides agrees with itself: walking it would
    // bind nothing, and a chain of applications meets its own deep type at every level.
    if (e.get() == a.get() && as<It::IApp>(e)) return Unit{};

    bool a_lazy = as<It::ILazy>(a) != nullptr;
    bool a_comp = as<It::IComp>(a) != nullptr;
    if (as<It::ILazy>(e)) {
      // An unresolved actual is unified with the whole lazy type; removing the wrapper first would
      // bind it to the inner type and lose the laziness.
      if (!adapt || forward_unbound(ctx, a)) return fallback();
      return laziness();
    }
    if (const auto* ev = as<It::IVar>(e)) {
      if (!std::holds_alternative<Unbound>(ev->cell->state) || a_lazy) return laziness();
      // A variable under an obligation may meet the computation's result instead of the
      // computation, but action_result does that only when flipped. Otherwise the variable is
      // unified with the computation as a whole.
      if (a_comp) return under_obligation(ctx, ev->cell) ? action_result() : fallback();
      return fallback();
    }
    if (as<It::IApp>(e)) {
      if (a_lazy) return laziness();
      if (as<It::IApp>(a)) return constructed(updated, flipped, path, depth, expected, actual, e, a);
      if (a_comp) return action_result();
      return fallback();
    }
    if (const auto* ef = as<It::IArrow>(e)) {
      if (a_lazy) return laziness();
      if (const auto* af = as<It::IArrow>(a)) {
        Restore<bool> context_flag(ctx->mismatch_context, true);
        return lazy_rigid(ctx, [&]() -> TcResult<Unit> {
          TypePath param_path = path;
          // Parameters are numbered from one along the arrow chain. In A -> B -> C -> D the walk
          // reaches C at depth 2, so its step is Nth{3}, and the depth restarts at 0 inside it.
          param_path.push_back(Path_step::Nth{depth + 1});
          // A parameter is compared in the reverse direction and the result in the current one.
          // For A -> B against C -> D, A meets C flipped, then B meets D unflipped. Parameters go
          // first, so the result is compared with what they have bound.
          TcResult<Unit> params = go(updated, !flipped, param_path, 0, ef->arg, af->arg);
          if (!params) return params;
          return go(updated, flipped, path, depth + 1, ef->result, af->result);
        });
      }
      if (a_comp) return action_result();
      return fallback();
    }
    if (const auto* ec = as<It::IComp>(e)) {
      if (a_lazy) return laziness();
      if (const auto* ac = as<It::IComp>(a))
        return computation(updated, flipped, path, depth, expected, actual, *ec, *ac);
      // An unresolved actual without an obligation is unified with the computation itself, row
      // included, not merely with its result.
      if (const auto* av = as<It::IVar>(a))
        if (std::holds_alternative<Unbound>(av->cell->state) && !under_obligation(ctx, av->cell)) return fallback();
      return value_result();
    }
    // Constants, named types, dictionaries, generic and quantified types.
    return laziness();
  }

  TcResult<Unit> constructed(const OptFrame& updated, bool flipped, const TypePath& path, int depth,
                             const Ity& expected, const Ity& actual, const Ity& e, const Ity& a) {
    auto fallback = [&] { return unify_fallback(updated, path, depth, expected, actual, e, a); };
    const auto e_spine = peel_iapp(e);
    const auto a_spine = peel_iapp(a);
    const Ity& eh = e_spine.first;
    const std::vector<Ity>& eargs = e_spine.second;
    const Ity& ah = a_spine.first;
    const std::vector<Ity>& aargs = a_spine.second;
    // Spines of different lengths cannot be paired argument by argument, so the whole types go to
    // unification.
    if (eargs.empty() || eargs.size() != aargs.size()) return fallback();
    Ity deh = deref(eh), dah = deref(ah);
    const auto* ecn = as<It::ICon>(deh);
    const auto* acn = as<It::ICon>(dah);
    std::optional<Sym> name;
    // One constructor name must cover both sides: either two equal constants, or a constant facing
    // an unbound head that the unification of heads below will bind. Two different constants, or
    // two unknown heads, leave name empty.
    if (ecn && acn) {
      if (ecn->name == acn->name) name = ecn->name;
    } else if (ecn && unbound_var(dah)) {
      name = ecn->name;
    } else if (acn && unbound_var(deh)) {
      name = acn->name;
    }
    if (!name) return fallback();
    std::optional<std::vector<Variance>> variances = type_variance(ctx, *name);
    // The recorded variances must match the arguments one to one; a constructor with two variances
    // applied to one argument is left to unification.
    if (!variances || variances->size() != eargs.size()) return fallback();
    TypePath eff = effective_path(path, depth);
    // A frame from further out is kept, so a mismatch in a nested argument is shown at the outer
    // constructed pair. The first constructed pair met on the way in makes the frame.
    Frame f = updated ? *updated : Frame{{e, a}, eff, {last_link_var(expected), last_link_var(actual)}};
    // The heads are unified before the arguments, so a failure there returns before an argument
    // can bind anything.
    TcResult<Unit> heads = unify_go(ctx, span, f.pair, top, f.path, f.blame, eh, ah);
    if (!heads) return heads;
    Restore<bool> context_flag(ctx->mismatch_context, true);
    return lazy_rigid(ctx, [&]() -> TcResult<Unit> {
      for (size_t i = 0; i < eargs.size(); ++i) {
        TcResult<Unit> r = Unit{};
        // A covariant argument keeps the direction and a contravariant one reverses it, so two
        // nested contravariant positions restore the original. Phantom and invariant arguments
        // both have to unify exactly.
        switch ((*variances)[i]) {
          case Variance::Covariant: r = go(f, flipped, eff, 0, eargs[i], aargs[i]); break;
          case Variance::Contravariant: r = go(f, !flipped, eff, 0, eargs[i], aargs[i]); break;
          case Variance::Phantom:
          case Variance::Invariant: r = unify_go(ctx, span, f.pair, top, f.path, f.blame, eargs[i], aargs[i]); break;
        }
        if (!r) return r;
      }
      return Unit{};
    });
  }

  TcResult<Unit> computation(const OptFrame& updated, bool flipped, const TypePath& path, int depth,
                             const Ity& expected, const Ity& actual, const It::IComp& ec, const It::IComp& ac) {
    Restore<bool> context_flag(ctx->mismatch_context, true);
    return lazy_rigid(ctx, [&]() -> TcResult<Unit> {
      // Results are compared before rows, so a result mismatch is the one reported when both
      // disagree.
      TcResult<Unit> results = go(updated, flipped, path, depth, ec.result, ac.result);
      if (!results) return results;
      // The larger row is the one that must allow the other's effects: the expected row normally,
      // the actual row when flipped.
      const Irow& larger = flipped ? ac.row : ec.row;
      const Irow& smaller = flipped ? ec.row : ac.row;
      // The explanation is built only if the callback is called. It captures copies, not
      // references to this object, because a row unification can be postponed and replayed by
      // replay_deferred_rows after this walk has ended. At the root with no frame it stays empty.
      std::optional<RowFailure> maker;
      const Tcx& c = ctx;
      Span where = span;
      Ity_pair whole = top;
      if (updated) {
        Frame f = *updated;
        maker = [c, where, f, whole]() { return mismatch_leaf(false, c, where, f.pair, whole, f.path, f.blame); };
      } else if (!path.empty() || depth != 0) {
        TypePath eff = effective_path(path, depth);
        Ity_pair received{expected, actual};
        maker = [c, where, received, whole, eff]() {
          return mismatch_leaf(false, c, where, received, whole, eff, Last_links{});
        };
      }
      NormalRow big = normalize_row(ctx, larger);
      NormalRow small = normalize_row(ctx, smaller);
      // With X and Y in the larger row and X in the smaller one, Y is uncovered, so the rows
      // differ legitimately and row_fits decides. With X in the larger row and X and Z in the
      // smaller, nothing is uncovered and the rows go on to unify_row.
      bool uncovered = std::any_of(big.labels.begin(), big.labels.end(), [&](const Ity& l) {
        return std::none_of(small.labels.begin(), small.labels.end(),
                            [&](const Ity& s) { return same_label(ctx, l, s); });
      });
      if (uncovered) return row_fits(maker, ctx, span, level, smaller, larger);
      // A closed, empty row fits under an effect variable as it stands. Returning here avoids
      // unifying the two, which would tie that variable to having no effects.
      if (small.labels.empty() && std::holds_alternative<Ir::REmpty>(small.tail->desc) &&
          row_is_effect_variable(ctx, larger))
        return Unit{};
      return unify_row(maker, ctx, span, smaller, larger);
    });
  }
};

}  // namespace tc_subsume_detail

namespace tc_subsume_detail {

// Two sides that are already the same atomic type: the same literal type, or the same name
// without arguments. The full walk reaches the unifier's equality rules for them, after
// binding nothing and recording nothing.
bool same_atomic(const Tcx& ctx, const Ity& expected, const Ity& actual) {
  if (open_binder(ctx, expected) || open_binder(ctx, actual)) return false;
  Ity e = deref(expected);
  Ity a = deref(actual);
  // Both sides must be the same kind of atomic type. For kinds other than a named constant that
  // already settles equality; constants must also share their name.
  if (!atomic_type(e->desc) || e->desc.index() != a->desc.index()) return false;
  const auto* ce = std::get_if<It::ICon>(&e->desc);
  return !ce || ce->name == std::get<It::ICon>(a->desc).name;
}

}  // namespace tc_subsume_detail

TcResult<Unit> subsume_meet(const Tcx& ctx, const Span& span, int level, bool flipped, const Ity& expected,
                            const Ity& actual) {
  if (tc_subsume_detail::same_atomic(ctx, expected, actual)) return Unit{};
  return lazy_fresh(ctx, true, 0, [&] {
    // The walk starts with no frame, an empty path and depth 0, and the initial pair doubles as
    // top. The caller supplies flipped, so a comparison can begin in the reversed direction.
    tc_subsume_detail::Subsume s{ctx, span, level, {expected, actual}};
    return s.go(std::nullopt, flipped, {}, 0, expected, actual);
  });
}

void record_joined(const Tcx& ctx, const CoreTerm& node, const Ity& expected, std::vector<CoreTerm> parts) {
  ctx->joined_nodes = ctx->joined_nodes.push(JoinedNode{node, expected, std::move(parts), {}});
}

// The spine must run from the innermost application outwards, as spine_apps returns it. For f of
// type A -> B -> C applied to x and y, the key gets A -> B -> C, f x gets B -> C and f x y gets C.
// Recording stops at the first type that is not an arrow.
void record_spine_types(const Tcx& ctx, const CoreTerm& key, const std::vector<CoreTerm>& spine, const Ity& fn_type) {
  ctx->inferred_nodes.push_back({key, fn_type});
  Ity t = fn_type;
  for (const CoreTerm& node : spine) {
    const auto* arrow = std::get_if<It::IArrow>(&deref(t)->desc);
    if (!arrow) break;
    t = arrow->result;
    ctx->inferred_nodes.push_back({node, t});
  }
}

// The conditional is typed as a function Bool -> Lazy r -> Lazy r -> r. The head gets that whole
// type, after_cond the type left once Bool is consumed, and after_then Lazy r -> r.
void record_ite_spine(const Tcx& ctx, const CoreTerm& head, const CoreTerm& after_cond, const CoreTerm& after_then,
                      const Ity& result) {
  Ity last = Itys::arrow(Itys::lazy(result), result);
  Ity branches = Itys::arrow(Itys::lazy(result), last);
  ctx->inferred_nodes.push_back({head, Itys::arrow(Itys::con(Sym("Bool")), branches)});
  ctx->inferred_nodes.push_back({after_cond, branches});
  ctx->inferred_nodes.push_back({after_then, last});
}

std::vector<CoreTerm> spine_apps(const CoreTerm& node) {
  std::vector<CoreTerm> apps;
  CoreTerm cur = node;
  while (const auto* app = std::get_if<Kind::App>(&cur->kind)) {
    apps.push_back(cur);
    cur = app->fn;
  }
  // The walk meets the outermost application first. Reversing turns f x y, f x into f x, f x y; a
  // node that is no application gives an empty list.
  std::reverse(apps.begin(), apps.end());
  return apps;
}

void record_definition_links(const Tcx& ctx, const CoreTerm& node, const CoreTerm& target, const Ity& expected) {
  CoreTerm cur = node;
  while (true) {
    const CoreTerm* body = nullptr;
    if (const auto* let = std::get_if<Kind::Let>(&cur->kind)) body = &let->body;
    else if (const auto* rec = std::get_if<Kind::LetRec>(&cur->kind)) body = &rec->body;
    // The walk ends when the next body is the target, which is not linked to itself, or when the
    // node is neither kind of let.
    if (!body || body->get() == target.get()) return;
    CoreTerm next = *body;
    record_joined(ctx, next, expected, {target});
    cur = next;
  }
}

TcResult<Ity> value_occurrence(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node,
                               const CoreTerm& head, bool placed, Sym name, const OccurrenceResolution& resolution) {
  std::vector<CoreTerm> given;
  // Dictionary holes already written at the occurrence are reused below; a bare head has none.
  if (node.get() != head.get()) given = leading_dict_holes(Core::app_spine(node).second);

  if (const auto* one = std::get_if<Candidate>(&resolution)) {
    Ity t = instantiate(ctx, level, one->scheme);
    int n = dict_arity(t);
    // With the holes already placed, or with none required and none given, instantiation is all
    // that is left to do.
    if (placed || (n == 0 && given.empty())) return inst_rho(ctx, level, t);
    std::vector<CoreTerm> holes;
    // If three dictionaries are needed and one hole is given, that one is kept and two are
    // created. Given holes beyond the needed number are left out.
    for (int i = 0; i < n && i < static_cast<int>(given.size()); ++i) holes.push_back(given[i]);
    while (static_cast<int>(holes.size()) < n) holes.push_back(dict_hole_term(head->span, Core::fresh_dict_hole()));
    CoreTerm placed_head = set_head_holes(node, head, holes).first;
    type_dict_holes(ctx, level, head->span, holes, take_params(n, t));
    record_spine_types(ctx, placed_head, spine_apps(node), t);
    // The first n parameters are the dictionaries just filled by holes, so the occurrence's type
    // starts after them.
    return inst_rho(ctx, level, drop_arrows(n, t));
  }

  const auto& cands = std::get<std::vector<Candidate>>(resolution);
  if (placed) throw InternalError("value_occurrence: an overloaded occurrence with its holes already placed");
  int m = 0;
  // The winner is not known yet, so holes are reserved for the candidate with the most
  // dictionaries. With arities 0, 1 and 2 and one hole given, one more is reserved; the clamp to
  // zero below covers more holes given than needed.
  for (const Candidate& c : cands) m = std::max(m, dict_arity(c.scheme.body));
  std::vector<int64_t> ids;
  for (const CoreTerm& hole : given) {
    int64_t n = std::get<Kind::DictHole>(hole->kind).hole;
    register_dict_hole(ctx, level, n, hole->span);
    ids.push_back(n);
  }
  // This variable stands for the occurrence's type until a candidate is chosen. settle_definition
  // reads it through the pending item to tell whether the item still depends on the enclosing
  // scope.
  Ity v = fresh_var(ctx, level);
  for (int64_t id : reserve_dict_holes(ctx, level, head->span, std::max(0, m - static_cast<int>(ids.size()))))
    ids.push_back(id);
  auto pending = std::make_shared<PendingApplication>();
  pending->head_span = head->span;
  pending->name = name;
  pending->candidates = cands;
  pending->hole_ids = std::move(ids);
  pending->occurrence = v;
  // The scope, environment and expectation origins are saved because the choice is made later,
  // when the checker is no longer at this point of the program.
  pending->scope = ctx.current_scope;
  pending->node_span = node->span;
  pending->origins = expect_origin_list(ctx);
  pending->head = head;
  pending->env = env;
  pending->node = node;
  pending->spine = spine_apps(node);
  ctx->pending_apps = ctx->pending_apps.push(std::move(pending));
  return v;
}

}  // namespace zorv::Typechecker
