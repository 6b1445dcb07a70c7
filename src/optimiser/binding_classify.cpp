// The by-need classification of bindings, value cycles, and the by-need facts of a whole
// program (`AnalysisCtx`) that the native back end, promotion and the report read.
#include "optimiser/binding_audit.h"

#include "core/core_children.h"
#include "support/overloaded.h"

namespace zorv::Binding_audit {

namespace {

CoreTerm classify_unannot(CoreTerm t) {
  while (auto* a = std::get_if<Kind::Annot>(&t->kind)) t = a->term;
  return t;
}

// Outer foralls are looked through, so a quantified lazy type counts as lazy, while a lazy type
// below some other type former, such as the result of a function, does not.
bool classify_is_lazy_ty(CoreType t) {
  while (auto* f = std::get_if<Ty::Forall>(&t->desc)) t = f->body;
  return std::holds_alternative<Ty::Lazy>(t->desc);
}

// The variable a sub-pattern binds at its top, through annotations.
std::optional<Sym> top_bound_var(CorePattern p) {
  for (;;) {
    if (auto* a = std::get_if<Pat::Annot>(&p->desc)) {
      p = a->pattern;
      continue;
    }
    if (auto* v = std::get_if<Pat::Var>(&p->desc)) return v->binder.name;
    // The alias names the whole field, so the pattern beneath it is not looked at; a constructor
    // or literal pattern ends in no name at all.
    if (auto* as = std::get_if<Pat::As>(&p->desc)) return as->name;
    return std::nullopt;
  }
}

// Without a data environment, for an unknown constructor, or for an index past the declared
// fields, the answer is false, and lazy_pat_walk then descends into the argument as into an
// ordinary field.
bool lazy_field(const DataEnv* denv, Sym key, size_t i) {
  if (!denv) return false;
  const ConstructorInfo* info = denv->constructors_by_key.find(key);
  if (!info || i >= info->fields.size()) return false;
  return classify_is_lazy_ty(info->fields[i]);
}

// Collects names sitting directly in a lazy constructor field. With fields (lazy, strict) and the
// pattern C x y, x is added and y is not: y is walked as a plain variable, which adds nothing.
// Below a lazy field just the top name is taken; deeper patterns there are not entered.
void lazy_pat_walk(const DataEnv* denv, const CorePattern& p, NameSet& out) {
  Core::check_depth(p->span);
  std::visit(overloaded{
                 [](const Pat::Wild&) {}, [](const Pat::Zero&) {}, [](const Pat::EmptyString&) {},
                 [](const Pat::IntLit&) {}, [](const Pat::DecimalLit&) {}, [](const Pat::Var&) {},
                 [](const Pat::StringLit&) {}, [](const Pat::CharLit&) {},
                 [&](const Pat::Con& c) {
                   for (size_t i = 0; i < c.args.size(); ++i) {
                     if (lazy_field(denv, c.key, i)) {
                       if (auto v = top_bound_var(c.args[i])) out.insert(*v);
                     } else {
                       lazy_pat_walk(denv, c.args[i], out);
                     }
                   }
                 },
                 [&](const Pat::Succ& s) { lazy_pat_walk(denv, s.pred, out); },
                 [&](const Pat::Cons& c) {
                   lazy_pat_walk(denv, c.head, out);
                   lazy_pat_walk(denv, c.tail, out);
                 },
                 [&](const Pat::As& a) { lazy_pat_walk(denv, a.pattern, out); },
                 [&](const Pat::Annot& a) { lazy_pat_walk(denv, a.pattern, out); },
             },
             p->desc);
}

// A place where the may-suspend facts take a group of bindings, in the order the walk
// meets them: a LetRec's bindings, or a delayed statement of a do block on its own.
struct Suspend_site {
  // Points into the LetRec node itself, so the walked term has to stay alive and unchanged until
  // the sites are replayed.
  const std::vector<CoreBinding>* group = nullptr;  // null for a statement
  Sym name;
  CoreTerm delayed;
};

// Facts gathered in one pre-order walk over a whole program: the bindings of every LetTop
// in program order, the names bound lazily (lambdas of a lazy type, lazy constructor
// fields in patterns), and the arity of every binding whose right-hand side is a lambda (a
// later binding of a name replacing an earlier one), and the may-suspend sites. A null
// target is not gathered.
struct Program_walk {
  const DataEnv* denv = nullptr;
  std::vector<CoreBinding>* tops = nullptr;
  NameSet* lazy = nullptr;
  ArityTable* arities = nullptr;
  std::vector<Suspend_site>* sites = nullptr;

