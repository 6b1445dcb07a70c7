// General list-pipeline fusion and the purity test of its stage functions.
#include "optimiser/fuse_general.h"

#include <algorithm>

#include "core/unique_binders.h"
#include "optimiser/binding_audit.h"
#include "optimiser/fusion_scaffold.h"
#include "support/overloaded.h"
#include "optimiser/js_simplify.h"

namespace zorv::Fuse_general {

// Shared by both fusion passes and built on the first call. It hands out a mutable reference, so
// the driver's writes have to come before run reads them. Left at its defaults, backend_target is
// 0 and run returns the program as it is.
Settings& settings() {
  static Settings s;
  return s;
}
void reset() { settings() = Settings{}; }

bool disabled() { return Fusion::env_on("ZORV_NO_FUSE_GENERAL"); }

// ---- purity and totality -----------------------------------------------------------------

bool is_safe_prelude_op(std::optional<Known_names> k) {
  // A name the lookup cannot resolve counts as unsafe, so a stage that calls an ordinary top-level
  // function of the program keeps its pipeline from being fused.
  if (!k) return false;
  switch (k->which) {
    case Known_names::fromNat:
    case Known_names::fromDecimal:
    case Known_names::negate:
    case Known_names::op_bind:
    case Known_names::op_and:
    case Known_names::op_eq:
    case Known_names::op_gt:
    case Known_names::map:
    case Known_names::fromListLit:
    case Known_names::op_plus:
    case Known_names::op_minus:
    case Known_names::op_times:
    case Known_names::op_ne:
    case Known_names::op_lt:
    case Known_names::op_le:
    case Known_names::op_ge:
    case Known_names::op_or:
    case Known_names::not_:
    case Known_names::op_then:
    case Known_names::id:
    case Known_names::const_:
    case Known_names::flip:
    case Known_names::fst:
    case Known_names::snd:
    case Known_names::pair:
      return true;
    default:
      return false;
  }
}

// The text may stand anywhere in the name, so a qualified name such as Prelude.$dict_Monad_List
// matches as well as the bare one.
bool is_dict_name(Sym name) { return name.view().find("dict_") != std::string_view::npos; }

// Adds to the set without clearing it, which lets a multi-scrutinee row gather the variables of
// all its patterns in one set. An as-pattern contributes its own name and the names inside it.
void collect_pat_vars(Locals& into, const CorePattern& p) {
  std::visit(overloaded{
                 [&](const Pat::Var& x) { into.insert(x.binder.name); },
                 [&](const Pat::As& x) {
                   into.insert(x.name);
                   collect_pat_vars(into, x.pattern);
                 },
                 [&](const Pat::Con& x) {
                   for (const CorePattern& a : x.args) collect_pat_vars(into, a);
                 },
                 [&](const Pat::Cons& x) {
                   collect_pat_vars(into, x.head);
                   collect_pat_vars(into, x.tail);
                 },
                 [&](const Pat::Annot& x) { collect_pat_vars(into, x.pattern); },
                 [](const auto&) {},
             },
             p->desc);
}

namespace {
bool some_con_arm(const std::vector<CaseArm>& arms, std::string_view key) {
  return std::any_of(arms.begin(), arms.end(), [&](const CaseArm& a) {
    const auto* c = std::get_if<Pat::Con>(&a.pattern->desc);
    return c && c->key.view() == key;
  });
}
}  // namespace

bool is_bool_case(const std::vector<CaseArm>& arms) {
  return some_con_arm(arms, "True") && some_con_arm(arms, "False");
}
bool is_maybe_case(const std::vector<CaseArm>& arms) {
  return some_con_arm(arms, "Just") && some_con_arm(arms, "Nothing");
}
bool is_dict_case(const std::vector<CaseArm>& arms) {
  return std::any_of(arms.begin(), arms.end(), [](const CaseArm& a) {
    const auto* c = std::get_if<Pat::Con>(&a.pattern->desc);
    return c && c->key.view().starts_with("$MkDict_");
  });
}
bool is_exhaustive_case(const std::vector<CaseArm>& arms) {
  bool has_var = std::any_of(arms.begin(), arms.end(),
                             [](const CaseArm& a) { return std::holds_alternative<Pat::Var>(a.pattern->desc); });
  return has_var || is_bool_case(arms) || is_maybe_case(arms) || is_dict_case(arms);
}
bool is_exhaustive_mcase(const std::vector<CaseRow>& rows) {
  return std::any_of(rows.begin(), rows.end(), [](const CaseRow& r) {
    return std::any_of(r.patterns.begin(), r.patterns.end(),
                       [](const CorePattern& p) { return std::holds_alternative<Pat::Var>(p->desc); });
  });
}

// Structural recursion over t, with locals holding the names bound so far, which count as pure. In
// a body like x + 1 the operator passes through is_safe_prelude_op, its dictionary argument
// through is_dict_name, x through locals, and the literal by its kind. Node kinds that answer
// false outright, such as Force or Handle, reject the whole term.
bool is_pure_and_total(const Lookup& lookup, const Locals& locals, const CoreTerm& t) {
  Core::check_depth(t->span);
  // A recorded type can only reject. A node without one is judged by its structure alone.
  if (t->node_type && !Binding_audit::is_pure_ty(*t->node_type)) return false;
  auto pure = [&](const CoreTerm& u) { return is_pure_and_total(lookup, locals, u); };
  auto all_pure = [&](const std::vector<CoreTerm>& ts) { return std::all_of(ts.begin(), ts.end(), pure); };
  // Extends a copy, so names bound in one subterm do not count as local in its siblings.
  auto with = [&](const std::vector<Sym>& names) {
    Locals more = locals;
    more.insert(names.begin(), names.end());
    return more;
  };
  return std::visit(
      overloaded{
          [](const Kind::IntLit&) { return true; },
          [](const Kind::DoubleLit&) { return true; },
          [](const Kind::CharLit&) { return true; },
          [](const Kind::StringLit&) { return true; },
          [&](const Kind::Var& v) {
            return locals.count(v.name) || is_dict_name(v.name) || is_safe_prelude_op(lookup(v.name));
          },
          [](const Kind::Known&) { return false; },
          [&](const Kind::Con& c) { return all_pure(c.args); },
          [&](const Kind::Delay& d) { return pure(d.term); },
          [](const Kind::Force&) { return false; },
          [&](const Kind::App& a) { return pure(a.fn) && pure(a.arg); },
          [&](const Kind::Lam& l) { return is_pure_and_total(lookup, with({l.binder.name}), l.body); },
          [&](const Kind::Let& l) { return pure(l.rhs) && is_pure_and_total(lookup, with({l.name}), l.body); },
          [&](const Kind::LetRec& r) {
            // The names go in before the right-hand sides are tested, because each right-hand side
            // may mention every binding of the group. A plain Let tests its right-hand side
            // without the new name.
            std::vector<Sym> names;
            for (const CoreBinding& b : r.bindings) names.push_back(b.name);
            Locals inner = with(names);
            return std::all_of(r.bindings.begin(), r.bindings.end(),
                               [&](const CoreBinding& b) { return is_pure_and_total(lookup, inner, b.rhs); }) &&
                   is_pure_and_total(lookup, inner, r.body);
          },
          [](const Kind::LetTop&) { return false; },
          [&](const Kind::Prim& p) { return Binding_audit::total_prim(p.prim) && all_pure(p.args); },
          [&](const Kind::Case& c) {
            if (!pure(c.scrutinee) || !is_exhaustive_case(c.arms)) return false;
            return std::all_of(c.arms.begin(), c.arms.end(), [&](const CaseArm& a) {
              // Each arm starts again from the outer locals, so a variable bound by one arm's
              // pattern is not taken as local in another arm.
              Locals inner = locals;
              collect_pat_vars(inner, a.pattern);
              return is_pure_and_total(lookup, inner, a.body);
            });
          },
          [&](const Kind::CaseMulti& c) {
            if (!all_pure(c.scrutinees) || !is_exhaustive_mcase(c.rows)) return false;
            return std::all_of(c.rows.begin(), c.rows.end(), [&](const CaseRow& r) {
              Locals inner = locals;
              for (const CorePattern& p : r.patterns) collect_pat_vars(inner, p);
              return is_pure_and_total(lookup, inner, r.body);
            });
          },
          [](const Kind::Handle&) { return false; },
          [&](const Kind::Annot& a) { return pure(a.term); },
          [](const Kind::DictHole&) { return false; },
          [](const Kind::Hole&) { return false; },
          [](const Kind::Do&) { return false; },
          [](const Kind::Site&) { return false; },
      },
      t->kind);
}

// Accepts only a variable or a lambda once the term is stripped by bare. A partial application is
// refused even when is_pure_and_total would accept it as a term, and the pipeline around it then
// stays unfused.
bool is_fun_pure_and_total(const Lookup& lookup, const Locals& locals, const CoreTerm& f0) {
  const CoreTerm& f = Fusion::bare(f0);
  if (const auto* v = std::get_if<Kind::Var>(&f->kind))
    return locals.count(v->name) || is_safe_prelude_op(lookup(v->name));
  if (const auto* l = std::get_if<Kind::Lam>(&f->kind)) {
    Locals inner = locals;
    inner.insert(l->binder.name);
    return is_pure_and_total(lookup, inner, l->body);
  }
  return false;
}

// ---- the pass ----------------------------------------------------------------------------

namespace {

using namespace Fusion;

// fn takes one element: for Map it gives the new element, for Filter a Bool, and for ConcatMap a
// list whose elements go on to the next stage.
struct Stage {
  enum Kind_ { Map, Filter, ConcatMap } kind;
  CoreTerm fn;
};

// Stages stand in the order an element meets them, innermost call first. For List.map f (filter p
// xs) the source is xs and the stages are Filter p, then Map f.
struct Parsed {
  CoreTerm source;
  std::vector<Stage> stages;
};

// A syntactic test for a lambda that returns its own binder. It recognises the stage parse makes
// for List.concat, and not a variable that names an identity function.
bool is_identity_lam(const CoreTerm& t) {
  const CoreTerm& s = bare(t);
  const auto* l = std::get_if<Kind::Lam>(&s->kind);
  if (!l) return false;
  const CoreTerm& b = bare(l->body);
  const auto* v = std::get_if<Kind::Var>(&b->kind);
  return v && v->name == l->binder.name;
}

// Walks one right-hand side at a time. walk tries walk_pipeline at each node, which parses a
// chain, merges stages, checks them, and adds the loops to group i through run. The Run is
// borrowed and must outlive the pass.
struct Pass {
  Run& run;

