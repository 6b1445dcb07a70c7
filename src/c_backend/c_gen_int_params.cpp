// Int parameters that always arrive as machine integers: a parameter every call of its
// function passes an Int known to lie in a range that fits a word (a literal, or a sum or a
// difference of such values, a parameter's range narrowed by the comparisons and the literal
// patterns that lead to the call). The function then tells gcc that the parameter is an
// immediate (ZORV_ASSUME_INT), so that its tag tests, its big-integer paths and, under
// reference counting, its releases fold away: nfib's entry test and its release of n go.
//
// A parameter whose range grows without bound may still be a counter: every call passes it a
// small start (within +-2^32), the caller's own counter, or such a value moved by a literal
// of at most `counter_stride`. Its value then moves away from the starts by at most that much
// per call made, so it leaves the word only after some 2^57 calls, more than any run makes.
// A counter is declared an immediate like the others, and each step passed to it is computed
// as one checked machine addition (`zorv_counter_add`), whose overflow stops the program
// instead of handing the parameter a big integer: the queens' diagonal distance `d`, which
// grows by one along a list, keeps no tag test.
#include <algorithm>
#include <set>

#include "c_backend/c_gen.h"

namespace zorv::C_backend {

namespace {

// The Ints a word holds (the tagged range, one bit short of int64_t).
constexpr int64_t word_lo = -(int64_t{1} << 62);
constexpr int64_t word_hi = (int64_t{1} << 62) - 1;
// The starts of a counter, and the largest literal step it may take per call.
constexpr int64_t counter_start = int64_t{1} << 32;
constexpr int64_t counter_stride = 16;

// A closed range of Ints, both ends within the word range.
struct Range {
  int64_t lo, hi;
  bool operator==(const Range&) const = default;
};

std::optional<Range> checked(__int128 lo, __int128 hi) {
  if (lo < word_lo || hi > word_hi || lo > hi) return std::nullopt;
  return Range{static_cast<int64_t>(lo), static_cast<int64_t>(hi)};
}

std::optional<int64_t> small_literal(const CoreTerm& e) {
  const auto* n = std::get_if<Kind::IntLit>(&e->kind);
  if (!n) return std::nullopt;
  auto v = n->value.to_int64();
  if (!v || *v < word_lo || *v > word_hi) return std::nullopt;
  return v;
}

using Ranges = std::unordered_map<Sym, Range>;

bool small_start(const Range& r) { return r.lo >= -counter_start && r.hi <= counter_start; }

// `x + k`, `k + x` or `x - k` for a literal k of at most the stride: x, else nullptr.
const CoreTerm* counter_step_operand(const CoreTerm& e) {
  const auto* p = std::get_if<Kind::Prim>(&e->kind);
  const auto* b = p ? std::get_if<Prim::Basic>(&p->prim) : nullptr;
  if (!b || p->args.size() != 2 || (b->op != Prim::Op::add && b->op != Prim::Op::sub)) return nullptr;
  auto stride = [](const CoreTerm& t0) {
    CoreTerm t = Generator::strip(t0);
    // A literal's Int.
    if (const auto* q = std::get_if<Kind::Prim>(&t->kind); q && q->args.size() == 1)
      if (const auto* c = std::get_if<Prim::Basic>(&q->prim); c && c->op == Prim::Op::toInt) t = Generator::strip(q->args[0]);
    auto v = small_literal(t);
    return v && *v >= -counter_stride && *v <= counter_stride;
  };
  if (stride(p->args[1])) return &p->args[0];
  if (b->op == Prim::Op::add && stride(p->args[0])) return &p->args[1];
  return nullptr;
}

}  // namespace

void Generator::analyse_int_params() {
  if (!sw.int_params_on) return;
  std::unordered_map<Sym, size_t> index;
  for (size_t i = 0; i < top_fns.size(); ++i) index.emplace(top_fns[i].name, i);
  // Per parameter: no call seen yet (nullopt), a range, or unknown (`lost`).
  std::vector<std::vector<std::optional<Range>>> now(top_fns.size());
  std::vector<std::vector<char>> lost(top_fns.size());
  std::vector<char> named(top_fns.size(), 0);  // the function is named other than as a call's head
  for (size_t i = 0; i < top_fns.size(); ++i) {
    now[i].assign(top_fns[i].params.size(), std::nullopt);
    lost[i].assign(top_fns[i].params.size(), 0);
  }
  std::unordered_map<Sym, std::pair<size_t, size_t>> param_of;  // parameter -> (function, position)
  for (size_t i = 0; i < top_fns.size(); ++i)
    for (size_t j = 0; j < top_fns[i].params.size(); ++j) param_of.emplace(top_fns[i].params[j], std::pair{i, j});
  // Set when a value rests on a parameter no call has reached yet: its function has not run so
  // far, so neither has the call site, which says nothing yet.
  bool pending = false;
  // The ends a growing range widens to: the program's Int literals and their neighbours.
  std::set<int64_t> ends{word_lo, word_hi};

  std::function<std::optional<Range>(const CoreTerm&, const Ranges&)> eval =
      [&](const CoreTerm& e0, const Ranges& env) -> std::optional<Range> {
    const CoreTerm e = strip(e0);
    if (auto v = small_literal(e)) return Range{*v, *v};
    if (const auto* x = std::get_if<Kind::Var>(&e->kind)) {
      if (auto r = env.find(x->name); r != env.end()) return r->second;
      if (auto q = param_of.find(x->name); q != param_of.end()) {
        const auto [f, j] = q->second;
        if (!lost[f][j] && !now[f][j]) pending = true;
      }
      return std::nullopt;
    }
    const auto* p = std::get_if<Kind::Prim>(&e->kind);
    const auto* b = p ? std::get_if<Prim::Basic>(&p->prim) : nullptr;
    if (b && b->op == Prim::Op::toInt && p->args.size() == 1) return eval(p->args[0], env);  // a literal's Int
    if (!b || p->args.size() != 2 || (b->op != Prim::Op::add && b->op != Prim::Op::sub)) return std::nullopt;
    auto x = eval(p->args[0], env), y = eval(p->args[1], env);
    if (!x || !y) return std::nullopt;
    if (b->op == Prim::Op::add) return checked(__int128{x->lo} + y->lo, __int128{x->hi} + y->hi);
    return checked(__int128{x->lo} - y->hi, __int128{x->hi} - y->lo);
  };

  // The environments of the two arms of a case on `a op b`: a named operand with a range
  // narrowed by the other's; nullopt when the scrutinee is no such comparison.
  auto narrowed = [&](const CoreTerm& s0, const Ranges& env) -> std::optional<std::pair<Ranges, Ranges>> {
    const CoreTerm s = strip(s0);
    const auto* p = std::get_if<Kind::Prim>(&s->kind);
    const auto* b = p ? std::get_if<Prim::Basic>(&p->prim) : nullptr;
    if (!b || p->args.size() != 2) return std::nullopt;
    using enum Prim::Op;
    Prim::Op op = b->op;
    if (op != lt && op != le && op != gt && op != ge && op != eq && op != ne) return std::nullopt;
    std::pair<Ranges, Ranges> out{env, env};
    // Narrows x (when named with a range) by `x op y`, in the true and the false arm.
    auto narrow = [&](const CoreTerm& xt, Prim::Op o, const CoreTerm& yt) {
      const auto* xv = std::get_if<Kind::Var>(&strip(xt)->kind);
      auto y = eval(yt, env);
      if (!xv || !y || !env.count(xv->name)) return;
      const Range x = env.at(xv->name);
      Range t = x, f = x;
      switch (o) {
        case lt: t.hi = std::min(x.hi, y->hi - 1); f.lo = std::max(x.lo, y->lo); break;
        case le: t.hi = std::min(x.hi, y->hi); f.lo = std::max(x.lo, y->lo + 1); break;
        case gt: t.lo = std::max(x.lo, y->lo + 1); f.hi = std::min(x.hi, y->hi); break;
        case ge: t.lo = std::max(x.lo, y->lo); f.hi = std::min(x.hi, y->hi - 1); break;
        case eq: case ne: {
          Range& same = o == eq ? t : f;
          Range& other = o == eq ? f : t;
          same = Range{std::max(x.lo, y->lo), std::min(x.hi, y->hi)};
          if (y->lo == y->hi) {
            if (other.lo == y->lo) ++other.lo;
            else if (other.hi == y->lo) --other.hi;
          }
          break;
        }
        default: return;
      }
      // An empty arm never runs; keeping the unnarrowed range there is merely less precise.
      if (t.lo <= t.hi) out.first[xv->name] = t;
      if (f.lo <= f.hi) out.second[xv->name] = f;
    };
    auto mirrored = [&](Prim::Op o) {
      switch (o) {
        case lt: return gt;
        case le: return ge;
        case gt: return lt;
        case ge: return le;
        default: return o;
      }
    };
    narrow(p->args[0], op, p->args[1]);
    narrow(p->args[1], mirrored(op), p->args[0]);
    return out;
  };

  // The terms that hold a failed guard's fall-through: a case arm whose body may fall on to
  // the next arm lets that arm run with what the arm before it matched, so no arm after it
  // is narrowed. The same walk gathers the literal ends.
  std::unordered_set<const TermNode*> falling;
  std::function<bool(const CoreTerm&)> find_falls = [&](const CoreTerm& t) {
    Core::check_depth(t->span);
    bool any = false;
    if (const auto* h = std::get_if<Kind::Hole>(&t->kind)) any = std::holds_alternative<Holes::Fall>(h->what);
    if (auto v = small_literal(t))
      for (int64_t d : {-1, 0, 1})
        if (*v + d >= word_lo && *v + d <= word_hi) ends.insert(*v + d);
    Core::iter_subterms([&](const CoreTerm& s) { any = find_falls(s) || any; }, t);
    if (any) falling.insert(t.get());
    return any;
  };
  for (const Top_fn& fn : top_fns) find_falls(fn.body);
  for (const auto& [name, rhs] : defs)
    if (is_reachable(name) && !index.count(name)) find_falls(rhs);
  find_falls(entry_expr);

  // A call passes r (nullopt: an Int of unknown size) at position j of function f: the
  // parameter's range grows to hold it, widened (a range that grows jumps to the next literal
  // end, or the word's end, so that the passes are bounded). Whether anything changed in the
  // current pass, a parameter becoming unknown included (what was derived from its range must
  // be derived again).
  bool changed = false;
  auto lose = [&](size_t f, size_t j) {
    if (!lost[f][j]) changed = true;
    lost[f][j] = 1;
  };
  auto note = [&](size_t f, size_t j, std::optional<Range> r) {
    if (lost[f][j]) return;
    if (!r) return lose(f, j);
    auto& now_r = now[f][j];
    if (!now_r) {
      now_r = *r;
      changed = true;
      return;
    }
    Range w = *now_r;
    if (r->lo < w.lo) w.lo = *std::prev(ends.upper_bound(r->lo));
    if (r->hi > w.hi) w.hi = *ends.lower_bound(r->hi);
    if (!(w == *now_r)) {
      now_r = w;
      changed = true;
    }
  };
  // What a saturated call does with its argument a at position j of function f: the range
  // passes note it; the counter passes below judge it.
  std::function<void(size_t, size_t, const CoreTerm&, const Ranges&)> on_arg =
      [&](size_t f, size_t j, const CoreTerm& a, const Ranges& env) {
        pending = false;
        auto r = eval(a, env);
        if (r || !pending) note(f, j, r);
      };
  std::function<void(const CoreTerm&, const Ranges&)> walk = [&](const CoreTerm& t, const Ranges& env) {
    Core::check_depth(t->span);
    const CoreKind& k = t->kind;
    if (const auto* l = std::get_if<Kind::Let>(&k)) {
      walk(l->rhs, env);
      Ranges inner = env;
      if (auto r = eval(l->rhs, env)) inner[l->name] = *r;
      walk(l->body, inner);
      return;
    }
    if (const auto* c = std::get_if<Kind::Case>(&k)) {
      walk(c->scrutinee, env);
      const CoreTerm s = strip(c->scrutinee);
      const auto* sv = std::get_if<Kind::Var>(&s->kind);
      const auto arms = narrowed(s, env);
      // The literals of the arms before this one, which a catch-all arm excludes.
      std::vector<int64_t> before;
      bool seen_true = false, seen_false = false;
      bool fell = false;  // an arm before this one may fall through
      for (const CaseArm& a : c->arms) {
        Ranges inner = env;
        if (fell) {
          walk(a.body, inner);
          continue;
        }
        fell = falling.count(a.body.get()) != 0;
        const PatDesc& d = a.pattern->desc;
        const auto* con = std::get_if<Pat::Con>(&d);
        const bool catch_all = std::holds_alternative<Pat::Wild>(d) || std::holds_alternative<Pat::Var>(d);
        if (arms && con && con->args.empty() && (con->key.view() == "True" || con->key.view() == "False")) {
          const bool is_true = con->key.view() == "True";
          inner = is_true ? arms->first : arms->second;
          (is_true ? seen_true : seen_false) = true;
        } else if (arms && catch_all && seen_true != seen_false) {
          inner = seen_true ? arms->second : arms->first;
        } else if (sv && env.count(sv->name)) {
          Range x = env.at(sv->name);
          if (const auto* lit = std::get_if<Pat::IntLit>(&d)) {
            auto v = lit->value.to_int64();
            if (v && *v >= x.lo && *v <= x.hi) {
              inner[sv->name] = Range{*v, *v};
              before.push_back(*v);
            }
          } else if (catch_all) {
            // Literal arms at the ends of the range come off it (in either order).
            for (bool moved = true; moved;) {
              moved = false;
              for (int64_t v : before)
                if (x.lo < x.hi && (v == x.lo || v == x.hi)) {
                  (v == x.lo ? x.lo : x.hi) += v == x.lo ? 1 : -1;
                  moved = true;
                }
            }
            inner[sv->name] = x;
            if (const auto* pv = std::get_if<Pat::Var>(&d)) inner[pv->binder.name] = x;
          }
        }
        walk(a.body, inner);
      }
      return;
    }
    if (std::holds_alternative<Kind::App>(k)) {
      auto [head, args] = Core::app_spine_onto({}, t);
      const auto* f = std::get_if<Kind::Var>(&strip(head)->kind);
      auto i = f ? index.find(f->name) : index.end();
      if (i != index.end() && args.size() >= top_fns[i->second].params.size()) {
        for (size_t j = 0; j < args.size(); ++j) {
          if (j < top_fns[i->second].params.size()) on_arg(i->second, j, args[j], env);
          walk(args[j], env);
        }
        return;
      }
    }
    if (const auto* x = std::get_if<Kind::Var>(&k))
      if (auto i = index.find(x->name); i != index.end()) {
        named[i->second] = 1;
        for (size_t j = 0; j < lost[i->second].size(); ++j) lose(i->second, j);
      }
    Core::iter_subterms([&](const CoreTerm& s) { walk(s, env); }, t);
  };
  // The entry and the values first, then the functions from the last defined: callers tend to
  // come before their callees, whose ranges then grow in the same pass.
  const auto every_body = [&] {
    walk(entry_expr, {});
    for (const auto& [name, rhs] : defs)
      if (is_reachable(name) && !index.count(name)) walk(rhs, {});
    for (size_t i = top_fns.size(); i-- > 0;) {
      Ranges env;
      for (size_t j = 0; j < top_fns[i].params.size(); ++j)
        if (now[i][j] && !lost[i][j]) env[top_fns[i].params[j]] = *now[i][j];
      walk(top_fns[i].body, env);
    }
  };

  // The least fixpoint: passes until one changes nothing, when every call passes a value
  // within its parameter's range by induction on the calls from the entry; a program whose
  // ranges do not settle within the bound gets none.
  bool settled = false;
  for (int round = 0; round < 64 && !settled; ++round) {
    changed = false;
    every_body();
    settled = !changed;
  }
  if (!settled) return;
  for (size_t i = 0; i < top_fns.size(); ++i)
    for (size_t j = 0; j < now[i].size(); ++j)
      if (now[i][j] && !lost[i][j]) int_params.insert(cname_of(top_fns[i].params[j]));

  // The counters, a greatest fixpoint over the parameters left unknown: each counts at first,
  // and a call that passes one anything but a small start, a counter or a counter's step
  // strikes it off, until a pass strikes none. The steps of that last pass are the ones to
  // compute as counter additions.
  std::vector<std::vector<char>> counter(top_fns.size());
  for (size_t i = 0; i < top_fns.size(); ++i) {
    counter[i].assign(top_fns[i].params.size(), 0);
    if (!named[i])
      for (size_t j = 0; j < counter[i].size(); ++j) counter[i][j] = lost[i][j];
  }
  const auto is_counter = [&](const CoreTerm& e) {
    const auto* x = std::get_if<Kind::Var>(&strip(e)->kind);
    auto q = x ? param_of.find(x->name) : param_of.end();
    return q != param_of.end() && counter[q->second.first][q->second.second];
  };
  std::unordered_map<const TermNode*, CoreTerm> steps;
  on_arg = [&](size_t f, size_t j, const CoreTerm& a, const Ranges& env) {
    if (!counter[f][j]) return;
    pending = false;
    if (auto r = eval(a, env); r && small_start(*r)) return;
    if (pending) return;  // a call in a function that no call reaches
    if (is_counter(a)) return;
    const CoreTerm s = strip(a);
    if (const CoreTerm* x = counter_step_operand(s)) {
      auto r = eval(*x, env);
      if (is_counter(*x) || (r && small_start(*r))) {
        steps.emplace(s.get(), s);
        return;
      }
    }
    counter[f][j] = 0;
    changed = true;
  };
  for (changed = true; changed;) {
    changed = false;
    steps.clear();
    every_body();
  }
  for (size_t i = 0; i < top_fns.size(); ++i)
    for (size_t j = 0; j < counter[i].size(); ++j)
      if (counter[i][j]) int_params.insert(cname_of(top_fns[i].params[j]));
  counter_steps = std::move(steps);
}

std::string Generator::int_param_hints(const std::vector<std::string>& pnames) const {
  std::string out;
  for (const std::string& p : pnames)
    if (int_params.count(p)) out += "ZORV_ASSUME_INT(" + p + ");";
  return out;
}

}  // namespace zorv::C_backend
