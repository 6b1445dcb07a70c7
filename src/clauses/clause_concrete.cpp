// The analysis context and concrete evaluation: terms run on the interpreter inside the
// program's definitions under one step budget per function, guards and results compared,
// random calls drawn from the pair's own seed and the counterexample shrunk.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>

#include "clauses/clause_analysis.h"
#include "clauses/clause_gen.h"
#include "clauses/clause_meet.h"
#include "eval/eval.h"
#include "eval/rt.h"
#include "eval/spec_equal.h"
#include "support/overloaded.h"

namespace zorv::Clauses {

namespace {

// Thrown by the sealed host; the evaluation it interrupts gives no value.
struct Refused_effect {};

}  // namespace

// Each hook throws before doing anything, and eval_now turns the exception into a missing value.
// They stop the effects pure_term cannot see, such as one reached through a variable's definition.
HostIo sealed_host() {
  HostIo io;
  io.print_line = [](std::string_view) { throw Refused_effect{}; };
  io.put_str = [](std::string_view) { throw Refused_effect{}; };
  io.read_line = []() -> std::optional<std::string> { throw Refused_effect{}; };
  io.get_args = []() -> std::vector<std::string> { throw Refused_effect{}; };
  io.clock_millis = []() -> Value { throw Refused_effect{}; };
  io.render_scene = [](bool, Value) { throw Refused_effect{}; };
  io.run_universe = [](bool, Value) { throw Refused_effect{}; };
  io.sys = [](std::string_view, std::span<const Value>) -> Value { throw Refused_effect{}; };
  return io;
}

RunLimits analysis_limits(int64_t steps) {
  RunLimits r = Eval::default_limits();
  r.budget_steps = steps;
  r.budget_ms = eval_ms;
  r.test = false;
  r.host = LimitHost::cli;
  r.steps_origin = r.ms_origin = r.depth_origin = LimitOrigin::default_;
  r.io = sealed_host();
  return r;
}

ClauseCtx make_ctx(const DataEnv& env, const std::vector<BindingGroup>& outer, const std::vector<BindingGroup>& own,
                   int64_t trials) {
  std::vector<BindingGroup> all = outer;
  all.insert(all.end(), own.begin(), own.end());
  // The reducer is made from the list before it is moved into wrap_node below. One check may use
  // the whole function budget, while a random trial gets a share: 100 trials get 1,000,000 steps
  // each. The inner max avoids a division by zero, the outer one a share of zero.
  ClauseCtx ctx{Clause_reduce::make(env, all, deep_fuel), &env, CoreTerm(), analysis_limits(fn_budget),
                analysis_limits(std::max<int64_t>(1, fn_budget / std::max<int64_t>(1, trials))), trials};
  // One node for both levels: the program's groups come after the Prelude's, so each name
  // resolves as under two nested nodes, and the interpreter compiles the items once.
  if (!all.empty()) ctx.wrap_node = Core::mk(Kind::LetTop{std::move(all), Core::mk(Kind::StringLit{""})});
  return ctx;
}

void reset_for_fn(ClauseCtx& ctx) {
  ctx.budget = fn_budget;
  ctx.interrupted = false;
}

// Puts t where the stored node has its placeholder body and leaves that node unchanged. With no
// groups there is no node, and t comes back as it is.
CoreTerm wrap(const ClauseCtx& ctx, const CoreTerm& t) {
  if (!ctx.wrap_node) return t;
  return Core::mk(Kind::LetTop{std::get<Kind::LetTop>(ctx.wrap_node->kind).groups, t}, t->span);
}

// Answers false at the first effect it meets: a System operation, a listed input or output
// primitive, a Handle or a Do. A variable counts as pure without its definition being followed, so
// true speaks for the written term only and the sealed host is still needed. check_depth can throw
// on a deep term, which eval_now takes as no answer.
bool pure_term(const CoreTerm& t) {
  Core::check_depth(t->span);
  auto all = [](const std::vector<CoreTerm>& ts) { return std::all_of(ts.begin(), ts.end(), pure_term); };
  return std::visit(
      overloaded{
          [](const Kind::IntLit&) { return true; }, [](const Kind::DoubleLit&) { return true; },
          [](const Kind::CharLit&) { return true; }, [](const Kind::StringLit&) { return true; },
          [](const Kind::Var&) { return true; }, [](const Kind::DictHole&) { return true; },
          [](const Kind::Hole&) { return true; },
          [](const Kind::Known& k) -> bool { Core::ref_after_typing(k.name); },
          [&](const Kind::Con& c) { return all(c.args); },
          [](const Kind::Delay& d) { return pure_term(d.term); },
          [](const Kind::Force& f) { return pure_term(f.term); },
          [](const Kind::Annot& a) { return pure_term(a.term); },
          [](const Kind::Site& s) { return pure_term(s.term); },
          [](const Kind::App& a) { return pure_term(a.fn) && pure_term(a.arg); },
          [](const Kind::Lam& l) { return pure_term(l.body); },
          [](const Kind::Let& l) { return pure_term(l.rhs) && pure_term(l.body); },
          [](const Kind::LetRec& l) {
            return pure_term(l.body) &&
                   std::all_of(l.bindings.begin(), l.bindings.end(), [](const auto& b) { return pure_term(b.rhs); });
          },
          [](const Kind::LetTop& l) {
            for (const BindingGroup& g : l.groups)
              for (const CoreBinding& b : g.bindings)
                if (!pure_term(b.rhs)) return false;
            return pure_term(l.body);
          },
          [&](const Kind::Prim& p) {
            if (std::holds_alternative<Prim::Sys>(p.prim)) return false;
            if (const auto* b = std::get_if<Prim::Basic>(&p.prim)) switch (b->op) {
                case Prim::Op::printLine: case Prim::Op::putStr: case Prim::Op::readLine: case Prim::Op::getArgs: case Prim::Op::clockMillis:
                case Prim::Op::renderScene: case Prim::Op::runUniverse: return false;
                default: break;
              }
            return all(p.args);
          },
          [](const Kind::Case& c) {
            return pure_term(c.scrutinee) &&
                   std::all_of(c.arms.begin(), c.arms.end(), [](const CaseArm& a) { return pure_term(a.body); });
          },
          [&](const Kind::CaseMulti& c) {
            return all(c.scrutinees) &&
                   std::all_of(c.rows.begin(), c.rows.end(), [](const CaseRow& r) { return pure_term(r.body); });
          },
          [](const Kind::Handle&) { return false; }, [](const Kind::Do&) { return false; },
      },
      t->kind);
}

// Gives a value only for a pure term that finishes within its limits without an error.
// ctx.interrupted marks a limit or a spent budget; it is set here but not cleared, so a caller
// that wants the answer for one run must clear it first, as run_side does.
std::optional<Value> eval_now(const RunLimits* limits, ClauseCtx& ctx, const CoreTerm& t) {
  const RunLimits& base = limits ? *limits : ctx.check_limits;
  bool pure = false;
  try {
    pure = pure_term(t);
  } catch (const Core_too_deep&) {
    return std::nullopt;
  }
  if (!pure) return std::nullopt;
  if (ctx.budget <= 0) {
    ctx.interrupted = true;
    return std::nullopt;
  }
  // The smaller of the caller's limit and what the function has left, so one evaluation is not
  // granted more than the shared budget holds.
  const int64_t granted = std::min(ctx.budget, base.budget_steps);
  RunLimits lim = base;
  lim.budget_steps = granted;
  int64_t counter = granted;
  std::optional<Value> out;
  try {
    const Code* code = ctx.wrap_node ? Rt::compile_with_body(ctx.wrap_node, t) : Rt::compile_closed(t);
    Eval::Eval_result r = Eval::eval_code(code, lim, &counter, true);
    if (r.ok())
      out = r.value();
    else if (Eval::wall_of_diagnostic(r.error()))
      ctx.interrupted = true;
  } catch (...) {
    // An exception of the evaluation (a refused effect, an exit request, anything else)
    // leaves this one question open.
  }
  // Charges the steps used, after a caught exception too: a grant of 1,000,000 with 400,000 left
  // in the counter takes 600,000 off the budget. The max keeps a negative difference from adding
  // steps.
  ctx.budget -= std::max<int64_t>(0, granted - counter);
  return out;
}

namespace {

bool is_bare(Value v, Sym key) { return v.is(VKind::Con) && v.con_arity() == 0 && v.con_key() == key; }

CoreTerm subst_in(const Clause_term::Subst& s, const CoreTerm& t) { return Clause_term::subst(s, t); }

// Applies the drawn values inside each term of s and keeps its names: with x drawn as 3, an entry
// that binds p to x binds p to 3.
Clause_term::Subst instantiate(const Assignment& a, const Clause_term::Subst& s) {
  Clause_term::Subst out;
  for (const auto& [name, term] : s) out.emplace_back(name, Clause_term::subst(a, term));
  return out;
}

}  // namespace

// Unknown covers a guard without a value and a value that is neither bare True nor bare False, so
// a failed evaluation is not read as a false guard.
Tri guard_holds(const RunLimits* limits, ClauseCtx& ctx, const std::optional<CoreTerm>& guard,
                const Clause_term::Subst& s) {
  if (!guard) return Tri::True;
  std::optional<Value> v = eval_now(limits, ctx, subst_in(s, *guard));
  if (!v) return Tri::Unknown;
  if (is_bare(*v, Value::k_true())) return Tri::True;
  if (is_bare(*v, Value::k_false())) return Tri::False;
  return Tri::Unknown;
}

namespace {

// The progress line of one long evaluation, on standard error when it is a terminal: shown
// once a second has passed, rewritten at most twice a second, wiped when the run ends. The
// state is shared with the hook, which a later engine continuing this run may still call.
struct Progress_line {
  std::string call;
  int k = 0;
  int64_t total = 0;
  const errors::Catalog* catalog = nullptr;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(), shown;
  bool live = true, drawn = false;
};

// For a count of zero or more, puts a comma where a multiple of three digits remains: 1234567 gets
// them before positions 1 and 4 and reads 1,234,567.
std::string grouped(int64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

void draw(Progress_line& p, int64_t done) {
  if (!p.live) return;
  const auto now = std::chrono::steady_clock::now();
  // A run under a second draws nothing. If the first line appears at 1.2 s, a call at 1.5 s
  // returns here, as only 300 ms have passed.
  if (now - p.start < std::chrono::seconds(1) || (p.drawn && now - p.shown < std::chrono::milliseconds(500))) return;
  p.shown = now;
  p.drawn = true;
  const std::string text = msg(*p.catalog, "progress",
                               {{"call", Clause_forme::coupe(msg(*p.catalog, "truncated"), std::nullopt, p.call)},
                                {"k", std::to_string(p.k)},
                                {"done", grouped(done)},
                                {"total", grouped(p.total)}});
  std::fprintf(stderr, "\r\033[K%s", text.c_str());
  std::fflush(stderr);
}

}  // namespace

Ran run_side(const RunLimits* limits, ClauseCtx& ctx, const CoreTerm& t, const Side* side) {
  const RunLimits& base = limits ? *limits : ctx.check_limits;
  // Here the trial would already be the full run: with 1,000 trials the share is 100,000 steps, so
  // there is one evaluation and no check for endless recursion.
  if (base.budget_steps <= first_steps) return Ran{eval_now(&base, ctx, t), std::nullopt};
  RunLimits small = base;
  small.budget_steps = first_steps;
  // The trial may well hit its small limit, so the flag is cleared to read this run alone and then
  // restored. Otherwise a body that finishes under the full limits would still count as
  // interrupted.
  const bool was_interrupted = ctx.interrupted;
  ctx.interrupted = false;
  std::optional<Value> v = eval_now(&small, ctx, t);
  const bool walled = ctx.interrupted;
  ctx.interrupted = was_interrupted;
  // No value and no limit reached means another kind of failure, such as an effect or an
  // evaluation error, so the larger run is not tried.
  if (v || !walled) return Ran{std::move(v), std::nullopt};
  // Asked before the full run, since a body that never ends would use up those steps and give no
  // value.
  if (side && side->fn && side->eq)
    if (std::optional<std::vector<std::string>> e = endless(ctx, *side->fn, *side->eq, side->call))
      return Ran{std::nullopt, std::move(e)};
  // The last resort: the full limits.
  RunLimits full = base;
  std::shared_ptr<Progress_line> line;
  if (ctx.progress && side && side->fn && side->eq && ::isatty(2) == 1) {
    line = std::make_shared<Progress_line>();
    line->call = Clause_meet::call(side->fn->name, side->call);
    line->k = side->eq->index;
    // Read after the trial has been charged, so it matches what eval_now will grant: a fresh
    // budget of 100,000,000 and a trial of 100,000 steps leave at most 99,900,000.
    line->total = std::min(ctx.budget, base.budget_steps);
    line->catalog = ctx.progress;
    // The hook shares ownership of the state, so a call made after this function returns still
    // finds it and, with live cleared, draws nothing.
    full.on_steps = [line](int64_t done) { draw(*line, done); };
  }
  std::optional<Value> out = eval_now(&full, ctx, t);
  if (line) {
    line->live = false;
    if (line->drawn) {
      std::fprintf(stderr, "\r\033[K");
      std::fflush(stderr);
    }
  }
  return Ran{std::move(out), std::nullopt};
}

// Compares one alternative of each equation on a single call, guards first, then bodies. The right
// body runs only if the left one gave a value or was shown endless, which saves its steps when the
// answer is already Unknown.
Tri agree_at(const RunLimits* limits, ClauseCtx& ctx, const ClauseAlternative& a, const ClauseAlternative& b,
             const Clause_term::Subst& left, const Clause_term::Subst& right, const Side* left_side,
             const Side* right_side) {
  const Tri ga = guard_holds(limits, ctx, a.guard, left);
  const Tri gb = guard_holds(limits, ctx, b.guard, right);
  // A false guard takes its alternative out of play on this call, so there is nothing to disagree
  // about. This comes before the Unknown test because it settles the pair whatever the other guard
  // gives.
  if (ga == Tri::False || gb == Tri::False) return Tri::True;
  if (ga == Tri::Unknown || gb == Tri::Unknown) return Tri::Unknown;
  const Ran ra = run_side(limits, ctx, subst_in(left, a.body), left_side);
  if (!ra.value && !ra.endless) return Tri::Unknown;
  const Ran rb = run_side(limits, ctx, subst_in(right, b.body), right_side);
  if (!rb.value && !rb.endless) return Tri::Unknown;
  // Both endless: the same non-result, but nothing is claimed about it.
  if (ra.endless || rb.endless) return ra.endless && rb.endless ? Tri::Unknown : Tri::False;
  const Value& va = *ra.value;
  const Value& vb = *rb.value;
  return std::visit(overloaded{
                        [](const Spec_equal::Same&) { return Tri::True; },
                        [](const Spec_equal::Different&) { return Tri::False; },
                        [](const Spec_equal::Incomparable&) { return Tri::Unknown; },
                    },
                    Spec_equal::val_equal(va, vb));
}

// Expects an assignment that already disagrees; a smaller one replaces it only once disagrees has
// confirmed it. Each pass takes the first working shrink of each variable, and passes repeat until
// one changes nothing or 20 have run. If the budget runs out, no further try is confirmed and the
// last confirmed assignment is returned.
Assignment shrink(const std::function<bool(const Assignment&)>& disagrees, Assignment current) {
  for (int pass = 1;; ++pass) {
    const Assignment start = current;
    bool changed = false;
    // Walks the snapshot because current is replaced inside the loop, which would invalidate
    // references into it.
    for (const auto& [x, first] : start) {
      CoreTerm v = first;
      for (const auto& [name, term] : current)
        if (name == x) {
          v = term;
          break;
        }
      for (const CoreTerm& c : Clause_gen::shrinks(v)) {
        Assignment tried = current;
        for (auto& [name, term] : tried)
          if (name == x) term = c;
        if (disagrees(tried)) {
          current = std::move(tried);
          changed = true;
          break;
        }
      }
    }
    if (!changed || pass >= 20) return current;
  }
}

// Replaces each assigned variable by the pattern of its term; rebuilt nodes keep their span and
// type. A variable without an entry comes back as the same node, as do literals and wildcards.
CorePattern subst_pat(const Assignment& a, const CorePattern& p) {
  Core::check_depth(p->span);
  return std::visit(
      overloaded{
          [&](const Pat::Var& v) -> CorePattern {
            for (const auto& [name, term] : a)
              if (name == v.binder.name) return pat_of_term(term);
            return p;
          },
          [&](const Pat::Con& c) -> CorePattern {
            std::vector<CorePattern> args;
            for (const CorePattern& q : c.args) args.push_back(subst_pat(a, q));
            return make_rc<PatNode>(Pat::Con{c.key, std::move(args)}, p->span, std::optional<CoreType>(p->aux));
          },
          [&](const Pat::Succ& s) -> CorePattern {
            return make_rc<PatNode>(Pat::Succ{subst_pat(a, s.pred)}, p->span, std::optional<CoreType>(p->aux));
          },
          [&](const Pat::Cons& c) -> CorePattern {
            return make_rc<PatNode>(Pat::Cons{subst_pat(a, c.head), subst_pat(a, c.tail)}, p->span, std::optional<CoreType>(p->aux));
          },
          [&](const Pat::As& x) -> CorePattern {
            return make_rc<PatNode>(Pat::As{x.name, subst_pat(a, x.pattern)}, p->span, std::optional<CoreType>(p->aux));
          },
          [&](const Pat::Annot& x) -> CorePattern {
            return make_rc<PatNode>(Pat::Annot{subst_pat(a, x.pattern), x.type}, p->span, std::optional<CoreType>(p->aux));
          },
          [&](const auto&) { return p; },
      },
      p->desc);
}

// A term with no pattern form becomes a wildcard, which matches more than the term does. The
// bodies therefore run on the terms in the substitutions, not on these patterns.
CorePattern pat_of_term(const CoreTerm& t) {
  Core::check_depth(t->span);
  auto mk = [](PatDesc d) { return Core::mk_pat(std::move(d), Span::none); };
  return std::visit(
      overloaded{
          [&](const Kind::IntLit& x) { return mk(Pat::IntLit{x.value}); },
          [&](const Kind::DoubleLit& x) { return mk(Pat::DecimalLit{x.value}); },
          [&](const Kind::CharLit& x) { return mk(Pat::CharLit{x.code_point}); },
          [&](const Kind::StringLit& x) { return mk(Pat::StringLit{x.value}); },
          [&](const Kind::Var& x) { return mk(Pat::Var{Core::written(x.name)}); },
          [&](const Kind::Con& c) {
            std::vector<CorePattern> args;
            for (const CoreTerm& a : c.args) args.push_back(pat_of_term(a));
            return mk(Pat::Con{c.key, std::move(args)});
          },
          [&](const Kind::Prim& p) -> CorePattern {
            const auto* b = std::get_if<Prim::Basic>(&p.prim);
            // With the literal 3 as argument, negate gives the literal -3, toInt gives 3 itself
            // and S gives Succ over 3. Where negate or toInt has no literal inside, the result is
            // the wildcard.
            if (b && p.args.size() == 1) {
              CorePattern inner = pat_of_term(p.args[0]);
              const auto* lit = std::get_if<Pat::IntLit>(&inner->desc);
              if (b->op == Prim::Op::negate && lit) return mk(Pat::IntLit{lit->value.negated()});
              if (b->op == Prim::Op::S) return mk(Pat::Succ{inner});
              if (b->op == Prim::Op::toInt && lit) return inner;
            }
            return mk(Pat::Wild{});
          },
          [&](const Kind::Annot& a) { return pat_of_term(a.term); },
          [&](const auto&) { return mk(Pat::Wild{}); },
      },
      t->kind);
}

// Looks for a call on which the two equations disagree. A meet without variables is a single call,
// checked directly and reported as tier 2. Otherwise values are drawn for the variables, and the
// first disagreeing call is shrunk and reported as tier 3. Random trials that find nothing prove
// nothing, so that path ends in Inconclusive, not AllAgree.
TierResult concrete_tier(ClauseCtx& ctx, const ClauseFn& fn, const std::optional<std::vector<CoreType>>& types,
                         const ClauseEquation& ei, const ClauseEquation& ej, const std::vector<CorePattern>& meet,
                         const Clause_term::Subst& left, const Clause_term::Subst& right) {
  if (ctx.budget <= 0) {
    ctx.interrupted = true;
    return Tier::NoTrial{};
  }
  // Any alternative pair answering false: the two equations disagree on the call.
  auto answers = [&](const RunLimits* lim, const Clause_term::Subst& l, const Clause_term::Subst& r) {
    const Side si{&fn, &ei, meet}, sj{&fn, &ej, meet};
    std::vector<Tri> out;
    for (const ClauseAlternative& a : ei.alternatives)
      for (const ClauseAlternative& b : ej.alternatives) out.push_back(agree_at(lim, ctx, a, b, l, r, &si, &sj));
    return out;
  };
  if (Clause_meet::closed_all(meet)) {
    const std::vector<Tri> all = answers(&ctx.check_limits, left, right);
    // One False outweighs any Unknown, while AllAgree needs True from every pair; True mixed with
    // Unknown falls through to NoTrial.
    if (std::find(all.begin(), all.end(), Tri::False) != all.end()) return Tier::Found{2, meet, left, right};
    if (std::all_of(all.begin(), all.end(), [](Tri t) { return t == Tri::True; })) return Tier::AllAgree{};
    return Tier::NoTrial{};
  }
  if (!types) return Tier::NoTrial{};
  const auto vars = Clause_gen::var_types(*ctx.data_env, *types, meet);
  if (!vars || vars->empty()) return Tier::NoTrial{};
  // The seed is made from the function's name and the two equation indices, so a repeated run
  // draws the same values for the same types.
  Clause_gen::Rnd g = Clause_gen::rnd(Clause_gen::pair_seed(fn.name, ei.index, ej.index));
  // Serves both the trials and shrink. Unknown counts as no disagreement, so a counterexample
  // rests on a definite False.
  auto disagrees = [&](const Assignment& a) {
    std::vector<CorePattern> call;
    for (const CorePattern& p : meet) call.push_back(subst_pat(a, p));
    const Side si{&fn, &ei, call}, sj{&fn, &ej, call};
    // Every alternative pair is asked on a trial until one answers false.
    for (const ClauseAlternative& x : ei.alternatives)
      for (const ClauseAlternative& y : ej.alternatives)
        if (agree_at(&ctx.trial_limits, ctx, x, y, instantiate(a, left), instantiate(a, right), &si, &sj) ==
            Tri::False)
          return true;
    return false;
  };
  for (int64_t k = 1;; ++k) {
    // k - 1 trials are finished, Unknown ones included: 100 without a disagreement end at k = 101
    // with Inconclusive{100}, and a budget spent during the seventh ends at k = 8 with 7.
    if (k > ctx.trials || ctx.budget <= 0) return Tier::Inconclusive{k - 1};
    Assignment a;
    for (const auto& [x, ty] : *vars) {
      std::optional<CoreTerm> v = Clause_gen::gen(*ctx.data_env, g, 3, ty);
      // A type that yields no value ends the whole search, since the call cannot be completed
      // without it.
      if (!v) return Tier::NoTrial{};
      a.emplace_back(x, *v);
    }
    if (!disagrees(a)) continue;
    const Assignment small = shrink(disagrees, a);
    std::vector<CorePattern> ps;
    // The patterns and both substitutions come from the same shrunk assignment, so the reported
    // call and its bindings describe one case.
    for (const CorePattern& p : meet) ps.push_back(subst_pat(small, p));
    return Tier::Found{3, std::move(ps), instantiate(small, left), instantiate(small, right)};
  }
}

}  // namespace zorv::Clauses