  // Writes without testing the target, so callers check arities first. A binding whose right-hand
  // side is not a lambda leaves the table untouched, even if its type is a function type.
  void record(const CoreBinding& b) {
    if (Core::term_is_lam(b.rhs)) (*arities)[b.name] = lam_arity(b.rhs);
  }

  void walk(const CoreTerm& t) {
    Core::check_depth(t->span);
    const CoreKind& k = t->kind;
    if (auto* kn = std::get_if<Kind::Known>(&k)) Core::ref_after_typing(kn->name);
    if (auto* l = std::get_if<Kind::Let>(&k)) {
      if (arities && Core::term_is_lam(l->rhs)) (*arities)[l->name] = lam_arity(l->rhs);
    } else if (auto* r = std::get_if<Kind::LetRec>(&k)) {
      if (arities)
        for (const auto& b : r->bindings) record(b);
      // Pushed before the children are walked, so an outer group is replayed before the groups
      // nested in its right-hand sides and body.
      if (sites) sites->push_back({&r->bindings, Sym(), CoreTerm()});
    } else if (auto* d = std::get_if<Kind::Do>(&k)) {
      // Statements in order: a delayed statement's site comes before its term is entered.
      for (const auto& st : d->stmts) {
        if (auto* ls = std::get_if<Stmt::LetStmt>(&st)) {
          if (sites) {
            // Annotations are stripped so that an annotated delay still counts. The site keeps the
            // term inside the delay, since that is what would run if the statement were evaluated
            // at once.
            CoreTerm u = classify_unannot(ls->term);
            if (auto* dl = std::get_if<Kind::Delay>(&u->kind)) sites->push_back({nullptr, ls->name, dl->term});
          }
          walk(ls->term);
        } else if (auto* b = std::get_if<Stmt::Bind>(&st)) {
          walk(b->term);
        } else {
          walk(std::get<Stmt::Line>(st).term);
        }
      }
      // The statements' terms were walked above, so falling through to each_child would visit them
      // again and record their sites twice.
      return;
    } else if (auto* top = std::get_if<Kind::LetTop>(&k)) {
      for (const auto& g : top->groups) {
        if (tops) tops->insert(tops->end(), g.bindings.begin(), g.bindings.end());
        if (arities)
          for (const auto& b : g.bindings) record(b);
      }
    } else if (auto* l = std::get_if<Kind::Lam>(&k)) {
      // A lambda without a type annotation contributes nothing, as there is no type to judge it
      // by.
      if (lazy && l->type && classify_is_lazy_ty(*l->type)) lazy->insert(l->binder.name);
    } else if (auto* c = std::get_if<Kind::Case>(&k)) {
      if (lazy)
        for (const auto& a : c->arms) lazy_pat_walk(denv, a.pattern, *lazy);
    } else if (auto* c = std::get_if<Kind::CaseMulti>(&k)) {
      if (lazy)
        for (const auto& r : c->rows)
          for (const auto& p : r.patterns) lazy_pat_walk(denv, p, *lazy);
    }
    Core::each_child(k, [this](const CoreTerm& c) { walk(c); });
  }
};

// The names that may suspend, grown group by group at the sites of a program.
struct Suspend_groups {
  NameSet& r;
  const NameSet& safe;
  const ArityTable& A;