  // The returned function keeps this and i, so it must not outlive the Pass, and its answers hold
  // only for code in group i or, once the walk has reached it, the program body.
  Lookup lookup_at(size_t i) const {
    return [this, i](Sym n) { return run.denotes_at(i, n); };
  }

  // The locals test matters because denotes_at resolves top-level names only: a lambda parameter
  // called filter must not be taken for the library function.
  bool is_global_name(size_t i, const Locals& locals, const CoreTerm& t, Known_names k) const {
    const CoreTerm& s = bare(t);
    const auto* v = std::get_if<Kind::Var>(&s->kind);
    return v && !locals.count(v->name) && run.denotes_at(i, v->name) == k;
  }

  // Ends the recursion of parse: a term that is no recognised stage becomes the source, with an
  // empty stage list.
  Parsed pipeline_of(size_t i, const Locals& locals, const CoreTerm& x) {
    if (auto p = parse(i, locals, x)) return *p;
    return Parsed{x, {}};
  }

  std::optional<Parsed> parse(size_t i, const Locals& locals, const CoreTerm& t0) {
    const CoreTerm& t = bare(t0);
    const auto* app = std::get_if<Kind::App>(&t->kind);
    if (!app) return std::nullopt;
    const CoreTerm& f1 = app->fn;
    const CoreTerm& a1 = app->arg;
    // List.concat takes a single argument, so it is tested before the code asks for a second
    // application. It is recorded as concatMap with an identity function, which simplify_stages
    // can fold into a preceding Map.
    if (is_global_name(i, locals, f1, Known_names::list_concat)) {
      Sym x = Unique_binders::fresh_sym("$cf_x");
      CoreTerm id = lam(t, x, var(t, x));
      Parsed p = pipeline_of(i, locals, a1);
      p.stages.push_back(Stage{Stage::ConcatMap, id});
      return p;
    }
    const CoreTerm& f1s = bare(f1);
    const auto* inner = std::get_if<Kind::App>(&f1s->kind);
    if (!inner) return std::nullopt;
    const CoreTerm& f2 = inner->fn;
    const CoreTerm& a2 = inner->arg;
    // Parses the list argument first and appends this stage after it, which is what puts the
    // innermost stage at the front.
    auto then = [&](Stage::Kind_ k) {
      Parsed p = pipeline_of(i, locals, a1);
      p.stages.push_back(Stage{k, a2});
      return p;
    };
    if (is_global_name(i, locals, f2, Known_names::list_map)) return then(Stage::Map);
    if (is_global_name(i, locals, f2, Known_names::filter)) return then(Stage::Filter);
    if (is_global_name(i, locals, f2, Known_names::concatMap)) return then(Stage::ConcatMap);
    // Bind takes the list first and the function second, the reverse of map, so here a2 is the
    // source and a1 the stage function.
    if (run.is_bind_list_sel(i, f2)) {
      Parsed p = pipeline_of(i, locals, a2);
      p.stages.push_back(Stage{Stage::ConcatMap, a1});
      return p;
    }
    return std::nullopt;
  }

