// Instance matching while a program is still being typed: whether the pending obligations
// still admit an implementation under a trial substitution, which constraint of a candidate
// is refuted, and the reduction of associated types (family holes) and associated effects
// to the definitions the first matching implementation gives.
#include <unordered_set>

#include "core/dict_resolve.h"
#include "support/overloaded.h"
#include "typechecker/resolution/resolve.h"

namespace zorv {

// The live obligations indexed by the metavariables that head their arguments (or stand
// for the whole dictionary type): only those can change verdict under a trial substitution.
// Valid while no hole was added or removed and no metavariable was linked since it was built.
struct ObligationIndex {
  // Copies of the hole table's version and of the binding epoch at build time. `obligation_index`
  // compares both, and a change in either one makes the index stale.
  Dict_hole_table::Version version = 0;
  uint64_t epoch = 0;
  // From a metavariable's id to the numbers of the holes it heads. One hole may be listed under
  // several ids.
  std::unordered_map<int, std::vector<int64_t>> by_head;
};

namespace Typechecker {

// Peels links and lazy wrappers in turn, so a lazy type around a link to another lazy type comes
// down to the inner type. Only the top is peeled; parts further inside keep their wrappers.
Ity deref_strip(const Ity& t) {
  Ity cur = deref(t);
  while (const auto* l = std::get_if<It::ILazy>(&cur->desc)) cur = deref(l->type);
  return cur;
}

// Builds the type as it would be under the trial, without linking any metavariable. Bodies of
// quantified types and the rows of computations are kept as they are.
Ity apply_subst(const Trial_subst& s, const Ity& t) {
  check_type_depth();
  Ity d = deref(t);
  return std::visit(overloaded{
                        [&](const It::IVar& v) -> Ity {
                          auto it = s.find(std::get<Unbound>(v.cell->state).id);
                          // What a variable maps to is substituted in turn, since it may mention
                          // others: {1: `List ?2`, 2: `Int`} turns `?1` into `List Int`. This ends
                          // only if the substitution has no cycle.
                          return it == s.end() ? d : apply_subst(s, it->second);
                        },
                        [&](const It::ILazy& l) { return Itys::lazy(apply_subst(s, l.type)); },
                        [&](const It::IApp& a) {
                          Ity head = apply_subst(s, a.head);
                          Ity arg = apply_subst(s, a.arg);
                          return Itys::app(head, arg);
                        },
                        [&](const It::IDict& di) {
                          std::vector<Ity> args;
                          args.reserve(di.args.size());
                          for (const Ity& a : di.args) args.push_back(apply_subst(s, a));
                          return Itys::dict(di.iface, std::move(args));
                        },
                        [&](const It::IArrow& a) {
                          Ity arg = apply_subst(s, a.arg);
                          Ity result = apply_subst(s, a.result);
                          return Itys::arrow(arg, result);
                        },
                        [&](const It::IComp& c) { return Itys::comp(c.row, apply_subst(s, c.result)); },
                        [&](const auto&) { return d; },
                    },
                    d->desc);
}

// Looks at the node as given, without following links, so callers pass a type that is already
// dereferenced or fresh from `apply_subst`.
std::optional<std::pair<Sym, std::vector<Ity>>> dict_obligation(const Ity& t) {
  if (const auto* d = std::get_if<It::IDict>(&t->desc)) return std::make_pair(d->iface, d->args);
  return std::nullopt;
}

namespace res_instances_detail {

// The id of the unbound metavariable heading a type through links and applications.
std::optional<int> head_meta(const Ity& t) {
  // For `?3 Int` this gives 3; for `List ?3` it gives nothing, because the head is already known
  // and fixing `?3` does not change it. Lazy wrappers are not looked through.
  Ity cur = deref(t);
  while (const auto* a = std::get_if<It::IApp>(&cur->desc)) cur = deref(a->head);
  if (const auto* v = std::get_if<It::IVar>(&cur->desc)) return std::get<Unbound>(v->cell->state).id;
  return std::nullopt;
}

void index_hole(ObligationIndex& index, int64_t n, const Ity& type) {
  auto add = [&](int id) {
    auto& holes = index.by_head[id];
    // Comparing with the last entry is enough to avoid duplicates, because a hole's arguments are
    // indexed in one go. If hole 9 has two arguments headed by `?4`, id 4 lists 9 once.
    if (holes.empty() || holes.back() != n) holes.push_back(n);
  };
  Ity d = deref(type);
  // The dictionary type is itself still unknown, so the hole is filed under that variable.
  if (const auto* v = std::get_if<It::IVar>(&d->desc)) {
    add(std::get<Unbound>(v->cell->state).id);
    return;
  }
  if (const auto* di = std::get_if<It::IDict>(&d->desc))
    for (const Ity& a : di->args)
      if (auto id = head_meta(a)) add(*id);
}

const ObligationIndex& obligation_index(const Tcx& ctx) {
  auto& index = ctx->obligation_index;
  Dict_hole_table::Version version = ctx->dict_holes.version();
  // Many candidates are tried between two changes of state, and they share one index. The
  // reference returned stays good until a later call finds the index stale and replaces it.
  if (index && index->version == version && index->epoch == ctx->bind_epoch) return *index;
  index = std::make_shared<ObligationIndex>();
  index->version = version;
  index->epoch = ctx->bind_epoch;
  for (const auto& [n, ref] : ctx->dict_holes) index_hole(*index, n, ref->type);
  return *index;
}

// Keeps the arguments' positions: an argument without a tag leaves an empty slot, so the result
// can be compared index by index.
std::vector<std::optional<std::string>> tags_of(const std::vector<Ity>& args) {
  std::vector<std::optional<std::string>> tags;
  tags.reserve(args.size());
  for (const Ity& a : args) tags.push_back(type_tag(a));
  return tags;
}

// One obligation under the substitution: it fails only when the substitution newly fixes
// the heads of its arguments to types no implementation can take.
bool obligation_passes(const Tcx& ctx, const Trial_subst& s, const Ity& type) {
  Ity after = apply_subst(s, type);
  auto ob = dict_obligation(after);
  // Still not a dictionary type under the trial, so there is nothing to hold against it.
  if (!ob) return true;
  auto tags = tags_of(ob->second);
  // One argument without a tag leaves the question open, and an open question passes.
  for (const auto& t : tags)
    if (!t) return true;
  // Compares with the state before the trial. If all the arguments had tags already, the trial did
  // not settle them, and the obligation passes here even if no implementation exists. For `Show
  // ?5` with 5 mapped to `Int`, the tag is new, so the implementations are consulted.
  auto before_ob = dict_obligation(deref(type));
  bool changed = false;
  for (size_t i = 0; i < tags.size() && !changed; ++i) {
    bool tagged_before = before_ob && i < before_ob->second.size() && type_tag(before_ob->second[i]).has_value();
    changed = !tagged_before;
  }
  if (!changed) return true;
  return implementation_may_exist(ctx, ob->first, ob->second);
}

// One-way matching: only the pattern's variables listed in `vars` may take a type, and the
// target's unknowns are not bound. The links are real and stay in place after a failure, so
// callers pass cells made for this one attempt.
bool match_go(const std::vector<TypeCell>& vars, const Ity& pattern, const Ity& target) {
  check_type_depth();
  // Both sides lose their lazy wrappers at every level, so laziness does not decide whether an
  // implementation matches.
  Ity p = deref_strip(pattern);
  Ity t = deref_strip(target);
  if (const auto* v = std::get_if<It::IVar>(&p->desc)) {
    for (const TypeCell& c : vars)
      if (c == v->cell) {
        // Once linked, the variable is followed by the deref above, so a second occurrence is
        // compared with the first type. `Pair a a` against `Pair Int Char` sets `a` to `Int`, then
        // fails on `Char`.
        c->set(Link{t});
        return true;
      }
    // A variable that is not one of the implementation's own cannot be assigned here.
    return false;
  }
  // A known type in the pattern needs the same one in the target: `Int` against an open `?7`
  // fails, which leaves the question for when `?7` is known. Computations are matched on their
  // results alone, and a quantified type in the pattern does not match.
  return std::visit(
      overloaded{
          [&](const It::Int&) { return std::holds_alternative<It::Int>(t->desc); },
          [&](const It::Double&) { return std::holds_alternative<It::Double>(t->desc); },
          [&](const It::Char&) { return std::holds_alternative<It::Char>(t->desc); },
          [&](const It::String&) { return std::holds_alternative<It::String>(t->desc); },
          [&](const It::ICon& c) {
            const auto* o = std::get_if<It::ICon>(&t->desc);
            return o && o->name == c.name;
          },
          [&](const It::IApp& a) {
            const auto* o = std::get_if<It::IApp>(&t->desc);
            return o && match_go(vars, a.head, o->head) && match_go(vars, a.arg, o->arg);
          },
          [&](const It::IDict& d) {
            const auto* o = std::get_if<It::IDict>(&t->desc);
            if (!o || o->iface != d.iface || o->args.size() != d.args.size()) return false;
            for (size_t i = 0; i < d.args.size(); ++i)
              if (!match_go(vars, d.args[i], o->args[i])) return false;
            return true;
          },
          [&](const It::IArrow& a) {
            const auto* o = std::get_if<It::IArrow>(&t->desc);
            return o && match_go(vars, a.arg, o->arg) && match_go(vars, a.result, o->result);
          },
          [&](const It::IComp& c) {
            const auto* o = std::get_if<It::IComp>(&t->desc);
            return o && match_go(vars, c.result, o->result);
          },
          [](const It::IVar&) { return false; },
          [](const It::ILazy&) { return false; },
          [](const It::IGen&) { return false; },
          [](const It::IForall&) { return false; },
      },
      p->desc);
}

void push_errors(const Tcx& ctx, const Diagnostics& errs) {
  // Goes from last to first because each push lands at the head; the batch thus keeps its own
  // order in the list.
  for (auto it = errs.rbegin(); it != errs.rend(); ++it) ctx->family_errors = ctx->family_errors.push(*it);
}

// Unifies a family hole with what it stands for, noting progress or the failure.
void settle_family(const Tcx& ctx, const FamilyHole& hole, const Ity& with) {
  // The callers drop the hole whether or not this succeeds, so a failed unification leaves its
  // errors once and is not tried again on the next pass. The progress flag is what makes
  // `improve_pending` run another pass.
  auto r = unify(ctx, hole.span, hole.hole, with);
  if (r.ok())
    ctx->family_progress = true;
  else
    push_errors(ctx, r.error());
}

// Arguments must be identical as they stand; nothing is unified to make them so.
bool same_application(const FamilyHole& a, const FamilyHole& b) {
  if (a.family != b.family || a.args.size() != b.args.size()) return false;
  for (size_t i = 0; i < a.args.size(); ++i)
    if (!ity_identical(a.args[i], b.args[i])) return false;
  return true;
}

// The survivors of a pass over `before`, behind any hole a unification of the pass added.
PList<FamilyHole> with_added_holes(const Tcx& ctx, const PList<FamilyHole>& before,
                                   const std::vector<FamilyHole>& survivors) {
  // Unifying during a pass may put new holes in front of the list, and writing back the survivors
  // alone would lose them. The walk collects entries until it meets the old list itself. With [a,
  // b] before, c added and b surviving, the result is [c, b].
  std::vector<FamilyHole> all;
  for (PList<FamilyHole> cur = ctx->family_holes; !cur.empty() && !PList<FamilyHole>::same(cur, before);
       cur = cur.tail())
    all.push_back(cur.head());
  all.insert(all.end(), survivors.begin(), survivors.end());
  return PList<FamilyHole>::from_vector(all);
}

}  // namespace res_instances_detail

bool constraints_ok(const Tcx& ctx, const Trial_subst& s) {
  // An empty substitution fixes nothing, so no obligation can change its verdict and the index is
  // not even built.
  if (s.empty()) return true;
  const ObligationIndex& index = res_instances_detail::obligation_index(ctx);
  // A hole headed by two of the bound metavariables comes up under both ids; it is judged once.
  std::unordered_set<int64_t> seen;
  // Only holes headed by a variable the trial binds are visited, and the first that fails settles
  // the answer.
  for (const auto& [id, bound] : s) {
    auto it = index.by_head.find(id);
    if (it == index.by_head.end()) continue;
    for (int64_t n : it->second) {
      if (!seen.insert(n).second) continue;
      const Rc<Ity_ref>* ref = ctx->dict_holes.find(n);
      if (ref && !res_instances_detail::obligation_passes(ctx, s, (*ref)->type)) return false;
    }
  }
  return true;
}

std::optional<std::string> refuted_candidate_constraint(const Tcx& ctx, const Trial_subst& s,
                                                        const std::vector<Ity>& constraints) {
  // Goes through the constraints from the last to the first, so when several are refuted the last
  // one is named.
  for (auto it = constraints.rbegin(); it != constraints.rend(); ++it) {
    auto ob = dict_obligation(apply_subst(s, *it));
    if (!ob) continue;
    auto tags = res_instances_detail::tags_of(ob->second);
    bool all = true;
    for (const auto& t : tags) all = all && t.has_value();
    // A refutation needs a tag for each argument. Unlike the pending obligations, there is no
    // comparison with an earlier state: these constraints belong to the candidate under trial.
    if (!all || implementation_may_exist(ctx, ob->first, ob->second)) continue;
    // The text is the interface name followed by the tags, such as `Show Int` if that is the
    // argument's tag.
    std::string text = ob->first.str();
    for (const auto& t : tags) text += " " + *t;
    return text;
  }
  return std::nullopt;
}

bool match_det(const std::vector<TypeCell>& vars, const Ity& pattern, const Ity& target) {
  return res_instances_detail::match_go(vars, pattern, target);
}

// Returns the first accepted implementation whose heads match, in the order of `impls`, without
// looking for a second. The result points into that table, so it must not be used once the table's
// entry is gone.
std::optional<InstanceMatch> match_instance(const Tcx& ctx, Sym iface, const ImplFilter& accept,
                                            const std::vector<Ity>& args) {
  for (const auto& [key, impl] : ctx->iface_env.impls) {
    if (impl.iface != iface || impl.head_types.size() != args.size() || !accept(impl)) continue;
    // The type variables of all the heads together, each once, so a variable shared by two heads
    // gets a single cell and must stand for the same type in both.
    std::vector<Sym> names;
    for (const CoreType& h : impl.head_types)
      for (Sym n : Dict_resolve::free_ty_vars(h))
        if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    TyVarEnv assignment;
    std::vector<TypeCell> cells;
    for (Sym n : names) {
      // New variables for each implementation: links left by a failed attempt stay with that
      // attempt and cannot affect the next one.
      Ity v = fresh_var(ctx, 0);
      cells.push_back(std::get<It::IVar>(v->desc).cell);
      assignment.emplace_back(n, v);
    }
    bool all = true;
    for (size_t i = 0; i < args.size() && all; ++i)
      all = match_det(cells, core_ty_to_ity_with_vars(assignment, {}, impl.head_types[i]), args[i]);
    // The assignment's variables are now linked to parts of the arguments. With head `List a` and
    // argument `List Int`, `a` stands for `Int` in whatever is converted under it.
    if (all) return InstanceMatch{&impl, std::move(assignment)};
  }
  return std::nullopt;
}

// Finds an implementation that defines the family, then converts its definition under the match.
// If `Elem` is defined as `a` for `List a`, a hole for `Elem (List Int)` becomes `Int`. No result
// covers both arguments still too open and no implementation at all.
std::optional<Ity> resolve_family(const Tcx& ctx, const FamilyHole& hole) {
  // Part of the match itself, so an implementation without an equation for this family is passed
  // over and does not end the search.
  auto defines = [&](const ImplInfo& impl) {
    for (const auto& [name, def] : impl.family_eqs)
      if (name == hole.family) return true;
    return false;
  };
  auto m = match_instance(ctx, hole.iface, defines, hole.args);
  if (!m) return std::nullopt;
  for (const auto& [name, def] : m->impl->family_eqs)
    if (name == hole.family) return core_ty_to_ity_with_vars(m->assignment, {}, def);
  return std::nullopt;
}

std::optional<std::vector<Ity>> reduce_assoc_effect(const Tcx& ctx, Sym effect, const Ity& arg) {
  const Sym* iface = ctx->associated_effects.find(effect);
  // Not an associated effect, so there is nothing to reduce.
  if (!iface) return std::nullopt;
  auto defines = [&](const ImplInfo& impl) {
    for (const auto& [name, labels] : impl.effect_rows)
      if (name == effect) return true;
    return false;
  };
  // A single argument is passed, and `match_instance` compares counts, so only implementations
  // with one head type can match.
  auto m = match_instance(ctx, *iface, defines, {arg});
  if (!m) return std::nullopt;
  for (const auto& [name, labels] : m->impl->effect_rows)
    if (name == effect) {
      // An implementation may define the effect with no labels; the empty list returned then means
      // reduced to nothing, which differs from no result.
      std::vector<Ity> out;
      out.reserve(labels.size());
      for (const CoreType& l : labels) out.push_back(core_ty_to_ity_with_vars(m->assignment, {}, l));
      return out;
    }
  return std::nullopt;
}

// Strict equality that binds nothing: two metavariables are identical only if they share a cell,
// and a lazy type differs from the type it wraps. Generalised variables, quantified types and
// computations count as different even from themselves, so applications that contain them are not
// merged.
bool ity_identical(const Ity& a, const Ity& b) {
  check_type_depth();
  Ity x = deref(a);
  Ity y = deref(b);
  return std::visit(
      overloaded{
          [&](const It::Int&) { return std::holds_alternative<It::Int>(y->desc); },
          [&](const It::Double&) { return std::holds_alternative<It::Double>(y->desc); },
          [&](const It::Char&) { return std::holds_alternative<It::Char>(y->desc); },
          [&](const It::String&) { return std::holds_alternative<It::String>(y->desc); },
          [&](const It::ILazy& l) {
            const auto* o = std::get_if<It::ILazy>(&y->desc);
            return o && ity_identical(l.type, o->type);
          },
          [&](const It::ICon& c) {
            const auto* o = std::get_if<It::ICon>(&y->desc);
            return o && o->name == c.name;
          },
          [&](const It::IVar& v) {
            const auto* o = std::get_if<It::IVar>(&y->desc);
            return o && o->cell == v.cell;
          },
          [&](const It::IApp& p) {
            const auto* o = std::get_if<It::IApp>(&y->desc);
            return o && ity_identical(p.head, o->head) && ity_identical(p.arg, o->arg);
          },
          [&](const It::IDict& d) {
            const auto* o = std::get_if<It::IDict>(&y->desc);
            if (!o || o->iface != d.iface || o->args.size() != d.args.size()) return false;
            for (size_t i = 0; i < d.args.size(); ++i)
              if (!ity_identical(d.args[i], o->args[i])) return false;
            return true;
          },
          [&](const It::IArrow& p) {
            const auto* o = std::get_if<It::IArrow>(&y->desc);
            return o && ity_identical(p.arg, o->arg) && ity_identical(p.result, o->result);
          },
          [](const It::IGen&) { return false; },
          [](const It::IForall&) { return false; },
          [](const It::IComp&) { return false; },
      },
      x->desc);
}

void merge_identical_families(const Tcx& ctx) {
  // Keeps the old list for the loop and as the marker by which `with_added_holes` recognises what
  // a unification adds meanwhile.
  PList<FamilyHole> before = ctx->family_holes;
  std::vector<FamilyHole> kept;
  for (const FamilyHole& h : before) {
    // Points into `kept`, which does not grow while the pointer is in use: a hole either has a
    // twin and is unified with it, or is appended. For two holes `?8` and `?9` that both stand for
    // `Elem ?1`, `?9` is unified with `?8` and the first remains.
    const FamilyHole* twin = nullptr;
    for (const FamilyHole& k : kept)
      if (res_instances_detail::same_application(h, k)) {
        twin = &k;
        break;
      }
    if (twin)
      res_instances_detail::settle_family(ctx, h, twin->hole);
    else
      kept.push_back(h);
  }
  // With no twin the list is as it was.
  if (kept.size() != before.size()) ctx->family_holes = res_instances_detail::with_added_holes(ctx, before, kept);
}

void reduce_families_once(const Tcx& ctx) {
  if (!ctx->has_families) return;
  merge_identical_families(ctx);
  // Read after the merge, which may have replaced the list; an older copy would bring merged holes
  // back.
  PList<FamilyHole> before = ctx->family_holes;
  std::vector<FamilyHole> stuck;
  // A hole is retried only if it was not tried before or one of the metavariables it waited for
  // has been linked. With an empty list of metavariables it stays stuck for good, since nothing in
  // its arguments can change any more.
  auto still_stuck = [](const FamilyHole& h) {
    if (!h.stuck_on) return false;
    for (const TypeCell& c : *h.stuck_on)
      if (!std::holds_alternative<Unbound>(c->state)) return false;
    return true;
  };
  bool changed = false;  // a hole settled, or stuck anew
  for (const FamilyHole& h : before) {
    if (still_stuck(h)) {
      stuck.push_back(h);
      continue;
    }
    // Set before the outcome is known, because a hole that stays stuck also has to be written back
    // with its new `stuck_on`.
    changed = true;
    if (auto reduced = resolve_family(ctx, h)) {
      res_instances_detail::settle_family(ctx, h, *reduced);
    } else {
      // Notes the open metavariables of all the arguments as they are now. They decide in
      // `still_stuck` whether the next pass tries the hole again.
      std::vector<TypeCell> metas;
      for (const Ity& a : h.args)
        for (TypeCell& c : free_metas(a)) metas.push_back(std::move(c));
      stuck.push_back(h);
      stuck.back().stuck_on = std::make_shared<const std::vector<TypeCell>>(std::move(metas));
    }
  }
  if (changed) ctx->family_holes = res_instances_detail::with_added_holes(ctx, before, stuck);
}

void improve_pending(const Tcx& ctx) {
  if (!ctx->has_families) return;
  // Settling one hole may fix the argument of another that the pass had already gone by, so passes
  // repeat until one makes no progress. The bound ends the loop even if progress goes on, and
  // holes left then simply stay in the list.
  for (int pass = 0; pass < 10000; ++pass) {
    // Cleared before each pass, so that it tells about that pass alone, merging included.
    ctx->family_progress = false;
    reduce_families_once(ctx);
    if (!ctx->family_progress) return;
  }
}

void install_family_hooks(const Tcx& ctx) {
  ctx->assoc_effect_reducer = reduce_assoc_effect;
  // The hook lives in the state it works on: it holds the state without owning it.
  Tcx_state* state = ctx.state.get();
  // An owning reference here would make the state keep itself alive through its own hook. The
  // counted one is made for the length of the call, so the hook may run only while the state
  // exists. The rest of `self` has its default values: the current scope and namespace are not
  // carried over.
  ctx->reduce_families_hook = [state] {
    Tcx self;
    self.state = Rc<Tcx_state>(state);
    improve_pending(self);
  };
}

}  // namespace Typechecker
}  // namespace zorv