  // Membership in r is tested first and overrides a recorded arity. Because r shrinks and grows
  // while a group is being settled, the same name can get different answers from one test to the
  // next.
  std::optional<int> lookup(Sym n) const {
    if (r.count(n)) return 0;
    auto it = A.find(n);
    if (it == A.end()) return std::nullopt;
    return it->second;
  }

  // Starts from the pessimistic assumption that each non-function binding of the group may
  // suspend, then lets out those that can be shown harmless. Functions are not added, and values
  // on a cycle stay in.
  void group(const std::vector<CoreBinding>& bindings) {
    std::vector<const CoreBinding*> vals;
    for (const auto& b : bindings)
      if (!Core::binding_is_fn(b.type, b.rhs)) vals.push_back(&b);
    NameSet cyc = cyclic_value_names(bindings);
    for (const CoreBinding* b : vals) r.insert(b->name);
    ArityLookup L = [this](Sym n) { return lookup(n); };
    // One name leaving r can make another binding pass, so rounds repeat until none leaves. A
    // round that repeats has removed at least one name, so n values need at most n + 1 rounds.
    for (bool changed = true; changed;) {
      changed = false;
      for (const CoreBinding* b : vals) {
        if (!r.count(b->name) || cyc.count(b->name)) continue;
        // The name is taken out before its own test, so the outcome depends on the other names in
        // r; a failed test puts it back. Passing needs both a right-hand side that is cheap or
        // terminates and no possible forcing of a name still in r.
        r.erase(b->name);
        bool ok = (is_cheap(b->rhs, L) || terminates(safe, L, b->rhs)) &&
                  Name_set::disjoint(may_force(b->rhs), r);
        if (ok) changed = true;
        else r.insert(b->name);
      }
    }
  }