  // Merges neighbouring stages from left to right. A merged stage is written into the next slot
  // and not into out, so it can merge again: Map f, Map g, Map h ends as one Map that applies f,
  // then g, then h.
  std::vector<Stage> simplify_stages(size_t i, const Locals& locals, std::vector<Stage> rest) {
    const Lookup lookup = lookup_at(i);
    std::vector<Stage> out;
    size_t at = 0;
    while (at < rest.size()) {
      if (at + 1 < rest.size()) {
        const Stage& s0 = rest[at];
        const Stage& s1 = rest[at + 1];
        const CoreTerm& ref = s1.fn;
        // Both functions must pass the test, since fusing runs g on one element before f has seen
        // the next, and an effect or failure would otherwise change its place.
        if (s0.kind == Stage::Map && s1.kind == Stage::Map && is_fun_pure_and_total(lookup, locals, s1.fn) &&
            is_fun_pure_and_total(lookup, locals, s0.fn)) {
          Sym x = Unique_binders::fresh_sym("$cf_x");
          CoreTerm body = apply(ref, s1.fn, {apply(ref, s0.fn, {var(ref, x)})});
          rest[at + 1] = Stage{Stage::Map, lam(ref, x, body)};
          ++at;
          continue;
        }
        // Concatenating the lists made by map f is the same as concatMap f. No purity test is
        // needed at this point because walk_pipeline tests the functions of all remaining stages.
        if (s0.kind == Stage::Map && s1.kind == Stage::ConcatMap && is_identity_lam(s1.fn)) {
          rest[at + 1] = Stage{Stage::ConcatMap, s0.fn};
          ++at;
          continue;
        }
        // The second predicate sits in the True arm, so it still sees only elements the first one
        // kept. The True/False case built here is one is_exhaustive_case accepts, so the merged
        // predicate can pass the purity test again in walk_pipeline.
        if (s0.kind == Stage::Filter && s1.kind == Stage::Filter && is_fun_pure_and_total(lookup, locals, s1.fn) &&
            is_fun_pure_and_total(lookup, locals, s0.fn)) {
          Sym x = Unique_binders::fresh_sym("$cf_x");
          CoreTerm test = apply(ref, s0.fn, {var(ref, x)});
          CoreTerm body = bool_case(ref, test, apply(ref, s1.fn, {var(ref, x)}), con(ref, "False", {}));
          rest[at + 1] = Stage{Stage::Filter, lam(ref, x, body)};
          ++at;
          continue;
        }
      }
      out.push_back(rest[at]);
      ++at;
    }
    return out;
  }

