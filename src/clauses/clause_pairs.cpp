// Pairs of equations judged in tiers (pattern meet, shallow then deep normal forms, then the
// interpreter), the blame of a conflict, the overlap components, the lazy-order notes, and
// the verdict of each function of a program.
#include <algorithm>
#include <chrono>
#include <map>
#include <unordered_map>

#include "clauses/clause_analysis.h"
#include "clauses/clause_gen.h"
#include "clauses/clause_meet.h"
#include "eval/pp_value.h"
#include "eval/spec_equal.h"
#include "support/overloaded.h"

namespace zorv::Clauses {

namespace {

using Relabel = std::vector<std::pair<Sym, Sym>>;

// The order of first appearance decides which variable becomes a, which b and so on, hence a
// vector with a search instead of a set. Names without the $m prefix are left alone, since the
// meet didn't make them.
void collect_fresh(const CorePattern& p, std::vector<Sym>& out) {
  Core::check_depth(p->span);
  std::visit(overloaded{
                 [&](const Pat::Var& v) {
                   if (v.binder.name.view().starts_with("$m") &&
                       std::find(out.begin(), out.end(), v.binder.name) == out.end())
                     out.push_back(v.binder.name);
                 },
                 [&](const Pat::Con& c) {
                   for (const CorePattern& q : c.args) collect_fresh(q, out);
                 },
                 [&](const Pat::Cons& c) {
                   collect_fresh(c.head, out);
                   collect_fresh(c.tail, out);
                 },
                 [&](const Pat::Succ& s) { collect_fresh(s.pred, out); },
                 [&](const Pat::As& a) { collect_fresh(a.pattern, out); },
                 [&](const Pat::Annot& a) { collect_fresh(a.pattern, out); },
                 [](const auto&) {},
             },
             p->desc);
}

// Replaces a name at most once: the first matching entry wins and its result isn't looked up
// again, so a new label can't be renamed by a later entry. Spans and types carry over to the
// rebuilt nodes, and alias names stay as they are.
CorePattern rename_pat(const Relabel& r, const CorePattern& p) {
  Core::check_depth(p->span);
  auto again = [&](PatDesc d) { return make_rc<PatNode>(std::move(d), p->span, std::optional<CoreType>(p->aux)); };
  return std::visit(overloaded{
                        [&](const Pat::Var& v) -> CorePattern {
                          for (const auto& [from, to] : r)
                            if (from == v.binder.name) return again(Pat::Var{CoreBinder{to, v.binder.origin}});
                          return p;
                        },
                        [&](const Pat::Con& c) -> CorePattern {
                          std::vector<CorePattern> args;
                          for (const CorePattern& q : c.args) args.push_back(rename_pat(r, q));
                          return again(Pat::Con{c.key, std::move(args)});
                        },
                        [&](const Pat::Cons& c) -> CorePattern {
                          return again(Pat::Cons{rename_pat(r, c.head), rename_pat(r, c.tail)});
                        },
                        [&](const Pat::Succ& s) -> CorePattern { return again(Pat::Succ{rename_pat(r, s.pred)}); },
                        [&](const Pat::As& a) -> CorePattern { return again(Pat::As{a.name, rename_pat(r, a.pattern)}); },
                        [&](const Pat::Annot& a) -> CorePattern {
                          return again(Pat::Annot{rename_pat(r, a.pattern), a.type});
                        },
                        [&](const auto&) { return p; },
                    },
                    p->desc);
}

// The same relabelling must be applied to the tables as to the meet. Otherwise the substituted
// bodies would speak of $m1 while the witness call speaks of a.
Clause_term::Subst table_subst(const Relabel& r, const Clause_meet::Table& t) {
  Clause_term::Subst out;
  for (const auto& [name, p] : t) out.emplace_back(name, Clause_meet::pat_term(rename_pat(r, p)));
  return out;
}

std::vector<CorePattern> typed_patterns(const ClauseCtx& ctx, const std::optional<std::vector<CoreType>>& types,
                                        const std::vector<CorePattern>& ps) {
  return types ? Clause_gen::annotate(*ctx.data_env, *types, ps) : ps;
}

// Without a type for the function there are no argument types. Patterns then stay unannotated, and
// lazy_notes has no positions to look at.
std::optional<std::vector<CoreType>> arg_types_of(const ClauseFn& fn) {
  if (!fn.fn_type) return std::nullopt;
  return Clause_gen::arg_types(fn.arity, *fn.fn_type);
}

bool is_conflict(const PairVerdict& v) { return std::holds_alternative<Verdict::Conflict>(v); }

}  // namespace

// Counts through the alphabet and then adds a number: 0 is a, 25 is z, 26 is a1, 27 is b1 and 52
// is a2.
std::string readable_name(size_t k) {
  std::string s(1, char('a' + k % 26));
  if (k >= 26) s += std::to_string(k / 26);
  return s;
}

// The index is the tier stored in a verdict: 0 for shallow forms, 1 for deep ones and 2 for
// agreement in the concrete tier. A number outside 0 to 3 gives a question mark instead of reading
// past the table.
std::string cran_name(int tier) {
  static const char* const codes[] = {"S", "E", "C", "G"};
  return tier >= 0 && tier < 4 ? codes[tier] : "?";
}

// The reducer is shared through ctx, so it is reset before each term. Without that, the fuel spent
// on one side would shorten the work done on the other.
CoreTerm normalise(ClauseCtx& ctx, bool deep, const CoreTerm& t) {
  Clause_reduce::reset(ctx.reducer, deep ? deep_fuel : shallow_fuel, deep);
  return Clause_reduce::look(ctx.reducer, t);
}

// Tries the cheap shallow forms first and goes deep only when they aren't equal up to the names of
// bound variables. The tier in Same records which attempt succeeded. What neither settles comes
// back as Residual with the shallow forms, which end up in the report.
AltOutcome discharge(ClauseCtx& ctx, bool unguarded, const CoreTerm& l, const CoreTerm& r) {
  const CoreTerm l0 = normalise(ctx, false, l), r0 = normalise(ctx, false, r);
  if (Clause_term::alpha({}, l0, r0)) return Alt::Same{0};
  const CoreTerm l1 = normalise(ctx, true, l), r1 = normalise(ctx, true, r);
  if (Clause_term::alpha({}, l1, r1)) return Alt::Same{1};
  // Differing forms are a conflict only without guards. With a guard on either side, the two
  // alternatives may never apply to the same arguments, so the difference proves nothing yet.
  if (unguarded && Clause_reduce::differs(ctx.reducer, l1, r1)) return Alt::Differ{l1, r1};
  return Alt::Residual{l0, r0};
}

// A type is indexed when a constructor's result isn't simply the type applied to its own
// parameters in order. For a type T with one parameter a, a constructor returning T a is plain,
// while one returning T Nat makes T indexed. A type name not found in the environment counts as
// plain.
bool indexed_type(const DataEnv& env, Sym type_name) {
  const std::vector<Sym>* keys = env.type_constructors.find(type_name);
  const std::vector<Sym>* params = env.type_params.find(type_name);
  if (!keys || !params) return false;
  for (const Sym& key : *keys) {
    const ConstructorInfo* info = env.constructors_by_key.find(key);
    if (!info) continue;
    if (info->result_args.size() != params->size()) return true;
    for (size_t i = 0; i < params->size(); ++i) {
      const auto* v = std::get_if<Ty::Var>(&info->result_args[i]->desc);
      if (!v || v->name != (*params)[i]) return true;
    }
  }
  return false;
}

// One constructor of an indexed type at any depth is enough. analyse_pair then gives up on the
// pair before comparing any bodies.
bool touches_indexed(const DataEnv& env, const CorePattern& p) {
  return std::visit(overloaded{
                        [&](const Pat::Con& c) {
                          if (const ConstructorInfo* info = env.constructors_by_key.find(c.key))
                            if (indexed_type(env, info->type_name)) return true;
                          return std::any_of(c.args.begin(), c.args.end(),
                                             [&](const CorePattern& q) { return touches_indexed(env, q); });
                        },
                        [&](const Pat::Cons& c) { return touches_indexed(env, c.head) || touches_indexed(env, c.tail); },
                        [&](const Pat::Succ& s) { return touches_indexed(env, s.pred); },
                        [&](const Pat::As& a) { return touches_indexed(env, a.pattern); },
                        [&](const Pat::Annot& a) { return touches_indexed(env, a.pattern); },
                        [](const auto&) { return false; },
                    },
                    p->desc);
}

// Equality of patterns up to the names of variables. Annotations and aliases are peeled off both
// sides first, and a wildcard equals a variable.
bool same_shape(const CorePattern& p, const CorePattern& q) {
  if (const auto* a = std::get_if<Pat::Annot>(&p->desc)) return same_shape(a->pattern, q);
  if (const auto* a = std::get_if<Pat::Annot>(&q->desc)) return same_shape(p, a->pattern);
  if (const auto* a = std::get_if<Pat::As>(&p->desc)) return same_shape(a->pattern, q);
  if (const auto* a = std::get_if<Pat::As>(&q->desc)) return same_shape(p, a->pattern);
  auto open = [](const CorePattern& x) {
    return std::holds_alternative<Pat::Wild>(x->desc) || std::holds_alternative<Pat::Var>(x->desc);
  };
  // An open pattern matches only another open one: x against S y is false, since the second
  // accepts fewer values.
  if (open(p) || open(q)) return open(p) && open(q);
  // Past this test both sides hold the same alternative of the variant, which is what lets the
  // std::get calls below succeed. It also means that Zero and the integer literal 0 count as
  // different.
  if (p->desc.index() != q->desc.index()) return false;
  return std::visit(
      overloaded{
          [](const Pat::Zero&) { return true; }, [](const Pat::EmptyString&) { return true; },
          [&](const Pat::IntLit& x) { return x.value == std::get<Pat::IntLit>(q->desc).value; },
          [&](const Pat::DecimalLit& x) { return x.value == std::get<Pat::DecimalLit>(q->desc).value; },
          [&](const Pat::StringLit& x) { return x.value == std::get<Pat::StringLit>(q->desc).value; },
          [&](const Pat::CharLit& x) { return x.code_point == std::get<Pat::CharLit>(q->desc).code_point; },
          [&](const Pat::Con& x) {
            const auto& y = std::get<Pat::Con>(q->desc);
            if (x.key != y.key || x.args.size() != y.args.size()) return false;
            for (size_t i = 0; i < x.args.size(); ++i)
              if (!same_shape(x.args[i], y.args[i])) return false;
            return true;
          },
          [&](const Pat::Succ& x) { return same_shape(x.pred, std::get<Pat::Succ>(q->desc).pred); },
          [&](const Pat::Cons& x) {
            const auto& y = std::get<Pat::Cons>(q->desc);
            return same_shape(x.head, y.head) && same_shape(x.tail, y.tail);
          },
          [](const auto&) { return false; },
      },
      p->desc);
}

// A row covers a call when meeting the two leaves the call as general as it was. For the call S x,
// the row n meets it as S $m1, the same shape, so it covers. The row S (S k) narrows the call to S
// (S $m1), so some instances match and others don't, and the answer is Unknown.
CoverResult covers_row(const std::vector<CorePattern>& ps, const std::vector<CorePattern>& call) {
  if (ps.size() != call.size()) return Cover::Unknown{};
  Clause_meet::Rows met = Clause_meet::rows(ps, call);
  if (met.outcome == Clause_meet::Outcome::Disjoint) return Cover::NoCover{};
  if (met.outcome == Clause_meet::Outcome::Undecided || met.meets.size() != call.size()) return Cover::Unknown{};
  for (size_t i = 0; i < call.size(); ++i)
    if (!same_shape(met.meets[i], call[i])) return Cover::Unknown{};
  return Cover::Covers{Clause_meet::subst_of(met.left)};
}

// Settles one pair by stages, each run only if the earlier ones left it open. The equations' own
// numbers go into i and j, and compute_blame later uses them to find the equations again.
ClausePair analyse_pair(ClauseCtx& ctx, const ClauseFn& fn, const std::optional<std::vector<CoreType>>& types,
                        const ClauseEquation& ei, const ClauseEquation& ej) {
  ClausePair out;
  out.i = ei.index;
  out.j = ej.index;
  out.guarded = ei.guarded || ej.guarded;
  Clause_meet::Rows met =
      Clause_meet::rows(typed_patterns(ctx, types, ei.patterns), typed_patterns(ctx, types, ej.patterns));
  // No value reaches both equations, so their bodies needn't be compared and the verdict keeps its
  // initial value.
  if (met.outcome == Clause_meet::Outcome::Disjoint) return out;
  if (met.outcome == Clause_meet::Outcome::Undecided) {
    out.verdict = Verdict::Undecidable{"literal_overload"};
    return out;
  }
  for (const CorePattern& p : met.meets)
    if (touches_indexed(*ctx.data_env, p)) {
      out.verdict = Verdict::Undecidable{"indexed_type"};
      return out;
    }
  std::vector<Sym> fresh;
  // The meet is walked before the tables, so the letters run in the order they are read in the
  // witness, as in f a (S b).
  for (const CorePattern& p : met.meets) collect_fresh(p, fresh);
  for (const auto& [name, p] : met.left) collect_fresh(p, fresh);
  for (const auto& [name, p] : met.right) collect_fresh(p, fresh);
  Relabel relabel;
  for (size_t k = 0; k < fresh.size(); ++k) relabel.emplace_back(fresh[k], Sym(readable_name(k)));
  std::vector<CorePattern> meet;
  for (const CorePattern& p : met.meets) meet.push_back(rename_pat(relabel, p));
  const Clause_term::Subst left = table_subst(relabel, met.left), right = table_subst(relabel, met.right);
  // The symbolic witness and meet are stored now, so that they serve a symbolic conflict or an
  // undecided pair. A conflict found by trials replaces both further down.
  out.witness = Clause_meet::call(fn.name, meet);
  out.meet = MeetContext{meet, left, right};

  std::vector<AltOutcome> outcomes;
  // Each alternative of one equation is compared with each of the other. The two substitutions
  // rewrite both bodies over the variables of the shared meet, which makes them comparable even
  // where the equations name their arguments differently.
  for (const ClauseAlternative& a : ei.alternatives)
    for (const ClauseAlternative& b : ej.alternatives)
      outcomes.push_back(discharge(ctx, !a.guard && !b.guard, Clause_term::subst(left, a.body),
                                   Clause_term::subst(right, b.body)));
  auto has = [&](auto pred) { return std::any_of(outcomes.begin(), outcomes.end(), pred); };
  // A single proven difference decides the pair, whatever the other combinations gave. The blame
  // is left empty here and filled in by examine_fn.
  if (has([](const AltOutcome& o) { return std::holds_alternative<Alt::Differ>(o); })) {
    out.verdict = Verdict::Conflict{1, {}};
    return out;
  }
  if (!has([](const AltOutcome& o) { return std::holds_alternative<Alt::Residual>(o); })) {
    // The verdict reports the highest tier that was needed: outcomes of Same 0 and Same 1 together
    // give Agree 1.
    const bool deep = has([](const AltOutcome& o) {
      const auto* s = std::get_if<Alt::Same>(&o);
      return s && s->tier == 1;
    });
    out.verdict = Verdict::Agree{deep ? 1 : 0};
    return out;
  }
  Verdict::Undecided undecided;
  for (const AltOutcome& o : outcomes)
    if (const auto* r = std::get_if<Alt::Residual>(&o))
      undecided.residuals.emplace_back(Clause_term::pp(r->left), Clause_term::pp(r->right));
  // The flag lives in the shared context, so an interruption during an earlier pair would
  // otherwise be reported for this one too.
  ctx.interrupted = false;
  TierResult tier = concrete_tier(ctx, fn, types, ei, ej, meet, left, right);
  std::visit(overloaded{
                 [&](const Tier::AllAgree&) { out.verdict = Verdict::Agree{2}; },
                 [&](const Tier::NoTrial&) {
                   out.verdict = undecided;
                   out.interrupted = ctx.interrupted;
                 },
                 [&](const Tier::Inconclusive& n) {
                   out.verdict = undecided;
                   out.trials = n.n;
                   out.interrupted = ctx.interrupted;
                 },
                 [&](const Tier::Found& f) {
                   out.verdict = Verdict::Conflict{f.tier, {}};
                   out.witness = Clause_meet::call(fn.name, f.patterns);
                   // Patterns and substitutions are replaced together, because compute_blame
                   // applies these substitutions to the bodies and prints these patterns as the
                   // call.
                   out.meet = MeetContext{f.patterns, f.left, f.right};
                 },
             },
             tier);
  return out;
}

// Follows first-match order: equations from the top, and within each its alternatives in turn. An
// equation whose guards are all false falls through to the next one.
std::optional<Winner> winner_at(ClauseCtx& ctx, const ClauseFn& fn, const std::vector<CorePattern>& call) {
  for (const ClauseEquation& eq : fn.equations) {
    CoverResult c = covers_row(eq.patterns, call);
    if (std::holds_alternative<Cover::NoCover>(c)) continue;
    // An equation that might match stops the search. Skipping it could name a later equation as
    // the winner when this one would have taken the call.
    if (std::holds_alternative<Cover::Unknown>(c)) return std::nullopt;
    const Clause_term::Subst& s = std::get<Cover::Covers>(c).subst;
    for (size_t a = 0; a < eq.alternatives.size(); ++a) {
      const Tri holds = guard_holds(&ctx.check_limits, ctx, eq.alternatives[a].guard, s);
      if (holds == Tri::Unknown) return std::nullopt;
      if (holds == Tri::True) return Winner{eq.index, a, s};
    }
  }
  return std::nullopt;
}

// Reports which equations disagree with the one that actually answers the call under first-match
// order. That winner may be a third equation, in which case both members of the pair can be
// blamed. An empty result means that no blame could be established, not that the conflict is
// withdrawn.
std::vector<Blame> compute_blame(ClauseCtx& ctx, const ClauseFn& fn, const ClausePair& pair) {
  if (!pair.meet) return {};
  const MeetContext& m = *pair.meet;
  const std::string call = Clause_meet::call(fn.name, m.patterns);
  // Equation numbers start at 1 while the vector starts at 0.
  const ClauseEquation& ei = fn.equations[size_t(pair.i - 1)];
  const ClauseEquation& ej = fn.equations[size_t(pair.j - 1)];
  std::vector<Blame> out;
  if (Clause_meet::closed_all(m.patterns)) {
    std::optional<Winner> w = winner_at(ctx, fn, m.patterns);
    if (!w) return {};
    const ClauseEquation& weq = fn.equations[size_t(w->equation - 1)];
    const Side winner_side{&fn, &weq, m.patterns};
    const std::optional<Value> truth =
        run_side(&ctx.check_limits, ctx, Clause_term::subst(w->subst, weq.alternatives[w->alternative].body),
                 &winner_side)
            .value;
    if (!truth) return {};
    const std::string truth_text = Pp_value::to_string(*truth);
    for (const auto& [eq, s] : {std::pair{&ei, &m.left}, std::pair{&ej, &m.right}}) {
      // The winner defines the right answer, so it can't be blamed for differing from it.
      if (eq->index == w->equation) continue;
      const ClauseAlternative* chosen = nullptr;
      // Only the first alternative whose guard is known to hold speaks for the equation. With
      // none, the equation makes no claim about this call and is passed over.
      for (const ClauseAlternative& alt : eq->alternatives)
        if (guard_holds(&ctx.check_limits, ctx, alt.guard, *s) == Tri::True) {
          chosen = &alt;
          break;
        }
      if (!chosen) continue;
      const Side side{&fn, eq, m.patterns};
      Ran ran = run_side(&ctx.check_limits, ctx, Clause_term::subst(*s, chosen->body), &side);
      // A run that doesn't end has no value to print, so the claim text stays empty and the
      // details travel in the last field.
      if (ran.endless) {
        out.push_back(Blame{eq->index, w->equation, call, truth_text, "", std::move(*ran.endless)});
        continue;
      }
      const std::optional<Value>& claim = ran.value;
      if (!claim) continue;
      // Blame needs a definite difference. Values that can't be told apart by val_equal add
      // nothing.
      if (std::holds_alternative<Spec_equal::Different>(Spec_equal::val_equal(*claim, *truth)))
        out.push_back(Blame{eq->index, w->equation, call, truth_text, Pp_value::to_string(*claim), {}});
    }
    return out;
  }
  // A call with variables: the first covering equation, when it has one unguarded
  // alternative, is compared symbolically with the two of the pair.
  int winner = 0;
  Clause_term::Subst ws;
  for (const ClauseEquation& eq : fn.equations) {
    CoverResult c = covers_row(eq.patterns, m.patterns);
    if (std::holds_alternative<Cover::NoCover>(c)) continue;
    if (std::holds_alternative<Cover::Unknown>(c) || eq.guarded) return {};
    winner = eq.index;
    // The pair's own equations keep the substitutions that belong to m.patterns, so their bodies
    // use the same variable names as the printed call.
    ws = eq.index == ei.index ? m.left : eq.index == ej.index ? m.right : std::get<Cover::Covers>(c).subst;
    break;
  }
  // Equation numbers start at 1, so 0 means that no row covered the call.
  if (winner == 0) return {};
  const ClauseEquation& weq = fn.equations[size_t(winner - 1)];
  if (weq.alternatives.size() != 1 || weq.alternatives[0].guard) return {};
  const CoreTerm truth = normalise(ctx, true, Clause_term::subst(ws, weq.alternatives[0].body));
  const std::string truth_text = Clause_term::pp(truth);
  for (const auto& [eq, s] : {std::pair{&ei, &m.left}, std::pair{&ej, &m.right}}) {
    if (eq->index == winner || eq->alternatives.size() != 1 || eq->alternatives[0].guard) continue;
    const CoreTerm claim = normalise(ctx, true, Clause_term::subst(*s, eq->alternatives[0].body));
    // Both terms are deep normal forms here. Failing to be equal isn't enough; differs must find a
    // real difference before the equation is named.
    if (Clause_reduce::differs(ctx.reducer, truth, claim))
      out.push_back(Blame{eq->index, winner, call, truth_text, Clause_term::pp(claim), {}});
  }
  return out;
}

// Union-find over equations 1 to n, with slot 0 unused. For n = 4 and edges 1-2 and 2-4 the result
// is {1, 2, 4} and {3}; an equation without an edge forms a group of its own.
std::vector<std::vector<int>> components(int n, const std::vector<std::pair<int, int>>& edges) {
  std::vector<int> parent(size_t(n) + 1);
  for (int e = 0; e <= n; ++e) parent[size_t(e)] = e;
  auto find = [&](int e) {
    int r = e;
    while (parent[size_t(r)] != r) r = parent[size_t(r)];
    // Points each node on the path straight at the root, which keeps later searches short. The
    // next node is saved first because the link to it is overwritten.
    while (parent[size_t(e)] != r) {
      const int next = parent[size_t(e)];
      parent[size_t(e)] = r;
      e = next;
    }
    return r;
  };
  for (const auto& [a, b] : edges) {
    const int ra = find(a), rb = find(b);
    if (ra != rb) parent[size_t(ra)] = rb;
  }
  std::unordered_map<int, std::vector<int>> groups(8);
  for (int e = 1; e <= n; ++e) groups[find(e)].push_back(e);
  std::vector<std::vector<int>> out;
  for (auto& [root, g] : groups) {
    std::sort(g.begin(), g.end());
    out.push_back(std::move(g));
  }
  // An unordered map gives its groups in no fixed order, so they are sorted to make the report
  // repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// Tells whether matching has to look at the argument. An alias or annotation around a variable
// doesn't, while any literal or constructor does.
bool inspects(const CorePattern& p) {
  return std::visit(overloaded{
                        [](const Pat::Wild&) { return false; }, [](const Pat::Var&) { return false; },
                        [](const Pat::As& a) { return inspects(a.pattern); },
                        [](const Pat::Annot& a) { return inspects(a.pattern); },
                        [](const auto&) { return true; },
                    },
                    p->desc);
}

}  // namespace

// Finds lazy arguments that one equation examines and another ignores. With the rows f x 0 and f x
// y and a lazy second argument, the note names equations 1 and 2 at position 2 with the call f _
// ⊥. It is forced because the first equation is tried earlier and evaluates an argument the second
// never needs.
std::vector<LazyNote> lazy_notes(const ClauseFn& fn, const std::optional<std::vector<CoreType>>& types) {
  std::vector<LazyNote> out;
  if (!types) return out;
  const std::vector<ClauseEquation>& eqs = fn.equations;
  for (size_t k = 0; k < types->size(); ++k) {
    // Only lazy positions can hold an argument that is still unevaluated when matching begins.
    if (!std::holds_alternative<Ty::Lazy>((*types)[k]->desc)) continue;
    for (size_t a = 0; a < eqs.size(); ++a)
      for (size_t b = 0; b < eqs.size(); ++b) {
        if (a == b || eqs[a].patterns.size() <= k || eqs[b].patterns.size() <= k) continue;
        if (!inspects(eqs[a].patterns[k]) || inspects(eqs[b].patterns[k])) continue;
        const std::vector<CorePattern> pa(eqs[a].patterns.begin(), eqs[a].patterns.begin() + long(k));
        const std::vector<CorePattern> pb(eqs[b].patterns.begin(), eqs[b].patterns.begin() + long(k));
        // Only the arguments before k are met, because they decide whether matching can reach
        // position k in both rows. At k = 0 both prefixes are empty and the rows meet trivially.
        Clause_meet::Rows met = Clause_meet::rows(pa, pb);
        if (met.outcome == Clause_meet::Outcome::Disjoint) continue;
        // An undecided prefix still yields a note, with the patterns of the equation that ignores
        // the argument standing in for the meet.
        const std::vector<CorePattern>& prefix = met.outcome == Clause_meet::Outcome::Meets ? met.meets : pb;
        std::string call = fn.name;
        for (const CorePattern& p : prefix) call += " " + Clause_meet::atom(p);
        call += " ⊥";
        for (size_t x = k + 1; x < eqs[b].patterns.size(); ++x) call += " " + Clause_meet::atom(eqs[b].patterns[x]);
        out.push_back(LazyNote{int(a) + 1, int(b) + 1, int(k) + 1, call, a < b});
      }
  }
  return out;
}

// Compares the pairs first, then derives blame, components and lazy notes from them, and finally
// picks one verdict by precedence. Three equations give the pairs 1-2, 1-3 and 2-3.
ClauseFnResult examine_fn(ClauseCtx& ctx, const ClauseFn& fn) {
  const std::optional<std::vector<CoreType>> types = arg_types_of(fn);
  reset_for_fn(ctx);
  ClauseFnResult r{fn, {}, {}, FnVerdict::AllDisjoint, {}};
  const size_t n = fn.equations.size();
  // Written as i + 1 < n because n is unsigned: n - 1 would wrap around to a huge bound for a
  // function without equations.
  for (size_t i = 0; i + 1 < n; ++i)
    for (size_t j = i + 1; j < n; ++j) r.pairs.push_back(analyse_pair(ctx, fn, types, fn.equations[i], fn.equations[j]));
  for (ClausePair& p : r.pairs)
    if (auto* c = std::get_if<Verdict::Conflict>(&p.verdict); c && c->blame.empty()) c->blame = compute_blame(ctx, fn, p);
  std::vector<std::pair<int, int>> edges;
  for (const ClausePair& p : r.pairs)
    if (!std::holds_alternative<Verdict::Disjoint>(p.verdict)) edges.emplace_back(p.i, p.j);
  r.components = components(int(n), edges);
  r.lazy_notes = lazy_notes(fn, types);
  auto any_pair = [&](auto pred) { return std::any_of(r.pairs.begin(), r.pairs.end(), pred); };
  // The order of these tests is the precedence of the verdicts. An effectful function gets no
  // judgement whatever its pairs say, and a forced lazy note outranks disjointness, since order
  // can matter for evaluation even where no values overlap. Undetermined is what remains when a
  // pair is open and none conflicts.
  if (fn.effectful)
    r.verdict = FnVerdict::NotApplicable;
  else if (std::any_of(r.lazy_notes.begin(), r.lazy_notes.end(), [](const LazyNote& l) { return l.forced; }))
    r.verdict = FnVerdict::NotIndependent;
  else if (edges.empty())
    r.verdict = FnVerdict::AllDisjoint;
  else if (any_pair([](const ClausePair& p) { return is_conflict(p.verdict); }))
    r.verdict = FnVerdict::NotIndependent;
  else if (std::all_of(r.pairs.begin(), r.pairs.end(), [](const ClausePair& p) {
             return std::holds_alternative<Verdict::Disjoint>(p.verdict) ||
                    std::holds_alternative<Verdict::Agree>(p.verdict);
           }))
    r.verdict = FnVerdict::Independent;
  else
    r.verdict = FnVerdict::Undetermined;
  return r;
}

// An empty file name or an absent function puts no limit on that part of the selection.
bool group_selected(const Clause_sites::ClauseGroup& g, const std::string& file,
                    const std::optional<std::string>& function) {
  auto base = [](const std::string& f) {
    const size_t slash = f.find_last_of('/');
    return slash == std::string::npos ? f : f.substr(slash + 1);
  };
  // Comparing base names lets lib/list.x select a group recorded under src/list.x, so the caller
  // needn't repeat the recorded path.
  if (!file.empty() && file != g.file && base(file) != base(g.file)) return false;
  if (function) {
    const size_t dot = g.name.rfind('.');
    const std::string last = dot == std::string::npos ? g.name : g.name.substr(dot + 1);
    // Either the full dotted name or its last part will do: both A.B.map and map select A.B.map.
    if (g.name != *function && last != *function) return false;
  }
  // Names with a dollar sign are left out even when asked for by name.
  return g.name.find('$') == std::string::npos;
}

// One context serves all the selected groups, and examine_fn resets it for each function. A group
// that can't be rebuilt or nests too deeply is listed with its reason, and the loop goes on to the
// next.
ClauseOutcome examine(const DataEnv& env, const CoreTerm& program, const std::vector<BindingGroup>& outer,
                      const std::string& file, const std::optional<std::string>& function, int64_t trials,
                      const std::function<Span(const Span&)>& remap, const errors::Catalog* progress) {
  const auto start = std::chrono::steady_clock::now();
  ClauseOutcome out;
  const Bindings bindings = collect_bindings(program);
  const Types types = collect_types(program);
  const std::vector<BindingGroup> own = top_groups(program);
  ClauseCtx ctx = make_ctx(env, outer, own, trials);
  ctx.progress = progress;
  for (const Clause_sites::ClauseGroup& g : Clause_sites::of_last()) {
    if (!group_selected(g, file, function)) continue;
    Rebuilt rebuilt = rebuild(bindings, types, g);
    if (const auto* u = std::get_if<Unrecognised>(&rebuilt)) {
      out.unrecognised.emplace_back(g.name, u->reason);
      continue;
    }
    ClauseFn& fn = std::get<ClauseFn>(rebuilt);
    // This has to come before examine_fn, which copies fn into its result; a later change would
    // not reach the copy.
    if (remap) fn.span = remap(fn.span);
    std::optional<ClauseFnResult> result;
    // The result is handed out through the captured optional because the guard's own return value
    // is the failure. It is read only when no failure came back.
    std::optional<Unrecognised> deep = guarded_by_depth(fn.name, [&] { result = examine_fn(ctx, fn); });
    if (deep)
      out.unrecognised.emplace_back(g.name, deep->reason);
    else
      out.results.push_back(std::move(*result));
  }
  out.elapsed_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return out;
}

}  // namespace zorv::Clauses