  // Site order matters: each group is judged against the names left in r by earlier sites, and an
  // earlier verdict is not revisited. A delayed statement becomes a group of one binding without a
  // type.
  void replay(const std::vector<Suspend_site>& sites) {
    for (const Suspend_site& site : sites) {
      if (site.group) group(*site.group);
      else group({CoreBinding{site.name, std::nullopt, site.delayed}});
    }
  }
};

}  // namespace

AuditStats fresh_stats() { return AuditStats{}; }

void classify(AuditStats& st, const ArityTable& arities, const NameSet& safe, const ArityLookup& lookup,
              const std::unordered_set<Sym>& top_names, bool top, bool hot, bool cyclic, const CoreBinding& b,
              const CoreTerm& scope) {
  if (Core::binding_is_fn(b.type, b.rhs)) {
    st.fn += 1;
    return;
  }
  st.v_total += 1;
  if (top) {
    st.top_v += 1;
  } else {
    st.local_v += 1;
    if (hot) st.hot_local_v += 1;
  }
  // Demand is asked of the scope, not of the right-hand side, so the caller has to pass the term
  // in which the binding is used.
  bool is_demanded = demanded(arities, scope).count(b.name) > 0;
  bool cheap = is_cheap(b.rhs);
  bool terminating = terminates(safe, lookup, b.rhs);
  if (top) {
    // Compile-time eligibility is counted apart from the classes below, so a cheap top binding can
    // raise both v_cheap and ctfe_eligible. A missing type does not rule purity out; syn_pure then
    // decides alone.
    bool pure = (!b.type || is_pure_ty(*b.type)) && syn_pure(b.rhs);
    NameSet fv = free(b.rhs);
    bool closed = true;
    for (Sym n : fv) closed = closed && top_names.count(n) > 0;
    if (pure && closed && terminating && !cyclic) {
      st.ctfe_eligible += 1;
      if (is_demanded) st.ctfe_demanded += 1;
    }
  }
  // The first matching class wins, so the five class counters add up to v_total. A binding that is
  // both cheap and demanded raises v_cheap and not v_demanded.
  if (cyclic) {
    st.v_cyclic += 1;
    st.cyclics.insert(st.cyclics.begin(), b.name);
  } else if (cheap) {
    st.v_cheap += 1;
  } else if (is_demanded) {
    st.v_demanded += 1;
  } else if (terminating) {
    st.v_terminating += 1;
  } else {
    st.v_residual += 1;
    const char* label = top ? "top" : hot ? "hot" : "local";
    st.residuals.insert(st.residuals.begin(), {b.name, label});
    if (top) {
      st.top_residual += 1;
    } else {
      st.local_residual += 1;
      if (hot) st.hot_local_residual += 1;
    }
  }
}

// Edges run through functions as well, but just values are reported. With x = f 1 and f = \y -> x,
// x reaches itself through f and is returned, while f is left out.
NameSet cyclic_value_names(const std::vector<CoreBinding>& bindings) {
  NameSet names;
  for (const auto& b : bindings) names.insert(b.name);
  std::unordered_map<Sym, NameSet> succ;
  succ.reserve(16);
  for (const auto& b : bindings) succ[b.name] = Name_set::inter(free(b.rhs), names);
  NameSet out;
  for (const auto& b : bindings) {
    if (Core::binding_is_fn(b.type, b.rhs)) continue;
    if (Name_set::reach(succ, b.name).count(b.name)) out.insert(b.name);
  }
  return out;
}

std::vector<CoreBinding> all_top_bindings(const CoreTerm& program) {
  std::vector<CoreBinding> acc;  // program order; reversed at the end
  Program_walk w;
  w.tops = &acc;
  w.walk(program);
  return std::vector<CoreBinding>(acc.rbegin(), acc.rend());
}

// Covers lambdas bound by Let, LetRec and LetTop; let statements of a do block are not recorded. A
// name missing from the result is therefore not proof that it is no function.
ArityTable fn_arities_of(const CoreTerm& t) {
  ArityTable out;
  out.reserve(256);
  Program_walk w;
  w.arities = &out;
  w.walk(t);
  return out;
}

AnalysisCtx analyze(const DataEnv* denv, const CoreTerm& program) {
  AnalysisCtx ctx;
  ctx.arities.reserve(256);
  // The program is walked once for the top bindings, the lazily bound names and the
  // lambda arities together.
  std::vector<CoreBinding> tops;
  NameSet lazy;
  std::vector<Suspend_site> sites;
  ctx.lambda_arities.reserve(256);
  // Positional initialisation: the arguments must follow the field order of Program_walk.
  Program_walk facts{denv, &tops, &lazy, &ctx.lambda_arities, &sites};
  facts.walk(program);
  std::vector<std::pair<Sym, CoreTerm>> cafs;
  ctx.top_names.reserve(tops.size());
  for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
    const CoreBinding& b = *it;
    ctx.top_names.insert(b.name);
    int arrows = b.type ? count_arrows(*b.type) : 0;
    // The larger count is taken because a definition may show fewer lambdas than its type has
    // arrows: one lambda under a type with two arrows gives 2. A plain value gets 0, which lookups
    // read as possibly suspended.
    ctx.arities[b.name] = std::max(count_lams(b.rhs), arrows);
    if (!Core::binding_is_fn(b.type, b.rhs)) cafs.emplace_back(b.name, b.rhs);
  }
  // The loop above ran backwards over tops, so this restores program order for compute_term_safe.
  std::reverse(cafs.begin(), cafs.end());  // pushed on a list: the last pushed first
  auto [safe, cyclic] = compute_term_safe(cafs);
  ctx.safe_cafs = std::move(safe);
  ctx.cyclic_cafs = std::move(cyclic);
  // The lazily bound names seed the set that the replay then grows in place. The replay reads
  // safe_cafs and arities, so both have to be filled before it runs.
  ctx.may_suspend = std::move(lazy);
  Suspend_groups{ctx.may_suspend, ctx.safe_cafs, ctx.arities}.replay(sites);
  return ctx;
}