  // parse accepts any term as a source, but the generated loop matches on Nil and ::, so the type
  // must be known to be a list. Comparing the bare name is enough because run stops when the
  // program declares its own List.
  static bool is_list_typed(const CoreTerm& t) {
    if (!t->node_type) return false;
    const auto* a = std::get_if<Ty::TApp>(&(*t->node_type)->desc);
    if (!a) return false;
    const auto* n = std::get_if<Ty::Named>(&a->head->desc);
    return n && n->name.view() == "List";
  }

  // For List.map (+1), then a filter for even numbers, over 1, 2, 3, the loop's accumulator goes
  // from Nil to 2 :: Nil, stays so when 3 is dropped, and becomes 4 :: 2 :: Nil. The final
  // reverse-append restores the order 2, 4. On failure nothing has been added to the run, and walk
  // goes on into the children.
  std::optional<CoreTerm> walk_pipeline(size_t i, const Locals& locals, const CoreTerm& t) {
    std::optional<Parsed> p = parse(i, locals, t);
    if (!p) return std::nullopt;
    // A lone map or filter has no intermediate list to save. The count is taken before merging, so
    // two maps that merge into one stage are still fused.
    if (p->stages.size() < 2 && !(p->stages.size() == 1 && p->stages[0].kind == Stage::ConcatMap))
      return std::nullopt;
    std::vector<Stage> stages = simplify_stages(i, locals, p->stages);
    const Lookup lookup = lookup_at(i);
    for (const Stage& s : stages)
      if (!is_fun_pure_and_total(lookup, locals, s.fn)) return std::nullopt;
    if (!is_list_typed(p->source)) return std::nullopt;

    Sym go = run.fresh_generated("$cf_go_main");
    Sym acc = Unique_binders::fresh_sym("$cf_acc");
    Sym ys = Unique_binders::fresh_sym("$cf_ys");
    Sym y = Unique_binders::fresh_sym("$cf_y");
    Sym tv = Unique_binders::fresh_sym("$cf_t");
    NameSet free;
    for (const Stage& s : stages) Name_set::add_all(free, Js_simplify::fv(s.fn));
    // The loops become top-level bindings, where the enclosing local variables are out of scope,
    // so those the stages use are passed as leading parameters. Definitions and calls share this
    // one vector, which keeps parameters and arguments in the same order.
    std::vector<Sym> cap;
    for (Sym n : free)
      if (locals.count(n)) cap.push_back(n);
    CoreTerm step = element_step(i, t, cap, var(t, acc), y, stages, 0);
    run.add_binding(i, go, loop(t, go, cap, acc, ys, y, tv, step));
    // Only the source is walked for further pipelines, as the stage functions go into the loop
    // unchanged. walk needs a set it can modify, hence the copy.
    Locals scope = locals;
    CoreTerm source2 = walk(i, scope, p->source);
    std::vector<CoreTerm> args = vars(t, cap);
    args.push_back(nil(t));
    args.push_back(source2);
    CoreTerm call = apply(t, var(t, go), args);
    // The loop conses each result onto the front, so its list comes out backwards and is reversed
    // once here.
    return run.revapp(t, call, nil(t));
  }

