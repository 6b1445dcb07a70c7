// Counted native loops: a loopWhile the counted-loop planner accepted, emitted as an entry
// guard (immediate counters and values, array representations and aliasing, interval
// arithmetic over the range each counter sweeps, optionally remembered per loop site) around
// a plain C `for` over int64_t counters, with the ordinary loop as the second version.
#include <algorithm>

#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"
#include "support/overloaded.h"

namespace zorv::C_backend {

namespace native_counted {

using namespace C_loop;

// A counter sweeps a known hull when it moves by one per iteration; a counter stepped by an
// array read jumps and has none.
bool has_hull(const LoopCounter& k) { return k.step != 0; }

// The returned pointer points into plan.counters, so it lives only as long as the plan does. An
// unlisted cell gives nullptr, which callers must test before dereferencing.
const LoopCounter* plan_counter(const CountedLoopPlan& plan, Sym cell) {
  for (const LoopCounter& k : plan.counters)
    if (k.cell == cell) return &k;
  return nullptr;
}

// The loop's test of counter value x against the bound's value ev: x rises to ev, or falls to it.
std::string bound_test(const Bound::Counter_bound& b, const std::string& x, const std::string& ev) {
  switch (b.cmp) {
    // The smaller side is written first, so a falling counter swaps the operands: with x "i" and
    // ev "b", an upward Lt gives (i<b) and a downward one gives (b<i).
    case Cmp_kind::Lt: return fill("(%s<%s)", {b.upward ? x : ev, b.upward ? ev : x});
    case Cmp_kind::Le: return fill("(%s<=%s)", {b.upward ? x : ev, b.upward ? ev : x});
    // Direction does not show in an inequality test, so the entry guard has to check separately
    // that the counter starts on the side from which it can reach the bound.
    case Cmp_kind::Ne: return fill("(%s!=%s)", {x, ev});
  }
  return "";
}

// The counters and long locals an expression reads.
void expr_names(const LoopExpr& e, std::vector<Sym>& counters, std::vector<Sym>& locals) {
  std::visit(overloaded{
                 [&](const Lx::Counter& c) { counters.push_back(c.cell); },
                 [&](const Lx::Local& l) { locals.push_back(l.name); },
                 [](const Lx::Leaf&) {},
                 [](const Lx::Const&) {},
                 [&](const Lx::Add& a) { expr_names(a.a, counters, locals), expr_names(a.b, counters, locals); },
                 [&](const Lx::Sub& a) { expr_names(a.a, counters, locals), expr_names(a.b, counters, locals); },
                 [&](const Lx::Mul& a) { expr_names(a.a, counters, locals), expr_names(a.b, counters, locals); },
                 [&](const Lx::Neg& a) { expr_names(a.a, counters, locals); },
                 [&](const Lx::DivConst& a) { expr_names(a.a, counters, locals); },
             },
             e->desc);
}

// Node count of an expression, for the guard memo's cost.
int lx_nodes(const LoopExpr& e) {
  return std::visit(overloaded{
                        [](const Lx::Add& a) { return 1 + lx_nodes(a.a) + lx_nodes(a.b); },
                        [](const Lx::Sub& a) { return 1 + lx_nodes(a.a) + lx_nodes(a.b); },
                        [](const Lx::Mul& a) { return 1 + lx_nodes(a.a) + lx_nodes(a.b); },
                        [](const Lx::Neg& a) { return 1 + lx_nodes(a.a); },
                        [](const Lx::DivConst& a) { return 1 + lx_nodes(a.a); },
                        [](const auto&) { return 1; },
                    },
                    e->desc);
}

using Range = std::pair<std::string, std::string>;  // (low, high) C names

// Working state for one emit_counted call. It is built there by positional braces, so the order of
// these fields must match that initialiser. The text grows in out, and iv appends declarations to
// it, which means iv may only be called at a point where C declarations and guard updates are
// wanted.
struct Counted_emitter {
  Generator& g;
  const CountedLoopPlan& plan;
  bool nested;
  std::string out;
  std::vector<std::string> starts;                     // ⟨t⟩_c0 per counter, plan order
  // Only counters with a hull get an entry, so positions here do not line up with plan.counters or
  // starts. Look up by cell, never by a counter's index.
  std::vector<std::pair<Sym, Range>> hulls;            // flagged counters, plan order
  std::vector<std::pair<Sym, Range>> counter_override;  // memo: widened hulls
  std::vector<std::pair<std::string, Range>> raw_override;  // memo: widened values