std::optional<int> ctx_arity_of(const AnalysisCtx& ctx, Sym name) {
  if (ctx.may_suspend.count(name)) return 0;
  auto it = ctx.arities.find(name);
  if (it == ctx.arities.end()) return std::nullopt;
  return it->second;
}

// Any one of three grounds is enough: the value is cheap, its scope demands it anyway, or its
// evaluation terminates. Unlike classify, the cheapness test gets the arity lookup, so a variable
// that may be suspended does not pass as cheap.
bool value_eager_safe(const AnalysisCtx& ctx, const NameSet& dem, Sym name, const CoreTerm& rhs) {
  ArityLookup L = [&ctx](Sym n) { return ctx_arity_of(ctx, n); };
  if (is_cheap(rhs, L)) return true;
  if (dem.count(name)) return true;
  return terminates(ctx.safe_cafs, L, rhs);
}

NameSet lazy_bound_vars(const DataEnv* denv, const CoreTerm& t) {
  NameSet out;
  Program_walk w;
  w.denv = denv;
  w.lazy = &out;
  w.walk(t);
  return out;
}

// Delays and lambdas pass without a look inside, since building them runs nothing; calls, forces,
// bindings, matches and do blocks are refused outright, even when harmless. The visitor has no
// catch-all, so a new node kind must be given an answer here before this compiles.
bool eager_total(const std::function<bool(Sym)>& P, const CoreTerm& t) {
  Core::check_depth(t->span);
  return std::visit(
      overloaded{
          [](const Kind::IntLit&) { return true; }, [](const Kind::DoubleLit&) { return true; },
          [](const Kind::CharLit&) { return true; }, [](const Kind::StringLit&) { return true; },
          [](const Kind::DictHole&) { return true; }, [](const Kind::Hole&) { return true; },
          [](const Kind::Delay&) { return true; }, [](const Kind::Lam&) { return true; },
          [&](const Kind::Var& k) { return !P(k.name); },
          [&](const Kind::Con& k) {
            for (const auto& a : k.args)
              if (!eager_total(P, a)) return false;
            return true;
          },
          [&](const Kind::Prim& k) {
            // Primitive arguments are judged by what lies inside their delays, constructor
            // arguments as they stand. A delayed call is thus accepted as a constructor field but
            // refused as an argument of a total primitive.
            if (!total_prim(k.prim)) return false;
            for (const auto& a : k.args)
              if (!eager_total_forced(P, a)) return false;
            return true;
          },
          [&](const Kind::Annot& k) { return eager_total(P, k.term); },
          [](const Kind::Known&) { return false; }, [](const Kind::Force&) { return false; },
          [](const Kind::App&) { return false; }, [](const Kind::Let&) { return false; },
          [](const Kind::LetRec&) { return false; }, [](const Kind::LetTop&) { return false; },
          [](const Kind::Case&) { return false; }, [](const Kind::CaseMulti&) { return false; },
          [](const Kind::Handle&) { return false; }, [](const Kind::Do&) { return false; },
          [](const Kind::Site&) { return false; },
      },
      t->kind);
}

bool eager_total_forced(const std::function<bool(Sym)>& P, const CoreTerm& t) {
  return eager_total(P, Core::inside_delays(t));
}

// Gathers sites alone, not lazy lambdas or lazy pattern fields, so the caller has to supply those
// names through init. The work is done on a copy, which leaves init unchanged.
NameSet local_may_suspend(const NameSet& init, const NameSet& safe, const ArityTable& arities, const CoreTerm& t) {
  std::vector<Suspend_site> sites;
  Program_walk w;
  w.sites = &sites;
  w.walk(t);
  NameSet r = init;
  Suspend_groups{r, safe, arities}.replay(sites);
  return r;
}

}  // namespace zorv::Binding_audit