  // \cap.. acc ys -> case ys of Nil -> acc; y :: tv -> go cap.. step tv
  CoreTerm loop(const CoreTerm& t, Sym go, const std::vector<Sym>& cap, Sym acc, Sym ys, Sym y, Sym tv,
                CoreTerm step) {
    std::vector<CoreTerm> args = vars(t, cap);
    args.push_back(std::move(step));
    args.push_back(var(t, tv));
    std::vector<Sym> params = cap;
    params.push_back(acc);
    params.push_back(ys);
    return lams(t, params, list_case(t, ys, t->span, var(t, acc), y, tv, apply(t, var(t, go), args)));
  }

  // Builds the new accumulator for element e, starting at stage from. The argument a is always a
  // plain accumulator variable, so a Filter can put it in both branches without repeating work.
  CoreTerm element_step(size_t i, const CoreTerm& t, const std::vector<Sym>& cap, const CoreTerm& a, Sym e,
                        const std::vector<Stage>& stages, size_t from) {
    if (from == stages.size()) return con(t, "::", {var(t, e), a});
    const Stage& s = stages[from];
    switch (s.kind) {
      case Stage::Map: {
        // The let makes the function run once per element, although a later filter and the final
        // cons may both use its result.
        Sym v = Unique_binders::fresh_sym("$cf_v");
        CoreTerm rhs = apply(t, s.fn, {var(t, e)});
        CoreTerm body = element_step(i, t, cap, a, v, stages, from + 1);
        return sp(t, Kind::Let{v, {}, rhs, body});
      }
      case Stage::Filter: {
        CoreTerm yes = element_step(i, t, cap, a, e, stages, from + 1);
        // A rejected element leaves the accumulator untouched.
        return bool_case(t, apply(t, s.fn, {var(t, e)}), yes, a);
      }
      case Stage::ConcatMap: {
        // The remaining stages run inside a second loop over the list this function returns. That
        // loop starts from the outer accumulator, so nothing is appended: for \x -> [x, x * 10]
        // over 1, 2 it grows to 10 :: 1 :: Nil, then 20 :: 2 :: 10 :: 1 :: Nil, and the single
        // reversal at the end gives 1, 10, 2, 20.
        Sym go2 = run.fresh_generated("$cf_go_nested");
        Sym acc2 = Unique_binders::fresh_sym("$cf_acc");
        Sym ys2 = Unique_binders::fresh_sym("$cf_ys");
        Sym y2 = Unique_binders::fresh_sym("$cf_y");
        Sym tv2 = Unique_binders::fresh_sym("$cf_t");
        CoreTerm body2 = element_step(i, t, cap, var(t, acc2), y2, stages, from + 1);
        run.add_binding(i, go2, loop(t, go2, cap, acc2, ys2, y2, tv2, body2));
        std::vector<CoreTerm> args = vars(t, cap);
        args.push_back(a);
        args.push_back(apply(t, s.fn, {var(t, e)}));
        return apply(t, var(t, go2), args);
      }
    }
    return a;
  }