  // Widened hulls are searched first, so while the memo's overrides are filled every guard is
  // proved over the wider range without the guard code knowing of it.
  const Range* hull(Sym c) const {
    for (const auto& [x, r] : counter_override)
      if (x == c) return &r;
    for (const auto& [x, r] : hulls)
      if (x == c) return &r;
    return nullptr;
  }

  // The interval of e: a counter over its hull (widened under the memo), a raw value alone
  // (or its widened range).
  std::string iv(const LoopExpr& e) {
    // The callback sees only counters and leaves, since interval_of deals with every other node
    // itself. That is why the plain std::get on a non-counter below holds.
    return g.interval_of(
        out, e,
        [&](const LoopExpr& x) {
          const std::string t = g.fresh();
          if (const auto* c = std::get_if<Lx::Counter>(&x->desc)) {
            const Range* r = hull(c->cell);
            if (!r) spike_fail("counted plan: no hull for counter " + std::string(c->cell.view()));
            fill_to(out, "zorv_iv %s=zorv_iv_r(%s,%s);", {t, r->first, r->second});
            return t;
          }
          const std::string& local = std::get<Lx::Leaf>(x->desc).local;
          for (const auto& [v, r] : raw_override)
            if (v == local) {
              fill_to(out, "zorv_iv %s=zorv_iv_r(%s,%s);", {t, r.first, r.second});
              return t;
            }
          // With no override the leaf enters as a single value, so an expression made of leaves
          // and constants has the interval of one value. The bound computation relies on this when
          // it reads only the low end.
          fill_to(out, "zorv_iv %s=zorv_iv_c(%s);", {t, local});
          return t;
        },
        "unresolved alias in a counted-loop guard tree");
  }
};

// Restores the native-loop tables a counted loop registers for its body, also on a throw.
struct Counted_registration {
  Generator& g;
  std::vector<std::pair<Sym, std::optional<std::string>>> counters;  // previous bindings
  std::vector<std::pair<CoreTerm, SitePlan>> sites;
  std::vector<std::pair<Sym, ArrayLocals>> arrays;
  // The two table copies are taken in the initialiser list, before the body changes anything. Only
  // counters opened by this loop are rebound; those already open in an enclosing loop keep their
  // existing local.
  Counted_registration(Generator& gen, const CountedLoopPlan& plan, const std::vector<const LoopCounter*>& opened)
      : g(gen), sites(gen.site_plans), arrays(gen.hoisted_arrays) {
    for (const LoopCounter* k : opened) {
      auto it = g.opened_counters.find(k->cell);
      counters.emplace_back(k->cell, it == g.opened_counters.end() ? std::nullopt
                                                                     : std::optional<std::string>(it->second));
      g.opened_counters[k->cell] = k->local;
    }
    // Entries go in front of the enclosing loop's, so a front-to-back search meets this plan's
    // entry first when both name the same site or array.
    g.site_plans.insert(g.site_plans.begin(), plan.sites.begin(), plan.sites.end());
    g.hoisted_arrays.insert(g.hoisted_arrays.begin(), plan.arrays.begin(), plan.arrays.end());
  }
  ~Counted_registration() {
    g.site_plans = std::move(sites);
    g.hoisted_arrays = std::move(arrays);
    // Undone in reverse, so if a cell was bound twice the oldest binding is the one left in place.
    // A cell that had no binding before is erased rather than left with an empty name.
    for (auto it = counters.rbegin(); it != counters.rend(); ++it) {
      if (it->second) g.opened_counters[it->first] = *it->second;
      else g.opened_counters.erase(it->first);
    }
  }
  Counted_registration(const Counted_registration&) = delete;
  Counted_registration& operator=(const Counted_registration&) = delete;
};

}  // namespace native_counted

// Checks the plan at generation time, before any text is built, so that the emitter can look up
// counters, hulls and arrays without handling absence at each use. Every failure goes through
// spike_fail.
void Generator::check_counted_plan(const C_loop::CountedLoopPlan& plan) {
  using namespace C_loop;
  using namespace native_counted;
  auto fail = [](const std::string& what, Sym x) {
    spike_fail("counted plan: " + what + " " + std::string(x.view()));
  };
  auto ranged = [&](Sym c, const char* where) {
    const LoopCounter* k = plan_counter(plan, c);
    // The dereference on the following line relies on spike_fail not returning.
    if (!k) fail(std::string("counter not listed, named by the ") + where + ":", c);
    if (!has_hull(*k)) fail(std::string("hull flag clear on a counter named by the ") + where + ":", c);
  };
  auto walk = [&](const LoopExpr& e, const char* where) {
    std::vector<Sym> counters, locals;
    expr_names(e, counters, locals);
    for (Sym c : counters) ranged(c, where);
    if (!locals.empty()) fail(std::string("long local in the ") + where + ":", locals.front());
  };
  std::visit(overloaded{
                 [&](const Bound::Counter_bound& b) {
                   // The test counter only has to be listed, not have a hull: one stepped by an
                   // array read is accepted here, and the emitter then skips its hull. Both
                   // counters of a converging test do need hulls.
                   if (!plan_counter(plan, b.counter)) fail("test counter not listed:", b.counter);
                   walk(b.bound, "bound");
                 },
                 [&](const Bound::Counter_pair& b) {
                   ranged(b.rising, "converging test");
                   ranged(b.falling, "converging test");
                 },
             },
             plan.test);
  for (const LoopGuard& gd : plan.guards) {
    walk(gd.e, "guard");
    // The emitter later reads the length of the guarded array straight from find_array's result,
    // with no null test, and depends on this check.
    if (gd.array && !find_array(plan.arrays, *gd.array)) fail("guarded array not hoisted:", *gd.array);
  }
}

// Builds a GNU C statement expression around the int flag _g, which each failed check clears.
// Order matters: tag tests come before GET_INT, values before the bound, the bound before the
// hulls, and _hasit before the arrays are touched. The fast loop then runs on raw locals and boxes
// the counters afterwards; the other branch runs the ordinary loop or, when nested, the enclosing
// loop's bail code.
std::string Generator::emit_counted(const C_loop::CountedLoopPlan& plan, const CoreTerm& body, const Loop_text& fallback) {
  using namespace C_loop;
  using namespace native_counted;
  // Matched by the plan's address, not its contents: a plan whose checks were already published
  // outside gets neither a guard nor a second version here.
  for (const PrehoistedLoop& p : published_checks)
    if (p.plan.get() == &plan) return emit_counted_prehoisted(plan, body);
  check_counted_plan(plan);
  const bool nested = loop_depth > 0;
  Counted_emitter e{*this, plan, nested, {}, {}, {}, {}, {}};
  std::string& out = e.out;
  out.reserve(1024);
  // An open counter already lives in a raw local of an enclosing loop. It therefore needs no tag
  // test, starts from that local, and is not boxed again when this loop ends.
  auto open = [&](const LoopCounter& k) { return nested && opened_counters.count(k.cell) != 0; };
  // Reuse needs the same array bound to equal locals, because the text then refers to the
  // enclosing loop's header, cells and length variables without declaring them.
  auto reused = [&](Sym a, const ArrayLocals& l) {
    if (!nested || !hoisted_names.count(a)) return false;
    const ArrayLocals* h = find_array(hoisted_arrays, a);
    return h && *h == l;
  };
  auto code = [](const ArrayLocals& l) { return static_cast<int>(l.flavour); };
  auto has_source = [](const LoopLeaf& l) { return !std::holds_alternative<Leaf_source::Ready>(l.source); };

  // Declarations.
  out += "({ /*zorv:vloop*/ int _g=1;";
  // A variable is forced once into its flag local, which is later unboxed; a cell is tested as it
  // stands. Ready leaves already have their value, so they are neither declared nor loaded.
  for (const LoopLeaf& l : plan.leaves) {
    if (const auto* v = std::get_if<Leaf_source::Var>(&l.source))
      fill_to(out, "zorv %s=zorv_force(%s);_g&=IS_INT(%s);", {l.flag, cname_of(v->name), l.flag});
    else if (const auto* c = std::get_if<Leaf_source::Cell>(&l.source))
      fill_to(out, "_g&=IS_INT(%s);", {cname_of(c->cell)});
  }
  for (const LoopCounter& k : plan.counters)
    if (!open(k)) fill_to(out, "_g&=IS_INT(%s);", {cname_of(k.cell)});
  // These locals are declared at zero outside the guard's block, because the fast loop and its
  // body read them after that block has closed.
  for (const LoopLeaf& l : plan.leaves)
    if (has_source(l)) fill_to(out, "int64_t %s=0;", {l.value});
  for (size_t i = 0; i < plan.counters.size(); ++i) e.starts.push_back(fresh() + "_c0");
  for (const LoopCounter& k : plan.counters)
    if (has_hull(k)) {
      const std::string hi = fresh() + "_hi";
      const std::string lo = fresh() + "_lo";
      e.hulls.emplace_back(k.cell, Range{lo, hi});
    }
  for (const std::string& c0 : e.starts) fill_to(out, "int64_t %s=0;", {c0});
  for (const auto& [c, r] : e.hulls) fill_to(out, "int64_t %s=0,%s=0;", {r.first, r.second});
  for (const auto& [a, l] : plan.arrays)
    if (!reused(a, l)) fill_to(out, "zorv %s=0;Cell* %s=0;int64_t %s=0;", {l.header, l.cells, l.length});

  // The guard memo: worth its own comparisons only when the interval checks cost more.
  int cost = 0;
  // Example: a guard i+n on an array has 3 nodes and costs 3*3+2 = 11. With one leaf, one hull and
  // one array the memo's own cost is 2+2+1+2 = 7, so it needs 28: three such guards (33) earn it,
  // two (22) do not.
  for (const LoopGuard& gd : plan.guards) cost += 3 * lx_nodes(gd.e) + (gd.array ? 2 : 0);
  const int own = 2 * static_cast<int>(plan.leaves.size()) + 2 * static_cast<int>(e.hulls.size()) +
                  static_cast<int>(plan.arrays.size()) + 2;
  const bool memo = sw.guard_memo_on && !nested && !plan.guards.empty() && cost >= 4 * own;
  std::vector<std::string> m_values, m_hulls, m_arrays;
  std::string mv;
  if (memo) {
    for (size_t i = 0; i < plan.leaves.size(); ++i) m_values.push_back(fresh());
    for (size_t i = 0; i < e.hulls.size(); ++i) m_hulls.push_back(fresh());
    for (size_t i = 0; i < plan.arrays.size(); ++i) m_arrays.push_back(fresh());
    mv = fresh() + "_mv";
    // Being static, these outlive one entry of the loop. The _mv flag says whether the stored
    // ranges hold a proof; while it is 0 their contents are ignored.
    fill_to(out, "static int64_t %s=0;", {mv});
    for (const std::string& t : m_values) fill_to(out, "static int64_t %s=0,%s=0;", {t + "_mflo", t + "_mfhi"});
    for (const std::string& t : m_hulls) fill_to(out, "static int64_t %s=0,%s=0;", {t + "_mrlo", t + "_mrhi"});
    for (const std::string& t : m_arrays) fill_to(out, "static int64_t %s=0;", {t + "_mln"});
  }
  out += "int64_t _hasit=0;";
  const std::string ev = fresh() + "_ev";
  const auto* bound = std::get_if<Bound::Counter_bound>(&plan.test);
  if (bound) fill_to(out, "int64_t %s=0;", {ev});

  // The entry guard.
  const std::string G = sw.guard_memo_on ? "__builtin_expect(_g,1)" : "_g";
  fill_to(out, "if(%s){", {G});
  // GET_INT is emitted only inside the guarded block, after every IS_INT test has been folded into
  // _g.
  for (const LoopLeaf& l : plan.leaves) {
    if (std::holds_alternative<Leaf_source::Var>(l.source)) fill_to(out, "%s=GET_INT(%s);", {l.value, l.flag});
    else if (const auto* c = std::get_if<Leaf_source::Cell>(&l.source))
      fill_to(out, "%s=GET_INT(%s);", {l.value, cname_of(c->cell)});
  }
  // Relies on starts having been filled with one name per counter in plan order, so the same index
  // serves both.
  auto start_of = [&](Sym cell) -> const std::string& {
    for (size_t i = 0; i < plan.counters.size(); ++i)
      if (plan.counters[i].cell == cell) return e.starts[i];
    spike_fail("counted plan: test counter not listed: " + std::string(cell.view()));
  };
  auto own_hull = [&](Sym cell) -> const Range& {
    for (const auto& [c, r] : e.hulls)
      if (c == cell) return r;
    spike_fail("counted plan: hull flag clear on a counter named by the test: " + std::string(cell.view()));
  };
  for (size_t i = 0; i < plan.counters.size(); ++i) {
    const LoopCounter& k = plan.counters[i];
    if (open(k)) fill_to(out, "%s=%s;", {e.starts[i], opened_counters.at(k.cell)});
    else fill_to(out, "%s=GET_INT(%s);", {e.starts[i], cname_of(k.cell)});
  }
  // The bound and the hulls the counters sweep.
  std::visit(overloaded{
                 [&](const Bound::Counter_bound& b) {
                   const std::string t = e.iv(b.bound);
                   // No override is filled yet, so leaves are single values and the low end of the
                   // interval is the bound's value. It is computed once, and the loop test
                   // compares against this fixed local.
                   fill_to(out, "%s=(int64_t)%s.lo;", {ev, t});
                   const LoopCounter* k = plan_counter(plan, b.counter);
                   // A counter that jumps has no hull to compute, but its bound is still needed
                   // for _hasit and for the loop test.
                   if (k && !has_hull(*k)) return;
                   const std::string& c = start_of(b.counter);
                   const auto& [lo, hi] = own_hull(b.counter);
                   const int cmp = static_cast<int>(b.cmp);
                   // An inequality test ends only if the counter meets the bound exactly. Rising
                   // from 3 to 10 passes; starting at 11 and rising would step away from 10, so
                   // the guard refuses it. The numeric kinds here follow the enumerator order of
                   // Cmp_kind.
                   if (cmp == 2) fill_to(out, b.upward ? "_g&=(%s<=%s);" : "_g&=(%s>=%s);", {c, ev});
                   if (cmp == 1) {
                     // The inclusive test lets the bound itself be reached: from 0 up to 10 the
                     // hull is 0..10. A start already past the bound gives just the start value.
                     if (b.upward) fill_to(out, "%s=%s;%s=(%s>%s)?%s:%s;", {lo, c, hi, c, ev, c, ev});
                     else fill_to(out, "%s=%s;%s=(%s<%s)?%s:%s;", {hi, c, lo, c, ev, c, ev});
                   } else if (b.upward) {
                     // The exclusive tests stop one short: from 0 up to 10 the hull is 0..9. When
                     // the loop does not run, as from 12 up to 10, the high end falls back to the
                     // start, so the hull never has its ends reversed.
                     fill_to(out, "%s=%s;%s=(%s>%s-1L)?%s:(%s-1L);", {lo, c, hi, c, ev, c, ev});
                   } else {
                     fill_to(out, "%s=%s;%s=(%s<%s+1L)?%s:(%s+1L);", {hi, c, lo, c, ev, c, ev});
                   }
                 },
                 [&](const Bound::Counter_pair& b) {
                   const std::string& cx = start_of(b.rising);
                   const std::string& cy = start_of(b.falling);
                   const Range& x = own_hull(b.rising);
                   const Range& y = own_hull(b.falling);
                   if (b.strict) {
                     // Each counter is bounded by the other's start, the furthest it could go if
                     // the other stood still. From 0 and 9 under the strict test, the rising one
                     // gets 0..8 and the falling one 1..9.
                     fill_to(out, "%s=%s;%s=(%s>%s-1L)?%s:(%s-1L);", {x.first, cx, x.second, cx, cy, cx, cy});
                     fill_to(out, "%s=%s;%s=(%s<%s+1L)?%s:(%s+1L);", {y.second, cy, y.first, cy, cx, cy, cx});
                   } else {
                     fill_to(out, "%s=%s;%s=(%s>%s)?%s:%s;", {x.first, cx, x.second, cx, cy, cx, cy});
                     fill_to(out, "%s=%s;%s=(%s<%s)?%s:%s;", {y.second, cy, y.first, cy, cx, cy, cx});
                   }
                 },
             },
             plan.test);
  // The limits are 2^62-2 and -(2^62-1), so the one further step that takes a counter past its
  // hull at exit still lies within -2^62..2^62-1 when it is boxed.
  for (const auto& [c, r] : e.hulls)
    fill_to(out, "_g&=(%s<=4611686018427387902L)&(%s>=-4611686018427387903L);", {r.second, r.first});
  // Whether the loop runs at all.
  std::visit(overloaded{
                 [&](const Bound::Counter_bound& b) {
                   const std::string& c = start_of(b.counter);
                   fill_to(out, "_hasit=%s;", {bound_test(b, c, ev)});
                 },
                 [&](const Bound::Counter_pair& b) {
                   fill_to(out, "_hasit=(%s%s%s);", {start_of(b.rising), b.strict ? "<" : "<=", start_of(b.falling)});
                 },
             },
             plan.test);
  // Arrays: representation, then aliasing.
  for (const auto& [a, l] : plan.arrays) {
    if (reused(a, l)) continue;
    const int c = code(l);
    // All of this depends on _hasit, so a loop with no iterations does not force the array.
    // Flavour 1 requires the TAG_ARRD tag and the others refuse it. The scan for flavour 2 comes
    // last, and only if _g still holds, since it takes the whole cell.
    fill_to(out, "if(_hasit){%s=zorv_force(%s);_g&=(TAGOF(%s)%s=TAG_ARRD);%s=CELL(%s);%s=%s->f[0];%s}",
            {l.header, cname_of(a), l.header, c == 1 ? "=" : "!", l.cells, l.header, l.length, l.cells,
             c == 2 ? fill("if(_g)_g=zorv_arr_imm_all(%s);", {l.cells}) : std::string()});
  }
  // Distinct cells within flavour 1 are what allow the restrict pointers taken below. Arrays of
  // flavours 1 and 0 need no comparison, because the tag test already keeps them apart.
  for (int c : {1, 2})
    for (size_t i = 0; i < plan.arrays.size(); ++i)
      for (size_t j = i + 1; j < plan.arrays.size(); ++j) {
        const auto& [a, la] = plan.arrays[i];
        const auto& [b, lb] = plan.arrays[j];
        if (code(la) != c || code(lb) != c || (reused(a, la) && reused(b, lb))) continue;
        fill_to(out, "_g&=(%s!=%s);", {la.cells, lb.cells});
      }
  for (const auto& [a, la] : plan.arrays) {
    if (code(la) != 0) continue;
    // A write through a flavour 0 array could store into a cell that was just scanned as flavour 2
    // and undo that result, so written ones must differ from each flavour 2 array. Arrays that are
    // only read may overlap.
    const bool written = std::any_of(plan.sites.begin(), plan.sites.end(), [&, &array = a](const auto& s) {
      const auto* w = std::get_if<Sp::Set>(&s.second);
      return w && w->array == array;
    });
    if (!written) continue;
    for (const auto& [b, lb] : plan.arrays)
      if (code(lb) == 2) fill_to(out, "_g&=(%s!=%s);", {la.cells, lb.cells});
  }
  // The memo's head: the interval checks are skipped while every value, hull and length
  // lies within the ranges already proved at this site.
  std::vector<std::string> leaf_ranges;  // raw values of the leaves under the memo
  if (memo) {
    const std::string mh = fresh() + "_mh";
    // The head is true when the loop does not run, or when a proof is held and covers this entry.
    // Lengths need only be at least the proved one, because an index that fits a shorter array
    // fits a longer one.
    fill_to(out, "int %s=(!_hasit)||(/*zorv:gmemo*/(%s!=0)", {mh, mv});
    for (size_t i = 0; i < plan.leaves.size(); ++i) {
      const std::string& b = plan.leaves[i].value;
      const std::string& t = m_values[i];
      fill_to(out, "&&(%s>=%s)&&(%s<=%s)", {b, t + "_mflo", b, t + "_mfhi"});
    }
    for (size_t i = 0; i < e.hulls.size(); ++i) {
      const Range& r = e.hulls[i].second;
      const std::string& t = m_hulls[i];
      fill_to(out, "&&(%s>=%s)&&(%s<=%s)", {r.first, t + "_mrlo", r.second, t + "_mrhi"});
    }
    for (size_t i = 0; i < plan.arrays.size(); ++i)
      fill_to(out, "&&(%s>=%s)", {plan.arrays[i].second.length, m_arrays[i] + "_mln"});
    out += ");";
    fill_to(out, "if(!%s){", {mh});
    const char* widen = "int64_t %s=(%s&&%s<%s)?%s:%s;int64_t %s=(%s&&%s>%s)?%s:%s;";
    for (size_t i = 0; i < plan.leaves.size(); ++i) {
      const std::string& b = plan.leaves[i].value;
      const std::string& t = m_values[i];
      const std::string lo = t + "_mflo", hi = t + "_mfhi";
      // Joins the proved range with the present value: after 0..9, a value of 12 is checked as
      // 0..12. With no proof held the range is 12..12. Proving the joined range lets later entries
      // anywhere inside it skip the checks.
      fill_to(out, widen, {t + "_hl", mv, lo, b, lo, b, t + "_hh", mv, hi, b, hi, b});
      e.raw_override.emplace_back(b, Range{t + "_hl", t + "_hh"});
    }
    for (size_t i = 0; i < e.hulls.size(); ++i) {
      const auto& [c, r] = e.hulls[i];
      const std::string& t = m_hulls[i];
      const std::string lo = t + "_mrlo", hi = t + "_mrhi";
      fill_to(out, widen, {t + "_rl", mv, lo, r.first, lo, r.first, t + "_rh", mv, hi, r.second, hi, r.second});
      e.counter_override.emplace_back(c, Range{t + "_rl", t + "_rh"});
    }
  }
  // The interval guards.
  if (nested && !plan.guards.empty()) out += "if(_hasit){";
  // A guard without an array still counts: building its interval emits a zorv_iv_imm check for
  // each sum, difference, product and negation. Only the comparison with a length is left out.
  for (const LoopGuard& gd : plan.guards) {
    const std::string t = e.iv(gd.e);
    if (gd.array) fill_to(out, "_g&=zorv_iv_in(%s,%s);", {t, find_array(plan.arrays, *gd.array)->length});
  }
  if (nested && !plan.guards.empty()) out += "}";
  if (memo) {
    e.raw_override.clear();
    e.counter_override.clear();
    // The joined ranges are stored only after every check has passed. On failure the proof is
    // dropped, so the next entry starts again from its own values instead of widening a range that
    // already failed.
    out += "if(_g){";
    for (size_t i = 0; i < plan.leaves.size(); ++i) {
      const std::string& t = m_values[i];
      fill_to(out, "%s=%s;%s=%s;", {t + "_mflo", t + "_hl", t + "_mfhi", t + "_hh"});
    }
    for (const std::string& t : m_hulls) fill_to(out, "%s=%s;%s=%s;", {t + "_mrlo", t + "_rl", t + "_mrhi", t + "_rh"});
    for (size_t i = 0; i < plan.arrays.size(); ++i)
      fill_to(out, "%s=%s;", {m_arrays[i] + "_mln", plan.arrays[i].second.length});
    fill_to(out, "%s=1;}else{%s=0;}", {mv, mv});
    out += "}";
  }
  out += "}";

  // The fast loop.
  if (nested) out += "if(__builtin_expect(_g||!_hasit,1)){";
  else fill_to(out, "if(%s){", {G});
  // Collects the counters this loop unboxes itself. The same list drives the registration before
  // the body and the boxing after the loop, so the two cannot disagree.
  std::vector<const LoopCounter*> opened;
  for (size_t i = 0; i < plan.counters.size(); ++i)
    if (!open(plan.counters[i])) {
      fill_to(out, "int64_t %s=%s;", {plan.counters[i].local, e.starts[i]});
      opened.push_back(&plan.counters[i]);
    }
  // The data pointer is taken only from a loaded array: a loop that does not run leaves the
  // cell pointer at 0.
  for (const auto& [a, l] : plan.arrays)
    if (code(l) == 1) fill_to(out, "double* restrict %s=%s?(double*)&%s->f[1]:(double*)0;", {l.elems, l.cells, l.cells});
  std::string cond, body_text;
  {
    // Registration must come before both the loop test and the body are generated, since the test
    // looks up its counters by their registered locals. The enclosing block ends it before the
    // fallback's text is produced.
    Counted_registration reg(*this, plan, opened);
    auto X = [&](Sym c) { return opened_counters.at(c); };
    std::visit(overloaded{
                   [&](const Bound::Counter_bound& b) {
                     const std::string x = X(b.counter);
                     cond = bound_test(b, x, ev);
                   },
                   [&](const Bound::Counter_pair& b) {
                     cond = fill("(%s%s%s)", {X(b.rising), b.strict ? "<" : "<=", X(b.falling)});
                   },
               },
               plan.test);
    body_text = discard_unit(cc_run_body(body));
  }
  fill_to(out, "/*zorv:rawloop*/%sfor(;%s;){%s }",
          {plan_ivdep(plan) ? "_Pragma(\"GCC ivdep\") " : "", cond, body_text});
  for (const LoopCounter* k : opened) fill_to(out, "%s=MK_INT(%s);", {cname_of(k->cell), k->local});

  // The second version.
  const std::string unit = C_emit::csing("Unit");
  // A nested loop has no second version of its own. A failed guard runs the enclosing loop's bail
  // code, so a missing bail context stops generation.
  if (nested) {
    if (!enclosing_bail) spike_fail("counted plan inside a boolcond arm without a bail context");
    fill_to(out, "}else{%s}%s; })", {enclosing_bail(), unit});
  } else {
    fill_to(out, "}else{%s}%s; })", {discard_unit(fallback()), unit});
  }
  return out;
}

// Appends C declarations that compute the interval of e and returns the name holding the result.
// Operands are emitted before the operation that uses them. For i+1 that is the leaf's text for i,
// zorv_iv_c(1L), then zorv_iv_add over both names and a zorv_iv_imm check folded into _g.
std::string Generator::interval_of(std::string& out, const C_loop::LoopExpr& e,
                                   const std::function<std::string(const C_loop::LoopExpr&)>& leaf,
                                   const char* alias_failure) {
  using namespace C_loop;
  auto bin = [&](const LoopExpr& a, const LoopExpr& b, const char* fn) {
    // The operands are built in separate statements because each call appends to out; as arguments
    // of one call their order would be unspecified and the generated text could vary.
    const std::string x = interval_of(out, a, leaf, alias_failure);
    const std::string y = interval_of(out, b, leaf, alias_failure);
    const std::string t = fresh();
    fill_to(out, "zorv_iv %s=%s(%s,%s);_g&=zorv_iv_imm(%s);", {t, fn, x, y, t});
    return t;
  };
  return std::visit(overloaded{
                        [&](const Lx::Counter&) { return leaf(e); },
                        [&](const Lx::Leaf&) { return leaf(e); },
                        [&](const Lx::Local&) -> std::string { spike_fail(alias_failure); },
                        [&](const Lx::Const& c) {
                          const std::string t = fresh();
                          fill_to(out, "zorv_iv %s=zorv_iv_c(%sL);", {t, c.digits});
                          return t;
                        },
                        [&](const Lx::Add& a) { return bin(a.a, a.b, "zorv_iv_add"); },
                        [&](const Lx::Sub& a) { return bin(a.a, a.b, "zorv_iv_sub"); },
                        [&](const Lx::Mul& a) { return bin(a.a, a.b, "zorv_iv_mul"); },
                        [&](const Lx::Neg& a) {
                          const std::string x = interval_of(out, a.a, leaf, alias_failure);
                          const std::string t = fresh();
                          fill_to(out, "zorv_iv %s=zorv_iv_neg(%s);_g&=zorv_iv_imm(%s);", {t, x, t});
                          return t;
                        },
                        [&](const Lx::DivConst& a) {
                          const std::string x = interval_of(out, a.a, leaf, alias_failure);
                          const std::string t = fresh();
                          // The dividend's low end must not be negative, otherwise _g is cleared.
                          // The quotient gets no zorv_iv_imm check of its own.
                          fill_to(out, "_g&=(%s.lo>=0);zorv_iv %s=zorv_iv_divl(%s,%sL);", {x, t, x, a.divisor});
                          return t;
                        },
                    },
                    e->desc);
}

// A block ending in a Unit statement runs as a direct sequence; any other body through the
// region runner.
std::string Generator::cc_run_body(const CoreTerm& body) {
  // Both counted emitters call this while their registration is alive, so the body is generated
  // against this plan's sites and arrays and the raw counter locals.
  const CoreTerm t = strip(body);
  if (const auto* d = std::get_if<Kind::Do>(&t->kind); d && effseq_trailing_unit(d->stmts))
    return cc_effseq_direct(d->stmts, 0);
  return cc_run(t);
}

// Emits only the raw loop, with no guard, fallback or boxing. Each counter must already be open,
// and the array cell pointers must already be in scope under the plan's names. The counters are
// left in the enclosing raw locals when the loop ends.
std::string Generator::emit_counted_prehoisted(const C_loop::CountedLoopPlan& plan, const CoreTerm& body) {
  using namespace C_loop;
  using namespace native_counted;
  const auto* b = std::get_if<Bound::Counter_bound>(&plan.test);
  if (!b) spike_fail("nest: prehoisted Lt_conv (v1 refuses)");
  std::string out;
  out.reserve(512);
  const std::string ev = fresh() + "_ev";
  // The bound is written as plain C arithmetic without interval checks and evaluated once, before
  // the loop.
  fill_to(out, "({ /*zorv:nest*/int64_t %s=%s;", {ev, lx_c(b->bound)});
  for (const LoopCounter& k : plan.counters)
    if (!opened_counters.count(k.cell)) spike_fail("nest: prehoisted counter not open " + std::string(k.cell.view()));
  for (const auto& [a, l] : plan.arrays)
    if (l.flavour == ArrayFlavour::Af_dbl) fill_to(out, "double* restrict %s=(double*)&%s->f[1];", {l.elems, l.cells});
  std::string cond, body_text;
  {
    // The empty list means no counter is rebound; only the plan's sites and arrays are registered
    // while the body is generated.
    Counted_registration reg(*this, plan, {});
    const std::string& x = opened_counters.at(b->counter);
    cond = bound_test(*b, x, ev);
    body_text = discard_unit(cc_run_body(body));
  }
  fill_to(out, "/*zorv:rawloop*/%sfor(;%s;){%s }%s; })",
          {plan_ivdep(plan) ? "_Pragma(\"GCC ivdep\") " : "", cond, body_text, C_emit::csing("Unit")});
  return out;
}

}  // namespace zorv::C_backend