  // `locals` grows by the names a node binds while its children are walked, and shrinks back.
  CoreTerm walk(size_t i, Locals& locals, const CoreTerm& t) {
    Core::check_depth(t->span);
    // Trying the node before its children finds the longest chain first. If an outer stage is
    // refused, the inner part of the chain gets its own attempt when the children are walked.
    if (auto fused = walk_pipeline(i, locals, t)) return *fused;
    return map_kids(t, [&](const CoreTerm& c, std::span<const Sym> bound) {
      if (bound.empty()) return walk(i, locals, c);
      // binders are unit-unique, so a name is almost never in scope already: remember the few
      // that were, and remove the others afterwards
      std::vector<Sym> kept;
      for (Sym n : bound)
        if (!locals.insert(n).second) kept.push_back(n);
      CoreTerm out = walk(i, locals, c);
      for (Sym n : bound)
        if (std::find(kept.begin(), kept.end(), n) == kept.end()) locals.erase(n);
      return out;
    });
  }
};

}  // namespace

CoreTerm run(const CoreTerm& program) {
  const Settings& s = settings();
  if (disabled() || s.user_defines_list || (s.backend_target != 1 && s.backend_target != 2)) return program;
  if (disabled()) return program;
  std::optional<Run> r = begin(program);
  if (!r) return program;
  Pass pass{*r};
  // Each right-hand side starts with no locals, so top-level names are never captured as loop
  // parameters: they stay reachable from the group the loop is added to.
  walk_all(*r, [&](size_t i, const CoreTerm& t) {
    Locals locals;
    return pass.walk(i, locals, t);
  });
  return finish(*r, program);
}

}  // namespace zorv::Fuse_general
